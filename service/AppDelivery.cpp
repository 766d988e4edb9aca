#include "service/AppDelivery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

#include "appfile/QuillonFile.h"
#include "lib/dsDfmUtils.h"
#include "platform/files/FileSearch.h"
#include "platform/files/Paths.h"
#include "platform/rtl/RtlFloat.h"
#include "platform/files/SafeFs.h"
#include "platform/files/TextFile.h"
#include "service/AppTexts.h"
#include "service/ClientRowEdit.h"
#include "service/FileSums.h"
#include "service/ServerProc.h"
#include "service/TransferFiles.h"

namespace {

const char* const kAppMask = "*.qlxxxx";
const char* const kOldAppMask = "*.qlxx";

// The MD5 of the file `path` names in the folder open as `at`, or nothing
// when it is gone (removed since it was seen); any other failure raises the
// file system's error, a link ELinkRefused (the safe file layer's rule
// refuses a pipe put there meanwhile at once). With `busy`, a version another
// request is reading is not waited for: nothing, and `busy` set.
std::optional<std::string> Md5IfPresent(const platform::TSafePath& path, int at, bool* busy) {
  const int fd = platform::OpenIn(at, path.Name(), O_RDONLY);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    platform::RaiseBeneath(path, errno, false);
  }
  auto sum = busy ? FileSums().Md5IfIdle(fd, *busy) : FileSums().Md5(fd);
  const int err = errno;
  ::close(fd);
  if (!sum && !(busy && *busy)) platform::RaiseBeneath(path, err, false);
  return sum;
}

// One folder of an answer, opened once for all the names looked up in it:
// each name is then one look at what it is, and a plain file whose version
// has its sum kept is not opened at all.
class TFolderLook {
 public:
  explicit TFolderLook(platform::TSafePath folder) : folder_(std::move(folder)) {}
  TFolderLook(const TFolderLook&) = delete;
  TFolderLook& operator=(const TFolderLook&) = delete;
  ~TFolderLook() {
    if (fd_ >= 0) ::close(fd_);
  }

  const platform::TSafePath& Folder() const { return folder_; }

  // The MD5 of the plain file `name` (one valid name) here; nothing when
  // there is none (missing, a folder, no plain file). A link raises
  // ELinkRefused, as does a link in the folder's place or on its way.
  // `busy` as for Md5IfPresent.
  std::optional<std::string> PlainFileMd5(const std::string& name, bool* busy = nullptr) {
    const platform::TSafePath path = folder_ / name;
    if (!Open()) {
      if (openError_ == ELOOP) platform::RaiseLinkRefused(path);
      return std::nullopt;
    }
    struct stat st;
    const platform::TEntryKind kind = platform::EntryKindIn(fd_, name, &st);
    if (kind == platform::TEntryKind::Link) platform::RaiseLinkRefused(path);
    if (kind != platform::TEntryKind::File) return std::nullopt;
    if (auto kept = FileSums().KeptMd5(IdentityOf(st))) return kept;
    return Md5IfPresent(path, fd_, busy);
  }

 private:
  bool Open() {
    if (!opened_) {
      opened_ = true;
      fd_ = platform::OpenBeneath(folder_, O_PATH | O_DIRECTORY);
      openError_ = fd_ < 0 ? errno : 0;
    }
    return fd_ >= 0;
  }

  platform::TSafePath folder_;
  bool opened_ = false;
  int fd_ = -1;
  int openError_ = 0;
};

// The checksum of the file in the first folder that holds it; empty when
// none does. A name that is not one file name (an app naming "../x")
// reaches no file outside the app's folders. `busy` as for Md5IfPresent.
std::string Checksum(const std::string& fileName, const std::vector<TFolderLook*>& folders,
                     bool* busy) {
  if (!platform::IsValidName(fileName)) return std::string();
  for (TFolderLook* folder : folders) {
    if (auto sum = folder->PlainFileMd5(fileName, busy)) return *sum;
    if (busy && *busy) break;
  }
  return std::string();
}

// The sums of `count` files by sum(i, busy): first each without waiting for
// a version another request is reading, then those again, waiting. So
// requests that arrive together for new versions read different files
// rather than all waiting on the same one.
template <class Sum>
std::vector<std::optional<std::string>> SumsInTwoPasses(size_t count, const Sum& sum) {
  std::vector<std::optional<std::string>> sums(count);
  std::vector<size_t> later;
  for (size_t i = 0; i < count; ++i) {
    bool busy = false;
    sums[i] = sum(i, &busy);
    if (busy) later.push_back(i);
  }
  for (size_t i : later) sums[i] = sum(i, nullptr);
  return sums;
}

TJsonObject FileEntry(const std::string& fileName, const std::string& checksum) {
  TJsonObject entry;
  // A name from an app's text may hold a backslash, which the plain rule
  // would leave raw and so break the whole answer's JSON.
  const bool escape = fileName.find('\\') != std::string::npos;
  entry.AddString("filename", fileName, escape ? TJsonRule::String2 : TJsonRule::Plain);
  entry.AddString("checksum", checksum);
  return entry;
}

// One {"filename", "checksum"} per file a section names.
std::string SectionFiles(const std::vector<std::string>& fileNames,
                         const std::vector<TFolderLook*>& folders) {
  const auto sums = SumsInTwoPasses(fileNames.size(), [&](size_t i, bool* busy) {
    return std::optional<std::string>(Checksum(fileNames[i], folders, busy));
  });
  TJsonArray files;
  for (size_t i = 0; i < fileNames.size(); ++i) files.AddObject(FileEntry(fileNames[i], *sums[i]));
  return files.ToString();
}

// The kept text of an app file version (AppTexts); `full` makes its
// terminal text.
std::shared_ptr<const TAppFileText> AppFileText(const platform::TSafePath& path, bool full) {
  const int fd = platform::OpenBeneath(path, O_RDONLY);
  if (fd < 0) platform::RaiseBeneath(path, errno, false);
  struct Close {
    int fd;
    ~Close() { ::close(fd); }
  } close{fd};
  return AppTexts().Get(fd, path, full);
}

struct TAppFolders {
  std::vector<TFolderLook*> imports;  // the app folder, then its "ToTerminal"
  std::vector<TFolderLook*> prints;   // the app folder, then its "Labels"
};

// {"name", "data", "imports", "prints"} of one app file, appended to the
// answer; the terminal text is the one kept for the file's version, shared
// by every answer that sends it.
void AppendForm(TJsonObject& answer, std::string& out, const platform::TSafePath& path,
                const TAppFolders& folders, TJsonRule dataRule) {
  const std::shared_ptr<const TAppFileText> app = AppFileText(path, true);
  if (app->empty) throw rtl::Exception("The app file " + path.Name() + " is empty.");
  out += "{\"name\":";
  out += JsonString(platform::ChangeFileExt(path.Name(), ".qlx"), TJsonRule::Plain);
  out += ",\"data\":\"";
  answer.AppendShared(dataRule == TJsonRule::String3 ? app->data3 : app->data2);
  out += "\",\"imports\":";
  out += SectionFiles(app->imports, folders.imports);
  out += ",\"prints\":";
  out += SectionFiles(app->prints, folders.prints);
  out += '}';
}

platform::TSafePath AppFolder(TRequest& r) {
  return r.Beneath(RowFolder(r.query.FieldByName("AppPath").AsString(), "AppPath"));
}

std::string FolderName(const platform::TSafePath& folder) {
  return platform::ExtractFileName(platform::ExcludeTrailingPathDelimiter(folder.Full()));
}

// A listed name that no request could name (a backslash, a control
// character) is never sent: the terminal could not fetch it.
bool Sendable(const platform::DirEntry& e) { return !e.isDir && platform::IsValidName(e.name); }

// The folder's files (links too, which reading then refuses) that match the
// mask, in listing order.
std::vector<platform::TSafePath> FilesMatching(const platform::TSafePath& folder,
                                               std::string_view mask) {
  std::vector<platform::TSafePath> files;
  for (const platform::DirEntry& e : platform::ListBeneath(folder))
    if (Sendable(e) && platform::MatchesMask(e.name, mask)) files.push_back(folder / e.name);
  return files;
}

}  // namespace

std::vector<platform::TSafePath> CollectAppFiles(const platform::TSafePath& appFolder, bool orOld) {
  // A linked app folder lists as empty: say why rather than that none is there.
  platform::RefuseLink(appFolder);
  std::vector<platform::TSafePath> files = FilesMatching(appFolder, kAppMask);
  if (files.empty() && orOld) files = FilesMatching(appFolder, kOldAppMask);
  if (files.empty()) throw rtl::Exception(kNoAppFiles);
  for (size_t i = 1; i < files.size(); ++i) {
    if (rtl::SameText(platform::ChangeFileExt(files[i].Name(), ".qlx"), "app.qlx"))
      std::swap(files[0], files[i]);
  }
  return files;
}

TAppText TAppText::FromText(std::string text) {
  TAppText app;
  app.store_->text = std::move(text);
  const std::string_view t = app.store_->text;
  const char* const p = t.data();
  const size_t n = t.size();
  size_t start = 0;
  while (start < n) {
    const void* lf = std::memchr(p + start, '\n', n - start);
    const size_t end = lf ? static_cast<size_t>(static_cast<const char*>(lf) - p) : n;
    // Each CR before the LF ends a line too; one right before it pairs with it.
    while (const void* cr = std::memchr(p + start, '\r', end - start)) {
      const size_t at = static_cast<size_t>(static_cast<const char*>(cr) - p);
      app.lines_.push_back(t.substr(start, at - start));
      start = at + 1;
      if (start == end && lf) ++start;
      if (start > end) break;
    }
    if (start > end) continue;
    if (lf) {
      app.lines_.push_back(t.substr(start, end - start));
      start = end + 1;
    } else {
      if (start < n) app.lines_.push_back(t.substr(start));
      break;
    }
  }
  return app;
}

TAppText TAppText::FromLines(std::vector<std::string> lines) {
  TAppText app;
  app.store_->lines = std::move(lines);
  app.lines_.assign(app.store_->lines.begin(), app.store_->lines.end());
  return app;
}

TAppText AppTextOf(std::string bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.erase(0, 3);
  if (!platform::IsValidUtf8(bytes)) bytes = rtl::Utf16ToUtf8(rtl::Utf8ToUtf16(bytes));
  return TAppText::FromText(std::move(bytes));
}

TAppText ReadAppText(const platform::TSafePath& path) {
  return AppTextOf(platform::ReadBytesBeneath(path));
}

std::vector<std::string> ComponentToTerminalText(const std::vector<std::string>& lines) {
  appfile::RegisterQuillonClasses();
  // The document lives for this conversion only; what it cannot read (an
  // unknown property or class) is skipped without a message.
  appfile::TQuillonFile doc(nullptr);
  ds::StringsToComponent(&doc, lines, false);
  std::vector<std::string> terminalText;
  doc.SaveToStrings(terminalText, ".qlxxxx", false);
  return terminalText;
}

std::string DefaultClientName(int64_t id) {
  return "Client" + rtl::FormatFloat("000", static_cast<double>(id));
}

void SendApp(TJsonObject& response, const platform::TSafePath& appFolder, TLogObject& log,
             TJsonRule dataRule) {
  log.Log("Send app " + FolderName(appFolder));
  const std::vector<platform::TSafePath> files = CollectAppFiles(appFolder, true);
  TFolderLook app(appFolder), toTerminal(SubFolder(appFolder, "ToTerminal")),
      labels(SubFolder(appFolder, "Labels"));
  const TAppFolders folders{{&app, &toTerminal}, {&app, &labels}};
  response.AddJson("forms", [&](std::string& out) {
    out += '[';
    for (size_t i = 0; i < files.size(); ++i) {
      if (i) out += ',';
      AppendForm(response, out, files[i], folders, dataRule);
    }
    out += ']';
  });
  // Hidden names are left out: a file being written lies under a hidden
  // temporary name until it is renamed into place.
  TFolderLook imagesFolder(SubFolder(appFolder, "images"));
  const std::vector<platform::DirEntry> entries = platform::ListBeneath(imagesFolder.Folder());
  const auto sums = SumsInTwoPasses(entries.size(), [&](size_t i, bool* busy) {
    const platform::DirEntry& e = entries[i];
    if (e.isLink) platform::RaiseLinkRefused(imagesFolder.Folder() / e.name);
    if (!Sendable(e) || e.hidden) return std::optional<std::string>();
    // What is no plain file (a pipe, a device) is not sent: "getimg" would
    // refuse it, and reading a pipe would wait for a writer.
    return imagesFolder.PlainFileMd5(e.name, busy);
  });
  TJsonArray images;
  for (size_t i = 0; i < entries.size(); ++i)
    if (sums[i]) images.AddObject(FileEntry(entries[i].name, *sums[i]));
  response.AddArray("images", images);
}

void SendAppVersion(TJsonObject& response, const platform::TSafePath& appFolder, TLogObject& log) {
  log.Log("Send app");
  const std::vector<platform::TSafePath> files = CollectAppFiles(appFolder, false);
  // The version of the text as stored: component text is not converted.
  const std::shared_ptr<const TAppFileText> first = AppFileText(files[0], false);
  if (first->version) response.AddString("ver", *first->version);
}

void HandleGetApp(TRequest& r) {
  SendApp(r.response, AppFolder(r), r.log, r.TextRule());
  // Only once the app was sent: the resend request is cleared and a
  // nameless terminal named.
  std::string name;
  EditClientColumns(r, {"ClientName", "Status"}, [&](db::TQuery& row) -> std::vector<db::DbValue> {
    name = row.FieldByName("ClientName").AsString();
    if (name.empty()) name = DefaultClientName(row.FieldByName("Id").AsInteger());
    return {name, row.FieldByName("Status").AsInteger() & ~int64_t{1}};
  });
  r.response.AddString("devicename", name, TJsonRule::String2);
}

void HandleCheckVer(TRequest& r) { SendAppVersion(r.response, AppFolder(r), r.log); }
