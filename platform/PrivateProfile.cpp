// The ini engine: line scanning for reads, in-place line edits for writes.

#include "platform/PrivateProfile.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <vector>

#include "platform/DelphiRtl.h"
#include "platform/OsError.h"
#include "platform/TextFile.h"

namespace platform {
namespace {

// Why this thread's last write failed ("" after a success).
thread_local std::string tWriteError;

// One process-wide mutex serializes each read-edit-write of WritePrivateProfileStrings, so two
// threads writing the same file cannot drop each other's entries. Reads take no lock.
std::mutex& WriteLock() {
  static std::mutex m;
  return m;
}

// The name of a section line ("[name]" after trimming), or false.
bool SectionName(std::string_view trimmed, std::string_view& name) {
  // Only the first ']' closes the name, so "[a]b]" gives "a" and anything after the bracket is
  // ignored. The name is not trimmed here; callers trim it.
  if (trimmed.empty() || trimmed.front() != '[') return false;
  const size_t close = trimmed.find(']');
  if (close == std::string_view::npos) return false;
  name = trimmed.substr(1, close - 1);
  return true;
}

// Key and raw value of an entry line (trimmed); false for comments and blanks.
bool EntryOf(std::string_view trimmed, std::string& key, std::string_view& rawValue) {
  // Comments are only lines whose first non-blank character is ';'. A line without '=' is a key
  // with an empty value, so "flag" reads as "".
  if (trimmed.empty() || trimmed.front() == ';') return false;
  const size_t eq = trimmed.find('=');
  if (eq == std::string_view::npos) {
    key = std::string(trimmed);
    rawValue = {};
  } else {
    key = rtl::Trim(trimmed.substr(0, eq));
    rawValue = trimmed.substr(eq + 1);
  }
  return !key.empty();
}

std::string CleanValue(std::string_view raw) {
  std::string v = rtl::Trim(raw);
  // Quotes are dropped only when both ends hold the same quote character: 'x' in single quotes
  // becomes x, but a value opened with ' and closed with " stays as is.
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    v = v.substr(1, v.size() - 2);
  }
  // Cut to the limit in UTF-16 units without splitting a character.
  if (v.size() > kProfileValueMax) {
    size_t units = 0, i = 0;
    while (i < v.size()) {
      const auto c = static_cast<unsigned char>(v[i]);
      const size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      const size_t add = len == 4 ? 2 : 1;
      if (units + add > kProfileValueMax) break;
      units += add;
      i += len;
    }
    // i can pass the end when the last sequence is cut short, and min keeps resize from growing
    // the string.
    v.resize(std::min(i, v.size()));
  }
  return v;
}

bool ReadLines(const std::string& fileName, std::vector<std::string>& lines, bool& missing) {
  std::string bytes;
  missing = false;
  if (!TryReadFileBytes(fileName, bytes)) {
    // errno is read straight after the failed read. ENOENT marks a file that a write may create;
    // any other failure is a read error.
    missing = errno == ENOENT;
    return false;
  }
  lines = rtl::SplitLines(DecodeTextPreferUtf8(bytes));
  return true;
}

bool HasLineBreak(std::string_view s) {
  // The explicit length 3 keeps the NUL in the set; a plain literal would end before it.
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace

bool GetPrivateProfileString(const std::string& fileName, std::string_view section,
                             std::string_view key, std::string& value) {
  std::vector<std::string> lines;
  bool missing;
  if (!ReadLines(fileName, lines, missing)) return false;
  const std::string wantSection = rtl::Trim(section);
  const std::string wantKey = rtl::Trim(key);
  bool inSection = false;
  for (const auto& line : lines) {
    const std::string trimmed = rtl::Trim(line);
    std::string_view name;
    if (SectionName(trimmed, name)) {
      // Once the matching section is left, the next header ends the search, so a key in a later
      // duplicate section is never found.
      if (inSection) return false;  // only the first matching section counts
      // Matching ignores case and surrounding blanks: "[ Main ]" matches "main".
      inSection = rtl::AnsiSameText(rtl::Trim(name), wantSection);
      continue;
    }
    if (!inSection) continue;
    std::string k;
    std::string_view raw;
    if (EntryOf(trimmed, k, raw) && rtl::AnsiSameText(k, wantKey)) {
      value = CleanValue(raw);
      return true;
    }
  }
  return false;
}

std::string GetPrivateProfileString(const std::string& fileName, std::string_view section,
                                    std::string_view key, std::string_view def) {
  std::string value;
  if (GetPrivateProfileString(fileName, section, key, value)) return value;
  return std::string(def);
}

int32_t GetPrivateProfileInt(const std::string& fileName, std::string_view section,
                             std::string_view key, int32_t def) {
  std::string value;
  // A missing key or an empty value gives def, but "abc" gives 0, since only a missing or empty
  // value falls back.
  if (!GetPrivateProfileString(fileName, section, key, value) || value.empty()) return def;
  size_t i = 0;
  bool negative = false;
  // One leading sign is taken. Digits are read up to the first non-digit, so "12abc" gives 12.
  if (value[i] == '+' || value[i] == '-') negative = value[i++] == '-';
  uint32_t n = 0;
  while (i < value.size() && value[i] >= '0' && value[i] <= '9') {
    // Unsigned arithmetic wraps modulo 2^32 instead of overflowing.
    n = n * 10u + static_cast<uint32_t>(value[i++] - '0');
  }
  // The negation is done in unsigned arithmetic: "-5" becomes 4294967291, which the cast turns
  // back into -5. "-2147483648" works the same way.
  if (negative) n = 0u - n;
  return static_cast<int32_t>(n);
}

namespace {

// Sets k=value in section sec of the lines: the first matching key of the
// first matching section is replaced, else the key is added to that section,
// else the section is added at the end.
void SetEntry(std::vector<std::string>& lines, const std::string& sec, const std::string& k,
              std::string_view value) {
  const std::string newLine = k + "=" + std::string(value);
  bool inSection = false, sectionSeen = false;
  // Tracking the last non-blank line puts a new key before the blank lines that part sections.
  // With "[a]", "x=1", "", "[b]", insertAt is 2, so the key lands before the blank line.
  size_t insertAt = 0;  // after the last non-blank line of the first matching section
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string trimmed = rtl::Trim(lines[i]);
    std::string_view name;
    if (SectionName(trimmed, name)) {
      // Past the first matching section nothing more is scanned, so a later duplicate section is
      // never edited.
      if (inSection) break;
      inSection = rtl::AnsiSameText(rtl::Trim(name), sec);
      if (inSection) sectionSeen = true, insertAt = i + 1;
      continue;
    }
    if (!inSection) continue;
    if (!trimmed.empty()) insertAt = i + 1;
    std::string existing;
    std::string_view raw;
    if (EntryOf(trimmed, existing, raw) && rtl::AnsiSameText(existing, k)) {
      lines[i] = existing + "=" + std::string(value);  // keeps the key's own spelling
      return;
    }
  }
  if (sectionSeen) {
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insertAt), newLine);
    return;
  }
  // A blank line separates the new section from a non-blank last line.
  if (!lines.empty() && !rtl::Trim(lines.back()).empty()) lines.emplace_back();
  lines.push_back("[" + sec + "]");
  lines.push_back(newLine);
}

}  // namespace

bool WritePrivateProfileString(const std::string& fileName, std::string_view section,
                               std::string_view key, std::string_view value) {
  return WritePrivateProfileStrings(fileName, section, {{std::string(key), std::string(value)}});
}

bool WritePrivateProfileStrings(const std::string& fileName, std::string_view section,
                                const std::vector<std::pair<std::string, std::string>>& entries) {
  const std::string sec = rtl::Trim(section);
  // A ']' would end the header early. In a key, '=' would split it, and a leading '[' or ';' would
  // make the line read as a header or a comment. Values may hold '=' because reading splits at the
  // first one.
  bool broken = sec.empty() || HasLineBreak(section) || sec.find(']') != std::string::npos;
  for (const auto& [key, value] : entries) {
    const std::string k = rtl::Trim(key);
    broken = broken || k.empty() || HasLineBreak(key) || HasLineBreak(value) ||
             k.find('=') != std::string::npos || k.front() == '[' || k.front() == ';';
  }
  if (broken) {
    tWriteError = "Cannot write \"" + fileName + "\": a section, key or value would break the file";
    return false;
  }
  // The lock is taken only after validation and covers the read, the edit and the write.
  std::lock_guard<std::mutex> guard(WriteLock());
  std::vector<std::string> lines;
  bool missing;
  // A missing file starts from no lines, so the write creates it.
  if (!ReadLines(fileName, lines, missing) && !missing) {
    tWriteError =
        "Cannot open file \"" + fileName + "\". " + SysErrorMessage(WinErrorFromErrno(errno));
    return false;
  }
  // All entries edit the same lines and are written once. A key given twice ends with its last
  // value.
  for (const auto& [key, value] : entries) SetEntry(lines, sec, rtl::Trim(key), value);
  try {
    WriteFileAtomic(fileName, rtl::JoinLines(lines));
  } catch (const rtl::Exception& e) {
    tWriteError = e.what();
    return false;
  }
  // The error text is per thread and is cleared on success, so ProfileWriteError reports only this
  // thread's last write.
  tWriteError.clear();
  return true;
}

std::string ProfileWriteError() { return tWriteError; }

}  // namespace platform
