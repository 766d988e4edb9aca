#include "service/TableAppend.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/Cp1250.h"

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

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

// One target's jobs, in order: each job's `before`, then its bytes, then one
// sync for all that went in. A job whose bytes could not go in fails alone,
// its part cut back; when the sync fails, every job written fails and the
// file is cut back to its size before the first.
void AppendToOneTarget(const std::vector<TAppendJob*>& jobs) {
  const platform::TSafePath& target = jobs.front()->target;
  int raw = -1;
  bool created = false;
  off_t start = 0, end = 0;
  std::vector<TAppendJob*> written;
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
  for (TAppendJob* job : jobs) {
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
        if (!S_ISREG(st.st_mode)) platform::RaiseBeneath(target, EISDIR, true);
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
        if (created && written.empty()) {
          closeFile();
          platform::UnlinkBeneath(target);
        } else if (::ftruncate(raw, end) == 0) {
          ::fsync(raw);
        }
        platform::RaiseBeneath(target, err, true);
      }
      end += static_cast<off_t>(job->bytes.size());
      written.push_back(job);
    } catch (...) {
      job->error = std::current_exception();
      // A file left open after a failed check is not written to.
      if (raw >= 0 && written.empty()) closeFile();
    }
  }
  if (written.empty()) {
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
    for (TAppendJob* job : written) fail(job, target, err);
  }
  closeFile();
}

}  // namespace

void AppendJobs(const std::vector<TAppendJob*>& jobs) {
  // By target, each in the order its first job came.
  std::vector<bool> taken(jobs.size(), false);
  for (size_t i = 0; i < jobs.size(); ++i) {
    if (taken[i]) continue;
    std::vector<TAppendJob*> same;
    for (size_t j = i; j < jobs.size(); ++j) {
      if (taken[j] || jobs[j]->target.Full() != jobs[i]->target.Full()) continue;
      taken[j] = true;
      same.push_back(jobs[j]);
    }
    try {
      AppendToOneTarget(same);
    } catch (...) {
      for (TAppendJob* job : same)
        if (!job->error) job->error = std::current_exception();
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
