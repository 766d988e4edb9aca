#include "service/TableTransfer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "lib/dsFileUtils.h"
#include "lib/dsIniUtils.h"
#include "lib/dsStringUtils.h"
#include "platform/rtl/Cp1250.h"
#include "platform/os/Crypto.h"
#include "platform/files/Paths.h"
#include "platform/files/TextFile.h"
#include "service/ClientRowEdit.h"
#include "service/FileSums.h"
#include "service/ServerProc.h"
#include "service/TableAppend.h"
#include "service/TableFile.h"
#include "service/TransferFiles.h"

namespace {

const char* const kStampPattern = "yyyy-mm-dd hh-nn-ss ";

// A table file: D + F, else D + "ToTerminal/" + F. `found` is false when
// neither exists; `path` is then the second place tried.
struct TTablePlace {
  platform::TSafePath path;
  bool found = false;
};

TTablePlace FindTable(const platform::TSafePath& toTerminal, const std::string& fileName) {
  const platform::TSafePath first = toTerminal / fileName;
  if (platform::FileBeneath(first)) return {first, true};
  const platform::TSafePath second = SubFolder(toTerminal, "ToTerminal") / fileName;
  return {second, platform::FileBeneath(second)};
}

void RequireFolder(const platform::TSafePath& folder) {
  if (!platform::FolderBeneath(folder)) throw rtl::Exception(folder.Folder() + " does not exist.");
}

// Longest checksum "crc" records (an MD5 has 32 digits).
constexpr size_t kMaxChecksum = 64;

// A checksum as "csv" gives it: hexadecimal digits, or none. Anything else
// would only grow the terminal's Uploads text.
const std::string& CheckChecksum(const std::string& value) {
  const bool hex = std::all_of(value.begin(), value.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
  });
  if (!hex || value.size() > kMaxChecksum)
    throw rtl::Exception("Invalid filechecksum \"" + Echo(value) + "\": it must be at most " +
                         std::to_string(kMaxChecksum) + " hexadecimal digits");
  return value;
}

// The length of the bytes up to the last sequence that the block completes:
// an incomplete sequence at its end (which the next block completes) is left
// out, whether or not the block holds any ASCII byte.
size_t CompleteUtf8Prefix(std::string_view block) {
  const size_t size = block.size();
  for (size_t back = 1; back <= 4 && back <= size; ++back) {
    const unsigned char c = static_cast<unsigned char>(block[size - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte
    const size_t length = c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : c < 0xF8 ? 4 : 1;
    return length > back ? size - back : size;
  }
  return size;  // only continuation bytes: malformed, nothing to wait for
}

// Appends the file's decoded text as a JSON string, block by block, so that
// the file is never held in memory beside its answer.
void AppendTableJson(std::string& json, const platform::TSafePath& file, TJsonRule rule) {
  TTableLineReader reader(file);
  // Room for text that is mostly ASCII and for the pairs after it, so the
  // answer never regrows.
  const uint64_t size = reader.Size();
  json.reserve(json.size() + static_cast<size_t>(size + size / 8 + 4096));
  json += '"';
  std::string_view block;
  std::string carry;  // UTF-8 bytes after the last ASCII byte of a block
  while (reader.NextBlock(block)) {
    if (reader.Encoding() == TTableEncoding::Ansi) {
      AppendJsonEscaped(json, platform::Cp1250ToUtf8(block), rule);
      continue;
    }
    // A sequence left incomplete at the block's end waits for the next block.
    const size_t cut = CompleteUtf8Prefix(block);
    carry.append(block.substr(0, cut));
    AppendJsonEscaped(json, reader.Decode(carry), rule);
    carry.assign(block.substr(cut));
  }
  if (!carry.empty()) AppendJsonEscaped(json, reader.Decode(carry), rule);
  json += '"';
}

bool IsAscii(std::string_view bytes) {
  size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    if (word & 0x8080808080808080ULL) return false;
  }
  for (; i < bytes.size(); ++i)
    if (static_cast<unsigned char>(bytes[i]) >= 0x80) return false;
  return true;
}

// The lines of one chunk: from line `first` on until the characters, plus
// two per line, pass the limit. Lines are numbered from `base`. The lines are
// kept as the JSON string of "data", each followed by CR LF.
class TChunkCutter {
 public:
  TChunkCutter(size_t base, size_t first, int64_t limit, TJsonRule rule)
      : base_(base), first_(first), limit_(limit), rule_(rule) {
    json_ += '"';
    AppendJsonEscaped(lineBreak_, "\r\n", rule_);
  }

  void Offer(size_t index, std::string_view raw, TTableEncoding encoding) {
    if (done_ || index < first_) return;
    sum_ += static_cast<int64_t>(DecodedCharCount(encoding, raw)) + 2;
    Take(raw, encoding);
    if (sum_ > limit_) Close(static_cast<int64_t>(first_ - base_) + count_);
  }
  // Appends a line known to belong to the chunk.
  void Take(std::string_view raw, TTableEncoding encoding) {
    const bool asIs = encoding == TTableEncoding::Ansi ? IsAscii(raw) : platform::IsValidUtf8(raw);
    AppendJsonEscaped(json_, asIs ? raw : std::string_view(DecodeTableLine(encoding, raw)), rule_);
    json_ += lineBreak_;
    ++count_;
  }
  // Ends the chunk; `next` is the offset the terminal asks for next.
  void Close(int64_t next) {
    next_ = next;
    done_ = true;
  }
  bool Done() const { return done_; }
  int64_t Count() const { return count_; }
  int64_t NextOffset() const { return next_; }
  // The JSON string of the chunk's text, taken out of the cutter.
  std::string TakeJson() {
    json_ += '"';
    return std::move(json_);
  }

 private:
  size_t base_, first_;
  int64_t limit_;
  TJsonRule rule_;
  std::string json_;
  std::string lineBreak_;  // CR LF as the rule writes it
  int64_t count_ = 0, sum_ = 0, next_ = 0;
  bool done_ = false;
};

bool SameLine(std::string_view a, const TTableLineReader& ra, std::string_view b,
              const TTableLineReader& rb) {
  const bool sameCoding = ra.Encoding() == rb.Encoding();
  if (sameCoding && a == b) return true;
  if (sameCoding && ra.Encoding() == TTableEncoding::Ansi) return false;
  return ra.Decode(a) == rb.Decode(b);
}

// Copies the version of the file whose checksum is `checksum` to
// uploads/<checksum>/<fileName> unless it is there. The copy is made under a
// hidden temporary name and checked before it takes its place, so a file
// changed meanwhile, or two requests at once, never leave a wrong copy.
void MakeVersionCopy(const platform::TSafePath& file, const platform::TSafePath& uploads,
                     const std::string& checksum, const std::string& fileName) {
  static std::atomic<unsigned> counter{0};
  const platform::TSafePath folder = uploads / checksum;
  if (platform::FileBeneath(folder / fileName)) return;
  if (!platform::MakeFoldersBeneath(uploads)) return;
  const platform::TSafePath temp = uploads / (".copy-" + std::to_string(::getpid()) + "-" +
                                              std::to_string(counter.fetch_add(1)));
  if (!platform::CopyNoReplaceBeneath(file, temp)) return;
  std::string sum;
  try {
    sum = TTableLineReader(temp, true).FinishMd5();
  } catch (const std::exception&) {
  }
  if (sum != checksum || !platform::MakeFoldersBeneath(folder) ||
      !platform::RenameBeneath(temp, folder / fileName))
    platform::UnlinkBeneath(temp);
}

// The raw copy's name, or a numbered one beside it when that is taken (two
// uploads of the same file in one second).
platform::TSafePath SaveRawCopy(const platform::TSafePath& rawCopy, std::string_view bytes) {
  if (platform::WriteNewBeneath(rawCopy, bytes)) return rawCopy;
  const std::string name = rawCopy.Name();
  const std::string ext = platform::ExtractFileExt(name);
  const std::string stem = name.substr(0, name.size() - ext.size());
  for (int n = 2;; ++n) {
    const platform::TSafePath numbered =
        rawCopy.Parent() / (stem + " (" + std::to_string(n) + ")" + ext);
    if (platform::WriteNewBeneath(numbered, bytes)) return numbered;
  }
}

}  // namespace

// --- getcsv ------------------------------------------------------------------

void SendTable(const json::TJsonValue& request, TJsonObject& response,
               const platform::TSafePath& toTerminal, TLogObject& log, TJsonRule rule) {
  const std::string fileName = CheckName(RequiredPair(request, "filename").Value(), "filename");
  RequireFolder(toTerminal);
  const TTablePlace place = FindTable(toTerminal, fileName);
  if (!place.found) throw rtl::Exception(fileName + " is not on the server.");
  log.Log("Send table " + fileName);
  response.AddJson("data", [&](std::string& out) { AppendTableJson(out, place.path, rule); });
  response.AddString("filename", platform::ExtractFileName(fileName));
}

void HandleGetCsv(TRequest& r) {
  const platform::TSafePath toTerminal =
      r.Beneath(RowFolder(r.query.FieldByName("ToTerminalPath").AsString(), "ToTerminalPath"));
  SendTable(r.request, r.response, toTerminal, r.log, r.TextRule());
}

// --- csv ---------------------------------------------------------------------

namespace {

// What one "csv" answer says besides "data", however the file was read.
struct TChunkPlan {
  std::string checksum;
  bool hadEarlier = false;  // an earlier version was compared
  bool append = false;
  size_t totalLines = 0, earlierLines = 0;
  int64_t count = 0, next = 0;  // lines in the chunk, the offset asked next
};

bool NothingToSend(bool full, const std::string& confirmed, const std::string& checksum) {
  return !full && !confirmed.empty() && rtl::SameText(confirmed, checksum);
}

// The file read as a stream of lines in one pass: the checksum, the
// comparison with the earlier version and the chunk, added to the answer as
// "data" unless nothing needs sending. Serves files the index does not
// (UTF-16) and files that keep changing while they are read.
TChunkPlan SendByReading(TJsonObject& response, const platform::TSafePath& path,
                         const std::optional<platform::TSafePath>& earlierPath, size_t offset,
                         int32_t chunkSize, TJsonRule rule, bool full,
                         const std::string& confirmed) {
  TTableLineReader current(path, true);
  std::optional<TTableLineReader> earlier;
  if (earlierPath) earlier.emplace(*earlierPath);

  enum class Decision {
    Undecided,
    Whole,
    Append
  } decision = earlier ? Decision::Undecided : Decision::Whole;
  TChunkCutter whole(0, offset, chunkSize, rule);
  std::optional<TChunkCutter> appended;
  size_t earlierLines = 0, index = 0;
  std::string_view line, old;
  for (; current.Next(line); ++index) {
    if (decision == Decision::Undecided) {
      if (!earlier->Next(old)) {
        decision = Decision::Append;
        earlierLines = index;
        appended.emplace(index, index + offset, chunkSize, rule);
      } else if (!SameLine(line, current, old, *earlier)) {
        decision = Decision::Whole;
      }
    }
    if (decision == Decision::Append) {
      appended->Offer(index, line, current.Encoding());
    } else {
      whole.Offer(index, line, current.Encoding());
    }
    // Without an earlier version nothing else needs the lines: the rest of
    // the file only feeds the checksum.
    if (!earlier && whole.Done()) break;
  }
  TChunkPlan plan;
  plan.hadEarlier = earlier.has_value();
  plan.append = decision == Decision::Append;
  plan.totalLines = current.LinesRead();
  plan.earlierLines = earlierLines;
  plan.checksum = current.FinishMd5();
  if (NothingToSend(full, confirmed, plan.checksum)) return plan;
  TChunkCutter& chunk = plan.append ? *appended : whole;
  plan.count = chunk.Count();
  plan.next = chunk.NextOffset();
  response.AddJson("data", chunk.TakeJson());
  return plan;
}

int OpenTable(const platform::TSafePath& path) {
  const int fd = platform::OpenBeneath(path, O_RDONLY);
  if (fd < 0) platform::RaiseBeneath(path, errno, false);
  return fd;
}

// size bytes at offset; false when the file ends first.
bool ReadAt(int fd, uint64_t offset, size_t size, char* out, const std::string& path) {
  for (size_t done = 0; done < size;) {
    const ssize_t n = ::pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) RaiseOpenError(path, errno);
    if (n == 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Whether the table version open as fd is the earlier version followed by
// more lines; compared once per pair of versions.
TAppendDecision CompareWithEarlier(int fd, const TFileIdentity& current, const std::string& path,
                                   const platform::TSafePath& earlierPath) {
  Fd old(OpenTable(earlierPath));
  const auto earlierId = IdentityOf(old.get());
  if (earlierId)
    if (auto known = FileSums().Decision(current, *earlierId)) return *known;
  const TFileTime start = CoarseNow();
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) RaiseOpenError(path, errno);
  if (::lseek(copy, 0, SEEK_SET) != 0) {
    ::close(copy);
    RaiseOpenError(path, errno);
  }
  TTableLineReader now(copy, path);
  TTableLineReader earlier(old.release(), earlierPath.Full());
  TAppendDecision decision;
  std::string_view line, before;
  for (size_t index = 0; now.Next(line); ++index) {
    if (!earlier.Next(before)) {
      decision = {true, index};
      break;
    }
    if (!SameLine(line, now, before, earlier)) break;
  }
  if (earlierId && IdentityOf(earlier.Fd()) == earlierId)
    FileSums().KeepDecision(current, *earlierId, earlier.Fd(), start, decision);
  return decision;
}

// Table bytes read at once to make a chunk's text (a line longer than this
// is read whole), so that they stay in the processor's cache while they are
// escaped.
constexpr size_t kPiece = 256 * 1024;

// The lines of an open table from a line start on, up to `size` (the
// file's size at the version read), read with pread in pieces of kPiece
// bytes or of a longer line.
class TLineCursor {
 public:
  TLineCursor(int fd, uint64_t offset, uint64_t size, const std::string& path)
      : fd_(fd), offset_(offset), fileSize_(size), path_(path) {}

  // The next line without its line break (the view lives until the next
  // call); false at the end of the file.
  bool Next(std::string_view& line) {
    for (;;) {
      if (pos_ == size_) {
        if (eof_) return false;
        More();
        continue;
      }
      const char* const p = buf_.get() + pos_;
      const char* const end = buf_.get() + size_;
      // The next LF is remembered, so a file broken only by CR is not
      // searched to the end of the piece for every line.
      if (!lf_ || lf_ < p) {
        const void* hit = std::memchr(p, '\n', static_cast<size_t>(end - p));
        lf_ = hit ? static_cast<const char*>(hit) : end;
      }
      const void* cr = std::memchr(p, '\r', static_cast<size_t>(lf_ - p));
      const char* brk = cr ? static_cast<const char*>(cr) : lf_;
      // A CR at the end of what was read may be the first byte of a CR LF.
      if (brk != end && (*brk == '\n' || brk + 1 != end || eof_)) {
        const char* next = brk + 1 + (*brk == '\r' && brk + 1 != end && brk[1] == '\n');
        line = std::string_view(p, static_cast<size_t>(brk - p));
        Skip(static_cast<size_t>(next - p));
        return true;
      }
      if (eof_) {
        line = std::string_view(p, static_cast<size_t>(end - p));
        Skip(line.size());
        return true;
      }
      More();
    }
  }
  // Where the line after those handed out starts.
  uint64_t Offset() const { return offset_; }

 private:
  void Skip(size_t n) {
    pos_ += n;
    offset_ += n;
  }
  // Reads on after the bytes not yet handed out, which move to the front;
  // the room doubles when they fill it (a line longer than a piece).
  void More() {
    const size_t keep = size_ - pos_;
    if (room_ - keep < kPiece / 2) {
      const size_t room = std::max(2 * room_, kPiece);
      std::unique_ptr<char[]> bigger(new char[room]);
      if (keep) std::memcpy(bigger.get(), buf_.get() + pos_, keep);
      buf_ = std::move(bigger);
      room_ = room;
    } else {
      std::memmove(buf_.get(), buf_.get() + pos_, keep);
    }
    pos_ = 0;
    size_ = keep;
    lf_ = nullptr;
    const uint64_t at = offset_ + keep;
    const size_t want =
        static_cast<size_t>(std::min<uint64_t>(room_ - size_, fileSize_ > at ? fileSize_ - at : 0));
    for (;;) {
      const ssize_t n = want ? ::pread(fd_, buf_.get() + size_, want, static_cast<off_t>(at)) : 0;
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) RaiseOpenError(path_, errno);
      eof_ = n == 0;
      size_ += static_cast<size_t>(n);
      return;
    }
  }

  int fd_;
  uint64_t offset_;  // the file offset of buf_[pos_]
  uint64_t fileSize_;
  const std::string& path_;
  std::unique_ptr<char[]> buf_;
  size_t room_ = 0, pos_ = 0, size_ = 0;
  const char* lf_ = nullptr;  // the next LF at or after pos_, or the end
  bool eof_ = false;
};

// The lines of one chunk of an indexed table, found by reading from the
// index's mark before them: lines [first, end), whose bytes are cut at line
// starts into pieces of at least kPiece bytes.
struct TChunkLines {
  size_t end = 0;
  bool passed = false;         // the lines' characters passed the limit
  std::vector<uint64_t> cuts;  // the first line's start, ..., the end's
};

// The lines from `first` (a line of the table version `id`) until their
// characters, plus two per line, pass the limit: only the bytes from the
// mark before `first` to the chunk's end are read. False when the file ends
// before the index says (it was changed meanwhile).
bool FindChunkLines(int fd, const TFileIdentity& id, const TTableIndex& index, size_t first,
                    int32_t limit, const std::string& path, TChunkLines& chunk) {
  const TTableIndex::TMark& mark = index.MarkBefore(first);
  TLineCursor cursor(fd, mark.offset, id.size, path);
  std::string_view line;
  for (size_t n = static_cast<size_t>(mark.line); n < first; ++n)
    if (!cursor.Next(line)) return false;
  chunk.cuts.push_back(cursor.Offset());
  uint64_t sum = 0;
  for (chunk.end = first; chunk.end < index.Lines() && !chunk.passed; ++chunk.end) {
    if (!cursor.Next(line)) return false;
    sum += DecodedCharCount(index.encoding, line) + 2;
    chunk.passed = sum > static_cast<uint64_t>(limit);
    if (cursor.Offset() - chunk.cuts.back() >= kPiece) chunk.cuts.push_back(cursor.Offset());
  }
  if (cursor.Offset() != chunk.cuts.back()) chunk.cuts.push_back(cursor.Offset());
  return true;
}

// A chunk's lines as kept per version (SentTexts): the end, whether the
// limit was passed, then the cuts, each as 8 bytes.
std::string PackChunkLines(const TChunkLines& chunk) {
  const uint64_t head[2] = {chunk.end, chunk.passed};
  std::string bytes(sizeof head + chunk.cuts.size() * sizeof(uint64_t), '\0');
  std::memcpy(bytes.data(), head, sizeof head);
  std::memcpy(bytes.data() + sizeof head, chunk.cuts.data(), chunk.cuts.size() * sizeof(uint64_t));
  return bytes;
}

TChunkLines UnpackChunkLines(const std::string& bytes) {
  uint64_t head[2];
  std::memcpy(head, bytes.data(), sizeof head);
  TChunkLines chunk;
  chunk.end = static_cast<size_t>(head[0]);
  chunk.passed = head[1] != 0;
  chunk.cuts.resize((bytes.size() - sizeof head) / sizeof(uint64_t));
  std::memcpy(chunk.cuts.data(), bytes.data() + sizeof head, chunk.cuts.size() * sizeof(uint64_t));
  return chunk;
}

// Splits the first line off whole lines: its bytes without its line break.
bool CutLine(std::string_view& lines, std::string_view& line) {
  if (lines.empty()) return false;
  const size_t brk = std::min(lines.find('\n'), lines.find('\r'));
  if (brk == std::string_view::npos) {
    line = std::exchange(lines, {});
    return true;
  }
  line = lines.substr(0, brk);
  lines.remove_prefix(brk + 1 + (lines[brk] == '\r' && lines.substr(brk + 1, 1) == "\n"));
  return true;
}

// Appends the JSON text of the chunk's lines of the table open as fd, each
// followed by CR LF, read piece by piece. False when the file ends before
// the chunk does (it was changed meanwhile).
bool AppendIndexedLines(std::string& out, int fd, TTableEncoding encoding, const TChunkLines& chunk,
                        TJsonRule rule, const std::string& path) {
  std::unique_ptr<char[]> buf;
  size_t room = 0;
  std::string lineBreak;
  AppendJsonEscaped(lineBreak, "\r\n", rule);
  for (size_t piece = 0; piece + 1 < chunk.cuts.size(); ++piece) {
    const uint64_t from = chunk.cuts[piece];
    const size_t size = static_cast<size_t>(chunk.cuts[piece + 1] - from);
    if (size > room) {
      room = std::max(size, kPiece);
      buf.reset(new char[room]);
    }
    if (!ReadAt(fd, from, size, buf.get(), path)) return false;
    const std::string_view bytes(buf.get(), size);
    if (encoding == TTableEncoding::Ansi) {
      AppendJsonLines(out, IsAscii(bytes) ? bytes : platform::Cp1250ToUtf8(bytes), rule);
    } else if (platform::IsValidUtf8(bytes)) {
      AppendJsonLines(out, bytes, rule);
    } else {
      // A malformed line is decoded on its own, as when it is read alone.
      std::string_view lines = bytes, raw;
      while (CutLine(lines, raw)) {
        AppendJsonEscaped(
            out, platform::IsValidUtf8(raw) ? std::string(raw) : DecodeTableLine(encoding, raw),
            rule);
        out += lineBreak;
      }
    }
  }
  return true;
}

std::mutex& HookMutex() {
  static std::mutex mutex;
  return mutex;
}
std::function<void()>& AfterComparisonHook() {
  static std::function<void()> hook;
  return hook;
}

void RunAfterComparisonHook() {
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> lock(HookMutex());
    hook = AfterComparisonHook();
  }
  if (hook) hook();
}

// Sends the chunk from the file's cached index: only the chunk's own lines
// are read, straight into "data" of the answer (unless nothing needs
// sending). nullopt, with nothing added, when the file cannot be served so
// (UTF-16, or written while or just before it was read).
std::optional<TChunkPlan> SendFromIndex(TJsonObject& response, const platform::TSafePath& path,
                                        const std::optional<platform::TSafePath>& earlierPath,
                                        size_t offset, int32_t chunkSize, TJsonRule rule, bool full,
                                        const std::string& confirmed) {
  Fd fd(OpenTable(path));
  TFileIdentity id;
  const std::shared_ptr<const TTableIndex> index = FileSums().Table(fd.get(), path.Full(), id);
  if (!index || !index->Indexed()) return std::nullopt;
  TChunkPlan plan;
  plan.checksum = index->md5;
  plan.totalLines = index->Lines();
  if (NothingToSend(full, confirmed, plan.checksum)) return plan;
  if (earlierPath) {
    plan.hadEarlier = true;
    const TAppendDecision d = CompareWithEarlier(fd.get(), id, path.Full(), *earlierPath);
    plan.append = d.append;
    plan.earlierLines = d.append ? d.earlierLines : 0;
    RunAfterComparisonHook();
  }
  const size_t base = plan.earlierLines, first = base + offset;
  TChunkLines chunk;
  chunk.end = first;
  if (first < plan.totalLines) {
    // Found once per version, line and limit, like the chunk's text.
    const auto lines = SentTexts().Get(
        fd.get(), id, {kSentChunkLines, first, static_cast<uint64_t>(chunkSize)},
        [&]() -> std::optional<std::string> {
          TChunkLines found;
          if (!FindChunkLines(fd.get(), id, *index, first, chunkSize, path.Full(), found))
            return std::nullopt;
          return PackChunkLines(found);
        });
    if (!lines) return std::nullopt;
    chunk = UnpackChunkLines(*lines);
    plan.count = static_cast<int64_t>(chunk.end - first);
    // The line that passes the limit ends the chunk (it is included).
    if (chunk.passed) plan.next = static_cast<int64_t>(chunk.end - base);
  }
  // The chunk's text is made once per version, chunk and rule, and sent by
  // every answer that asks for it. It is cut at the line starts read above,
  // so it is made and kept under the identity the index was read with: a
  // file written since (the comparison above can take a while) gives no text.
  const auto text = SentTexts().Get(
      fd.get(), id, {kSentChunk, first, chunk.end, static_cast<uint64_t>(rule)},
      [&]() -> std::optional<std::string> {
        const uint64_t bytes = chunk.cuts.empty() ? 0 : chunk.cuts.back() - chunk.cuts.front();
        std::string out;
        out.reserve(static_cast<size_t>(bytes + bytes / 16 + 3 * (chunk.end - first)));
        if (!AppendIndexedLines(out, fd.get(), index->encoding, chunk, rule, path.Full()))
          return std::nullopt;
        return out;
      });
  // Lines written in place meanwhile would mix two versions: read again.
  if (!text || IdentityOf(fd.get()) != id) return std::nullopt;
  response.AddJson("data", [&](std::string& out) {
    out += '"';
    response.AppendShared(text);
    out += '"';
  });
  return plan;
}

}  // namespace

void SetAfterTableComparison(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(HookMutex());
  AfterComparisonHook() = std::move(hook);
}

void SendTableChunk(const json::TJsonValue& request, TJsonObject& response,
                    const platform::TSafePath& toTerminal, TLogObject& log, bool full,
                    int32_t chunkSize, const std::string& confirmed,
                    const platform::TSafePath& uploadsFolder, TJsonRule rule) {
  const std::string fileName = CheckName(RequiredPair(request, "filename").Value(), "filename");
  const std::string offsetText = RequiredPair(request, "offset").Value();
  const size_t offset = static_cast<size_t>(WholeNumber(offsetText, "offset"));

  const TTablePlace place = FindTable(toTerminal, fileName);
  if (!place.found) {
    log.Log("File not on server " + place.path.Full());
    response.AddString("data", "", TJsonRule::String2);
    response.AddString("filechecksum", "", TJsonRule::String2);
    return;
  }

  // The terminal may report the checksum in either case.
  std::optional<platform::TSafePath> earlierPath;
  if (!full && platform::IsValidName(confirmed)) {
    earlierPath = SubFolder(uploadsFolder, confirmed) / fileName;
    if (!platform::FileBeneath(*earlierPath)) earlierPath.reset();
  }

  // "data" goes into the answer first, straight from the file; the steps
  // after it may still fail, and then the answer holds only the error.
  const TJsonObject::TMark mark = response.Mark();
  try {
    std::optional<TChunkPlan> plan =
        SendFromIndex(response, place.path, earlierPath, offset, chunkSize, rule, full, confirmed);
    if (!plan)
      plan = SendByReading(response, place.path, earlierPath, offset, chunkSize, rule, full,
                           confirmed);
    const std::string& checksum = plan->checksum;

    if (NothingToSend(full, confirmed, checksum)) {
      log.Log("No need to send " + place.path.Name());
      response.AddString("data", "", TJsonRule::String2);
      response.AddString("filechecksum", "", TJsonRule::String2);
      return;
    }
    if (!full) MakeVersionCopy(place.path, uploadsFolder, checksum, fileName);

    if (plan->hadEarlier) {
      const size_t kept = plan->append ? plan->totalLines - plan->earlierLines : plan->totalLines;
      log.Log("Read " + std::to_string(kept) + " records from " + fileName);
    } else {
      log.Log("Read " + fileName + " from record " + Echo(offsetText));
    }
    log.Log("Send " + std::to_string(plan->count) + " records from " + fileName);
    response.AddNumber("count", plan->count);
    response.AddNumber("offset", plan->next);
    response.AddString("filename", place.path.Name(), TJsonRule::String2);
    response.AddString("append", plan->append ? "1" : "0", TJsonRule::String2);
    response.AddString("filechecksum", checksum, TJsonRule::String2);
  } catch (...) {
    response.Undo(mark);
    throw;
  }
}

void HandleCsv(TRequest& r) {
  const std::string fileName = CheckName(r.ReadRequestValue("filename"), "filename");
  RequiredPair(r.request, "offset");
  const platform::TSafePath toTerminal =
      r.Beneath(RowFolder(r.query.FieldByName("ToTerminalPath").AsString(), "ToTerminalPath"));
  RequireFolder(toTerminal);
  ds::TMemIniFile uploads;
  ds::MemIniSetText(r.query.FieldByName("Uploads").AsString(), uploads);
  const std::string confirmed = uploads.ReadString(fileName, "Checksum", "");
  const json::TJsonValue* force = r.request.Get("force");
  const bool full = (force && force->Value() == "1") || r.fullUpload;
  SendTableChunk(r.request, r.response, toTerminal, r.log, full, r.settings.chunkSize, confirmed,
                 r.Beneath(r.uploadsFolder), r.TextRule());
}

// --- crc ---------------------------------------------------------------------

void HandleCrc(TRequest& r) {
  const std::string fileName = CheckName(r.ReadRequestValue("filename"), "filename");
  const std::string checksum = CheckChecksum(r.ReadRequestValue("filechecksum"));
  EditClientColumn(r, "Uploads", [&](const db::TField& uploads) -> db::DbValue {
    ds::TMemIniFile ini;
    ds::MemIniSetText(uploads.AsString(), ini);
    ini.WriteString(fileName, "Checksum", checksum);
    ini.WriteString(fileName, "DateTime", rtl::FormatDateTime("yyyy-mm-dd hh:nn:ss", rtl::Now()));
    return ds::MemIniGetText(ini);
  });
  r.log.Log("Sent " + fileName + " with checksum " + checksum);
}

// --- tbl ---------------------------------------------------------------------

std::string UploadTargetName(const std::string& fileName, const std::string& customName,
                             const std::string& clientName, const std::string& dateTimeFormat,
                             rtl::TDateTime now) {
  if (customName.empty()) return fileName;
  auto stamp = [&](const char* pattern) {
    return rtl::FormatDateTime(dateTimeFormat.empty() ? pattern : dateTimeFormat, now);
  };
  std::string name = customName;
  name = ds::ReplaceAll(name, {"[ServerDateTime]"}, {stamp("yyyy-mm-dd-hh-nn-ss")}, false);
  name = ds::ReplaceAll(name, {"[ServerDate]"}, {stamp("yyyy-mm-dd")}, false);
  name = ds::ReplaceAll(name, {"[ServerTime]"}, {stamp("hh-nn-ss")}, false);
  name = ds::ReplaceAll(name, {"[ClientName]"}, {clientName}, false);
  if (!platform::IsValidName(name))
    throw rtl::Exception("Invalid customname \"" + Echo(customName) + "\": it gives \"" +
                         Echo(name) + "\", which is not one file name");
  return name;
}

void ReceiveTable(const json::TJsonValue& request, const platform::TSafePath& fromTerminal,
                  const platform::TSafePath& rawCopy, TLogObject& log, const std::string& target) {
  const std::string fileName = CheckName(RequiredPair(request, "filename").Value(), "filename");
  const json::TJsonValue& data = RequiredPair(request, "data");
  const std::string countText = RequiredPair(request, "count").Value();
  CheckName(target, "customname");
  RequireFolder(fromTerminal);
  const platform::TSafePath targetPath = fromTerminal / target;

  // The records are held once, as the bytes the files take.
  size_t lines = 0;
  std::string copy;  // only for a value that is not a string
  const std::string& text =
      data.kind == json::TJsonValue::Kind::String ? data.text : (copy = data.Value());
  const std::string bytes = RecordBytes(text, lines);
  if (lines == 0) {
    log.Log("Empty " + fileName);
    return;
  }
  log.Log("Download " + fileName);
  const platform::TSafePath saved = SaveRawCopy(rawCopy, bytes);
  log.Log("Saved to " + saved.Name());
  if (static_cast<size_t>(WholeNumber(countText, "count")) != lines)
    throw rtl::Exception("Number of records do not match");

  // Uploads that come while another is written are appended with it and
  // synced once.
  TAppendJob job;
  job.target = targetPath;
  job.bytes = bytes;
  job.before = [&] {
    if (platform::FileBeneath(targetPath)) {
      const platform::TSafePath backup =
          SubFolder(fromTerminal, "backup") /
          (rtl::FormatDateTime(kStampPattern, rtl::Now()) + fileName);
      log.Log("Backup " + targetPath.Full() + " to " + backup.Full());
      // Without the folder "backup", or when this second's backup is there
      // already, no backup is made.
      if (platform::FolderBeneath(backup.Parent()))
        platform::CopyNoReplaceBeneath(targetPath, backup);
    }
    log.Log("Move records to " + targetPath.Full());
  };
  job.onCut = [&](uint64_t cut) {
    log.Log("Cut " + std::to_string(cut) + " bytes of an unfinished record from " +
            targetPath.Full());
  };
  AppendInTurn(job);
  log.Log("OK");
}

void HandleTbl(TRequest& r) {
  const std::string fileName = CheckName(r.ReadRequestValue("filename"), "filename");
  // Missing pairs fail here, before anything is written.
  RequiredPair(r.request, "data");
  RequiredPair(r.request, "count");
  const rtl::TDateTime now = rtl::Now();
  const std::string target = UploadTargetName(
      fileName, r.GetRequestValue("customname"), r.query.FieldByName("ClientName").AsString(),
      ds::IniReadString(r.settings.iniFileName, "Settings", "DateTimeFormat", ""), now);
  const platform::TSafePath fromTerminal =
      r.Beneath(RowFolder(r.query.FieldByName("FromTerminalPath").AsString(), "FromTerminalPath"));
  const platform::TSafePath download = r.Beneath(r.clientFolder) / "download";
  if (!platform::MakeFoldersBeneath(download))
    throw rtl::Exception("Cannot create folder " + download.Folder());
  ReceiveTable(r.request, fromTerminal,
               download / (rtl::FormatDateTime(kStampPattern, now) + fileName), r.log, target);
}
