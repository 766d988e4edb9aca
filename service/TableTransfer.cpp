#include "service/TableTransfer.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <optional>
#include <vector>

#include "lib/dsFileUtils.h"
#include "lib/dsIniUtils.h"
#include "lib/dsStringUtils.h"
#include "platform/Cp1250.h"
#include "platform/Crypto.h"
#include "platform/Paths.h"
#include "platform/TextFile.h"
#include "service/ClientRowEdit.h"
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

// A text that goes into the Uploads ini text must not break its lines.
const std::string& CheckIniText(const std::string& value, const char* pair) {
  for (char c : value)
    if (static_cast<unsigned char>(c) < 0x20)
      throw rtl::Exception(std::string("Invalid ") + pair + " \"" + value +
                           "\": control characters are not allowed");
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

// The lines of one chunk: from line `first` on until the characters, plus
// two per line, pass the limit. Lines are numbered from `base`. The lines are
// kept as the JSON string of "data", each followed by CR LF.
class TChunkCutter {
 public:
  TChunkCutter(size_t base, size_t first, int64_t limit, TJsonRule rule)
      : base_(base), first_(first), limit_(limit), rule_(rule) {
    json_ += '"';
  }

  void Offer(size_t index, std::string_view raw, const TTableLineReader& reader) {
    if (done_ || index < first_) return;
    const std::string line = reader.Decode(raw);
    sum_ += static_cast<int64_t>(CharCount(line)) + 2;
    AppendJsonEscaped(json_, line, rule_);
    AppendJsonEscaped(json_, "\r\n", rule_);
    ++count_;
    if (sum_ > limit_) {
      next_ = static_cast<int64_t>(first_ - base_) + count_;
      done_ = true;
    }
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

std::mutex& UploadLock() {
  static std::mutex lock;
  return lock;
}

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

  // One pass over the file gives its checksum, compares it with the
  // confirmed version and cuts the chunk.
  TTableLineReader current(place.path, true);
  std::optional<TTableLineReader> earlier;
  // The terminal may report the checksum in either case.
  if (!full && platform::IsValidName(confirmed)) {
    const platform::TSafePath earlierPath = SubFolder(uploadsFolder, confirmed) / fileName;
    if (platform::FileBeneath(earlierPath)) earlier.emplace(earlierPath);
  }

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
      appended->Offer(index, line, current);
    } else {
      whole.Offer(index, line, current);
    }
    // Without an earlier version nothing else needs the lines: the rest of
    // the file only feeds the checksum.
    if (!earlier && whole.Done()) break;
  }
  if (decision == Decision::Undecided) decision = Decision::Whole;
  const size_t totalLines = current.LinesRead();
  const std::string checksum = current.FinishMd5();

  if (!full && !confirmed.empty() && rtl::SameText(confirmed, checksum)) {
    log.Log("No need to send " + place.path.Name());
    response.AddString("data", "", TJsonRule::String2);
    response.AddString("filechecksum", "", TJsonRule::String2);
    return;
  }
  if (!full) MakeVersionCopy(place.path, uploadsFolder, checksum, fileName);

  const bool append = decision == Decision::Append;
  if (earlier) {
    const size_t kept = append ? totalLines - earlierLines : totalLines;
    log.Log("Read " + std::to_string(kept) + " records from " + fileName);
  } else {
    log.Log("Read " + fileName + " from record " + offsetText);
  }
  TChunkCutter& chunk = append ? *appended : whole;
  log.Log("Send " + std::to_string(chunk.Count()) + " records from " + fileName);
  response.AddJson("data", chunk.TakeJson());
  response.AddNumber("count", chunk.Count());
  response.AddNumber("offset", chunk.NextOffset());
  response.AddString("filename", place.path.Name(), TJsonRule::String2);
  response.AddString("append", append ? "1" : "0", TJsonRule::String2);
  response.AddString("filechecksum", checksum, TJsonRule::String2);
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
  const std::string fileName = CheckIniText(r.ReadRequestValue("filename"), "filename");
  const std::string checksum = CheckIniText(r.ReadRequestValue("filechecksum"), "filechecksum");
  if (fileName.empty()) throw rtl::Exception("Invalid filename \"\": it must be one file name");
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
    throw rtl::Exception("Invalid customname \"" + customName + "\": it gives \"" + name +
                         "\", which is not one file name");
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
  const std::string bytes = RecordBytes(data.Value(), lines);
  if (lines == 0) {
    log.Log("Empty " + fileName);
    return;
  }
  log.Log("Download " + fileName);
  const platform::TSafePath saved = SaveRawCopy(rawCopy, bytes);
  log.Log("Saved to " + saved.Name());
  if (static_cast<size_t>(WholeNumber(countText, "count")) != lines)
    throw rtl::Exception("Number of records do not match");

  std::lock_guard<std::mutex> lock(UploadLock());
  if (platform::FileBeneath(targetPath)) {
    const platform::TSafePath backup = SubFolder(fromTerminal, "backup") /
                                       (rtl::FormatDateTime(kStampPattern, rtl::Now()) + fileName);
    log.Log("Backup " + targetPath.Full() + " to " + backup.Full());
    // Without the folder "backup", or when this second's backup is there
    // already, no backup is made.
    if (platform::FolderBeneath(backup.Parent()))
      platform::CopyNoReplaceBeneath(targetPath, backup);
  }
  log.Log("Move records to " + targetPath.Full());
  AppendRecords(targetPath, bytes, [&](uint64_t cut) {
    log.Log("Cut " + std::to_string(cut) + " bytes of an unfinished record from " +
            targetPath.Full());
  });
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
