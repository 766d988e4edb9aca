#include "service/TableAppend.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/rtl/Cp1250.h"

namespace {

bool PWriteAll(int fd, std::string_view bytes, off_t at) {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
    at += n;
  }
  return true;
}

// The size the file keeps when its last record is unfinished: just after
// the last line break (0 when there is none); `size` when it ends with one.
// -1 with errno when the file cannot be read.
off_t CompleteSize(int fd, off_t size) {
  char buf[65536];
  off_t end = size;
  while (end > 0) {
    const off_t start = end > static_cast<off_t>(sizeof buf) ? end - sizeof buf : 0;
    const ssize_t n = ::pread(fd, buf, static_cast<size_t>(end - start), start);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return -1;
    }
    for (ssize_t i = n; i > 0; --i)
      if (buf[i - 1] == '\n' || buf[i - 1] == '\r') return start + i;
    end = start;
  }
  return 0;
}

}  // namespace

std::string RecordBytes(std::string_view text, size_t& lines) {
  std::string out;
  // CP1250 takes at most one byte per character: the text's size and two
  // bytes per line break are enough.
  out.reserve(text.size() + text.size() / 16 + 2);
  lines = 0;
  size_t i = 0;
  while (i < text.size()) {
    size_t br = text.find_first_of("\r\n", i);
    if (br == std::string_view::npos) br = text.size();
    if (br > i) out += platform::Utf8ToCp1250(text.substr(i, br - i));
    out += "\r\n";
    ++lines;
    if (br == text.size()) break;
    i = br + ((text[br] == '\r' && br + 1 < text.size() && text[br + 1] == '\n') ? 2 : 1);
  }
  return out;
}

namespace {

bool SameTarget(const TAppendJob& a, const TAppendJob& b) {
  return a.target.Rel() == b.target.Rel() && a.target.Root() == b.target.Root();
}

// The jobs from `first` on with its target, in order, each marked handled:
// each job's `before`, then its bytes, then one sync for all that went in.
// A job whose bytes could not go in fails alone, its part cut back; when the
// sync fails, every job written fails and the file is cut back to its size
// before the first. Allocates nothing of its own, so a job written is never
// reported failed for want of memory.
void AppendToOneTarget(const std::vector<TAppendJob*>& all, size_t first) {
  const platform::TSafePath& target = all[first]->target;
  int raw = -1;
  bool created = false;
  off_t start = 0, end = 0;
  size_t written = 0;
  auto fail = [](TAppendJob* job, const platform::TSafePath& p, int err) {
    try {
      platform::RaiseBeneath(p, err, true);
    } catch (...) {
      job->error = std::current_exception();
    }
  };
  auto closeFile = [&] {
    if (raw >= 0) ::close(raw);
    raw = -1;
  };
  for (size_t i = first; i < all.size(); ++i) {
    TAppendJob* job = all[i];
    if (job->handled || !SameTarget(*job, *all[first])) continue;
    job->handled = true;
    try {
      if (job->before) job->before();
      if (raw < 0) {
        // Opened (or created) only now: `before` sees the file as it was.
        created = false;
        raw = platform::OpenBeneath(target, O_RDWR);
        if (raw < 0 && errno == ENOENT) {
          raw = platform::OpenBeneath(target, O_RDWR | O_CREAT | O_EXCL, 0666);
          created = raw >= 0;
        }
        if (raw < 0) platform::RaiseBeneath(target, errno, true);
        struct stat st;
        if (::fstat(raw, &st) != 0) platform::RaiseBeneath(target, errno, true);
        end = st.st_size;
        if (end > 0) {
          const off_t complete = CompleteSize(raw, end);
          if (complete < 0) platform::RaiseBeneath(target, errno, true);
          if (complete < end) {
            if (::ftruncate(raw, complete) != 0) platform::RaiseBeneath(target, errno, true);
            if (job->onCut) job->onCut(static_cast<uint64_t>(end - complete));
            end = complete;
          }
        }
        start = end;
      }
      if (!PWriteAll(raw, job->bytes, end)) {
        const int err = errno;
        // Nothing of this job stays.
        if (created && written == 0) {
          closeFile();
          platform::UnlinkBeneath(target);
        } else if (::ftruncate(raw, end) == 0) {
          ::fsync(raw);
        }
        platform::RaiseBeneath(target, err, true);
      }
      end += static_cast<off_t>(job->bytes.size());
      job->written = true;
      ++written;
    } catch (...) {
      job->error = std::current_exception();
      // A file left open after a failed check is not written to.
      if (raw >= 0 && written == 0) closeFile();
    }
  }
  if (written == 0) {
    closeFile();
    return;
  }
  bool ok = ::fsync(raw) == 0;
  if (ok && created) {
    // The new name is on disk only once its folder is synced.
    const int dir = platform::OpenBeneath(target.Parent(), O_RDONLY | O_DIRECTORY);
    ok = dir >= 0 && ::fsync(dir) == 0;
    if (dir >= 0) ::close(dir);
  }
  if (!ok) {
    const int err = errno;
    if (created) {
      closeFile();
      platform::UnlinkBeneath(target);
    } else if (::ftruncate(raw, start) == 0) {
      ::fsync(raw);
    }
    for (size_t i = first; i < all.size(); ++i)
      if (all[i]->written && SameTarget(*all[i], *all[first])) fail(all[i], target, err);
  }
  closeFile();
}

}  // namespace

void AppendJobs(const std::vector<TAppendJob*>& jobs) {
  // By target, each in the order its first job came.
  for (size_t i = 0; i < jobs.size(); ++i) {
    if (jobs[i]->handled) continue;
    try {
      AppendToOneTarget(jobs, i);
    } catch (...) {
      for (TAppendJob* job : jobs)
        if (SameTarget(*job, *jobs[i]) && !job->written && !job->error)
          job->error = std::current_exception();
    }
  }
}

void AppendInTurn(TAppendJob& job) {
  static std::mutex mutex;
  static std::condition_variable turnEnded;
  static std::vector<TAppendJob*> waiting;
  static bool busy = false;
  bool done = false;
  job.done = &done;
  std::unique_lock<std::mutex> lock(mutex);
  waiting.push_back(&job);
  while (!done) {
    if (busy) {
      turnEnded.wait(lock);
      continue;
    }
    // This thread appends all that waits, its own job among it.
    busy = true;
    std::vector<TAppendJob*> jobs;
    jobs.swap(waiting);
    lock.unlock();
    AppendJobs(jobs);
    lock.lock();
    for (TAppendJob* j : jobs) *j->done = true;
    busy = false;
    turnEnded.notify_all();
  }
  if (job.error) std::rethrow_exception(job.error);
}

void AppendRecords(const platform::TSafePath& target, std::string_view bytes,
                   const std::function<void(uint64_t cut)>& onCut) {
  TAppendJob job;
  job.target = target;
  job.bytes = bytes;
  job.onCut = onCut;
  AppendJobs({&job});
  if (job.error) std::rethrow_exception(job.error);
}
