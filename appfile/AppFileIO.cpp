// TQuillonFile::LoadFromFile, SaveToFile and ReadComponentText: app files in
// either text form, ".qlx" files through the external converter, and the
// numbered history copies kept beside a saved file.
#include "appfile/AppFileIO.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "appfile/QuillonFile.h"
#include "lib/dsDfmUtils.h"
#include "lib/dsFileUtils.h"
#include "platform/files/FileSearch.h"
#include "platform/rtl/OsError.h"
#include "platform/os/Process.h"
#include "platform/rtl/Rtl.h"
#include "platform/rtl/RtlFloat.h"
#include "platform/files/TextFile.h"

namespace appfile {

namespace {

std::mutex gConverterMutex;
std::string gConverterPath;
int gConverterTimeoutMs = 60000;

std::string Extension(const std::string& FileName) {
  size_t slash = FileName.rfind('/');
  size_t dot = FileName.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return FileName.substr(dot);
}

std::string WithExtension(const std::string& FileName, const std::string& Ext) {
  std::string ext = Extension(FileName);
  return FileName.substr(0, FileName.size() - ext.size()) + Ext;
}

std::string FolderOf(const std::string& FileName) {
  size_t slash = FileName.rfind('/');
  return slash == std::string::npos ? std::string() : FileName.substr(0, slash + 1);
}

// The file's lines as UTF-8, a byte-order mark skipped; each malformed
// sequence becomes one U+FFFD, as the service reads an app it sends.
TStrings ReadUtf8Lines(const std::string& path) {
  std::string bytes = platform::ReadFileBytes(path);
  std::string_view text = bytes;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  if (!platform::IsValidUtf8(text))
    return rtl::SplitLines(rtl::Utf16ToUtf8(rtl::Utf8ToUtf16(text)));
  return rtl::SplitLines(text);
}

// Every line followed by CR LF, UTF-8 without mark, replacing the file whole.
void WriteUtf8Lines(const std::string& path, const TStrings& lines) {
  platform::WriteTextLines(path, lines, platform::TextEncoding::Utf8, /*atomic=*/true);
}

[[noreturn]] void CannotCreate(const std::string& path, int err) {
  throw platform::EFCreateError("Cannot create file \"" + path + "\". " +
                                platform::SysErrorMessage(platform::WinErrorFromErrno(err)));
}

// The file a save replaces: path itself, or the file its link leads to (the
// link stays and the save is written through it). A file that cannot be
// written, a read-only one included, raises the file-creation error before
// anything is written; a new file is left to the write.
std::string SaveTarget(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return path;
  std::string target = path;
  if (S_ISLNK(st.st_mode)) {
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (!real || ::stat(real.get(), &st) != 0) CannotCreate(path, errno);
    target = real.get();
  }
  if (!S_ISREG(st.st_mode) || (st.st_mode & 0222) == 0) CannotCreate(path, EACCES);
  if (::access(target.c_str(), W_OK) != 0) CannotCreate(path, errno);
  return target;
}

// Deletes the file when it exists; the result is not looked at.
struct TDeleteAtEnd {
  std::string Path;
  bool Active;
  ~TDeleteAtEnd() {
    if (Active) ds::DeleteFileErr(Path);
  }
};

// A file's identity and last change, to tell whether a program wrote it.
struct TFileStamp {
  bool Exists = false;
  dev_t Dev = 0;
  ino_t Ino = 0;
  off_t Size = 0;
  timespec Changed{};
  static TFileStamp Of(const std::string& path) {
    TFileStamp s;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return s;
    s.Exists = true;
    s.Dev = st.st_dev;
    s.Ino = st.st_ino;
    s.Size = st.st_size;
    s.Changed = st.st_mtim;
    return s;
  }
  bool operator==(const TFileStamp& o) const {
    return Exists == o.Exists && Dev == o.Dev && Ino == o.Ino && Size == o.Size &&
           Changed.tv_sec == o.Changed.tv_sec && Changed.tv_nsec == o.Changed.tv_nsec;
  }
};

// Runs the converter on FileName (quoted, as one parameter) and waits for
// it. Raises when it cannot be started or does not end in time.
void RunConverter(const std::string& FileName) {
  std::string program = QlxConverterPath();
  int timeoutMs = QlxConverterTimeoutMs();
  int rc = platform::SpawnProgramWithin(program, {FileName}, timeoutMs);
  if (rc == -1) throw rtl::Exception("The converter \"" + program + "\" could not be started.");
  if (rc == platform::kSpawnTimedOut)
    throw rtl::Exception("The converter \"" + program + "\" did not finish within " +
                         rtl::FormatFloat("0.###", timeoutMs / 1000.0) + " seconds.");
}

// --- history copies ---

struct THistory {
  std::string Newest;  // full path of the newest copy; empty when none
  int Next = 1;        // the number of the next copy
};

bool IsDecimal(std::string_view s, int& value) {
  if (s.empty()) return false;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  value = v;
  return true;
}

std::string CopyName(int number, const std::string& suffix) {
  std::string n = std::to_string(number);
  if (n.size() < 4) n.insert(0, 4 - n.size(), '0');
  return n + suffix;
}

bool EndsWithText(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() &&
         rtl::AnsiSameText(std::string_view(s).substr(s.size() - suffix.size()), suffix);
}

THistory FindHistory(const std::string& folder, const std::string& suffix) {
  THistory h;
  std::vector<std::string> names;
  ds::FindFiles("*", folder, false, names, false);
  std::unordered_set<std::string> taken;
  timespec newest{};
  bool any = false;
  for (const std::string& name : names) {
    if (!EndsWithText(name, suffix)) continue;
    taken.insert(rtl::AnsiUpperCase(name));
    struct stat st;
    if (::stat((folder + name).c_str(), &st) != 0) continue;
    const timespec& t = st.st_mtim;
    if (any &&
        (t.tv_sec < newest.tv_sec || (t.tv_sec == newest.tv_sec && t.tv_nsec <= newest.tv_nsec)))
      continue;
    any = true;
    newest = t;
    h.Newest = folder + name;
    int number;
    if (IsDecimal(std::string_view(name).substr(0, 4), number)) h.Next = number + 1;
  }
  // A copy is never overwritten: a taken number moves on to the next free one.
  while (taken.count(rtl::AnsiUpperCase(CopyName(h.Next, suffix)))) ++h.Next;
  return h;
}

void WriteHistoryCopy(const std::string& FileName, const TStrings& text) {
  std::string folder = FolderOf(FileName) + "history/";
  ::mkdir(folder.c_str(), 0777);  // a failure shows when the copy is written
  std::string suffix = "_" + ds::FileNameNoExt(FileName) + ".qlxx";
  THistory h = FindHistory(folder, suffix);
  if (!h.Newest.empty()) {
    TStrings last;
    try {
      last = ReadUtf8Lines(h.Newest);
    } catch (const rtl::Exception&) {
    }
    if (last == text) return;
  }
  WriteUtf8Lines(folder + CopyName(h.Next, suffix), text);
}

}  // namespace

std::string QlxConverterPath() {
  std::lock_guard<std::mutex> lock(gConverterMutex);
  return gConverterPath.empty() ? ds::GetAppPath() + "Qlx2xxx" : gConverterPath;
}

void SetQlxConverterPath(const std::string& Path) {
  std::lock_guard<std::mutex> lock(gConverterMutex);
  gConverterPath = Path;
}

int QlxConverterTimeoutMs() {
  std::lock_guard<std::mutex> lock(gConverterMutex);
  return gConverterTimeoutMs;
}

void SetQlxConverterTimeoutMs(int Ms) {
  std::lock_guard<std::mutex> lock(gConverterMutex);
  gConverterTimeoutMs = Ms;
}

bool TQuillonFile::ReadComponentText(const TStrings& sl) {
  TQuillonReader reader;
  ds::ReadComponentStrings(this, sl, reader);
  return true;
}

void TQuillonFile::LoadFromFile() {
  FIsQlxxFormat = false;
  bool qlx = rtl::SameText(Extension(FileName), ".qlx");
  std::string source = qlx ? WithExtension(FileName, ".qlxxxx") : FileName;
  TDeleteAtEnd cleanup{source, qlx};
  if (qlx) RunConverter(FileName);
  TStrings lines = ReadUtf8Lines(source);
  if (lines.empty()) throw rtl::EListError("List index out of bounds (0)");
  if (lines[0].compare(0, 6, "object") == 0) {
    ReadComponentText(lines);
    FIsQlxxFormat = true;
  } else {
    ReadTerminalText(lines);
  }
}

void TQuillonFile::SaveToFile() {
  std::string ext = Extension(FileName);
  bool qlx = rtl::SameText(ext, ".qlx");
  std::string temp = qlx ? WithExtension(FileName, ".qlxxxx") : SaveTarget(FileName);
  TDeleteAtEnd cleanup{temp, qlx};

  TStrings text;
  SaveToStrings(text, ".qlxx", false);
  WriteHistoryCopy(FileName, text);

  text.clear();
  SaveToStrings(text, ext, false);
  WriteUtf8Lines(temp, text);
  if (qlx) {
    TFileStamp before = TFileStamp::Of(FileName);
    RunConverter(temp);
    TFileStamp after = TFileStamp::Of(FileName);
    if (!after.Exists || after == before)
      throw rtl::Exception("The converter \"" + QlxConverterPath() + "\" did not write \"" +
                           FileName + "\".");
  }
  Changed = false;
}

}  // namespace appfile
