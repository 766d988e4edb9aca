// The ini engine: files parsed for reads (and kept while unchanged), in-place
// line edits for writes.

#include "platform/files/PrivateProfile.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/rtl/Rtl.h"
#include "platform/files/SafeFs.h"
#include "platform/files/TextFile.h"

namespace platform {
namespace {

// Why this thread's last write failed ("" after a success).
thread_local std::string tWriteError;

std::mutex& WriteLock() {
  static std::mutex m;
  return m;
}

// The name of a section line ("[name]" after trimming), or false.
bool SectionName(std::string_view trimmed, std::string_view& name) {
  if (trimmed.empty() || trimmed.front() != '[') return false;
  const size_t close = trimmed.find(']');
  if (close == std::string_view::npos) return false;
  name = trimmed.substr(1, close - 1);
  return true;
}

// Key and raw value of an entry line (trimmed); false for comments and blanks.
bool EntryOf(std::string_view trimmed, std::string& key, std::string_view& rawValue) {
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
    v.resize(std::min(i, v.size()));
  }
  return v;
}

// The file's lines, read by the safe file layer's rule (no link, a regular
// file, bounded). False when it is missing (error empty) or refused (error
// says why); st is its state when read.
bool ReadLines(const std::string& fileName, std::vector<std::string>& lines, struct stat& st,
               std::string& error) {
  error.clear();
  std::string bytes;
  try {
    if (!ReadKeptBeneath(TSafePath(fileName), kIniBytesMax, bytes, st)) return false;
  } catch (const rtl::Exception& e) {
    error = e.what();
    return false;
  }
  lines = rtl::SplitLines(DecodeTextPreferUtf8(bytes));
  return true;
}

// An ini file's entries as reads look them up, by names in the form
// AnsiSameText compares: the first section of each name, and in it the first
// entry of each key (later ones are never found).
struct TProfile {
  using Entries = std::unordered_map<std::u16string, std::string>;  // key, clean value
  std::unordered_map<std::u16string, Entries> sections;
};

std::u16string CompareForm(std::string_view name) {
  return rtl::Utf8ToUtf16(rtl::AnsiUpperCase(rtl::Trim(name)));
}

// CompareForm(name) into form, without the case mapping when the trimmed
// name is ASCII (whose upper case is its letters' own).
void LookupForm(std::string_view name, std::u16string& form) {
  while (!name.empty() && static_cast<unsigned char>(name.front()) <= ' ') name.remove_prefix(1);
  while (!name.empty() && static_cast<unsigned char>(name.back()) <= ' ') name.remove_suffix(1);
  form.clear();
  for (const char c : name) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      form = CompareForm(name);
      return;
    }
    form.push_back(static_cast<char16_t>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c));
  }
}

std::shared_ptr<const TProfile> ParseProfile(const std::vector<std::string>& lines) {
  auto profile = std::make_shared<TProfile>();
  TProfile::Entries later;  // entries of a section whose name came before: never read
  TProfile::Entries* current = nullptr;
  for (const auto& line : lines) {
    const std::string trimmed = rtl::Trim(line);
    std::string_view name;
    if (SectionName(trimmed, name)) {
      const auto [it, first] = profile->sections.try_emplace(CompareForm(name));
      current = first ? &it->second : &later;
      continue;
    }
    std::string k;
    std::string_view raw;
    if (current && EntryOf(trimmed, k, raw)) current->try_emplace(CompareForm(k), CleanValue(raw));
  }
  return profile;
}

// The parsed ini files read lately, by name: while a file keeps its identity
// (device, inode, size, change and modification times), a read costs one
// stat. A file changed within the last second is parsed afresh at every
// read, since a second change in the same clock tick could keep its times.
class TProfileCache {
 public:
  static TProfileCache& Instance() {
    static TProfileCache cache;
    return cache;
  }

  // Null when the file cannot be read.
  std::shared_ptr<const TProfile> Get(const std::string& fileName) {
    struct stat st;
    const bool known = StatFile(fileName, &st) == 0 && S_ISREG(st.st_mode);
    if (known) {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = entries_.find(fileName);
      if (it != entries_.end() && SameIdentity(it->second.st, st)) return it->second.profile;
    }
    std::vector<std::string> lines;
    struct stat was;
    std::string error;
    const bool read = ReadLines(fileName, lines, was, error);
    Tell(fileName, error);
    if (!read) return nullptr;
    auto profile = ParseProfile(lines);
    if (known && Settled(st) && st.st_size <= kMaxBytes) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (entries_.size() >= kMaxFiles) entries_.clear();
      entries_[fileName] = {st, profile};
    }
    return profile;
  }

 private:
  static constexpr size_t kMaxFiles = 32;
  static constexpr off_t kMaxBytes = 1 << 20;

  // A file refused (a link, a FIFO, too large) reads as missing: that is
  // said once on standard error, and again only when the reason changes.
  void Tell(const std::string& fileName, const std::string& error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (error.empty()) {
      told_.erase(fileName);
      return;
    }
    auto& last = told_[fileName];
    if (last == error) return;
    last = error;
    if (told_.size() > kMaxFiles) told_.clear();
    std::cerr << error << " Its entries are read as missing." << std::endl;
  }

  static bool SameIdentity(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
  }
  static bool Settled(const struct stat& st) {
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    return std::max(st.st_mtim.tv_sec, st.st_ctim.tv_sec) + 1 < now.tv_sec;
  }

  struct Entry {
    struct stat st;
    std::shared_ptr<const TProfile> profile;
  };
  std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
  std::unordered_map<std::string, std::string> told_;  // file, the refusal last said
};

// The files read in this thread's open read scopes; null outside one.
struct TScopeFiles {
  int depth = 0;
  // The first `used` slots are this scope's files; the rest keep their
  // names' storage for later scopes.
  size_t used = 0;
  std::vector<std::pair<std::string, std::shared_ptr<const TProfile>>> files;
};
thread_local TScopeFiles tScope;

std::shared_ptr<const TProfile> ProfileOf(const std::string& fileName) {
  if (tScope.depth == 0) return TProfileCache::Instance().Get(fileName);
  for (size_t i = 0; i < tScope.used; ++i)
    if (tScope.files[i].first == fileName) return tScope.files[i].second;
  if (tScope.used == tScope.files.size()) tScope.files.emplace_back();
  auto& slot = tScope.files[tScope.used++];
  slot.first = fileName;
  slot.second = TProfileCache::Instance().Get(fileName);
  return slot.second;
}

bool HasLineBreak(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace

bool GetPrivateProfileString(const std::string& fileName, std::string_view section,
                             std::string_view key, std::string& value) {
  const auto profile = ProfileOf(fileName);
  if (!profile) return false;
  thread_local std::u16string wantSection, wantKey;
  LookupForm(section, wantSection);
  const auto sec = profile->sections.find(wantSection);
  if (sec == profile->sections.end()) return false;
  LookupForm(key, wantKey);
  const auto entry = sec->second.find(wantKey);
  if (entry == sec->second.end()) return false;
  value = entry->second;
  return true;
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
  if (!GetPrivateProfileString(fileName, section, key, value) || value.empty()) return def;
  size_t i = 0;
  bool negative = false;
  if (value[i] == '+' || value[i] == '-') negative = value[i++] == '-';
  uint32_t n = 0;
  while (i < value.size() && value[i] >= '0' && value[i] <= '9') {
    n = n * 10u + static_cast<uint32_t>(value[i++] - '0');
  }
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
  size_t insertAt = 0;  // after the last non-blank line of the first matching section
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string trimmed = rtl::Trim(lines[i]);
    std::string_view name;
    if (SectionName(trimmed, name)) {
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
  if (!lines.empty() && !rtl::Trim(lines.back()).empty()) lines.emplace_back();
  lines.push_back("[" + sec + "]");
  lines.push_back(newLine);
}

}  // namespace

TProfileReadScope::TProfileReadScope() { ++tScope.depth; }

TProfileReadScope::~TProfileReadScope() {
  if (--tScope.depth > 0) return;
  for (size_t i = 0; i < tScope.used; ++i) tScope.files[i].second.reset();
  tScope.used = 0;
}

bool WritePrivateProfileString(const std::string& fileName, std::string_view section,
                               std::string_view key, std::string_view value) {
  return WritePrivateProfileStrings(fileName, section, {{std::string(key), std::string(value)}});
}

bool WritePrivateProfileStrings(const std::string& fileName, std::string_view section,
                                const std::vector<std::pair<std::string, std::string>>& entries) {
  const std::string sec = rtl::Trim(section);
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
  std::lock_guard<std::mutex> guard(WriteLock());
  std::vector<std::string> lines;
  struct stat was;
  std::string error;
  const bool found = ReadLines(fileName, lines, was, error);
  if (!error.empty()) {
    tWriteError = error;
    return false;
  }
  for (const auto& [key, value] : entries) SetEntry(lines, sec, rtl::Trim(key), value);
  try {
    // The new file's owner and rights are those of the file just read.
    ReplaceKeptBeneath(TSafePath(fileName), rtl::JoinLines(lines), found ? &was : nullptr);
  } catch (const rtl::Exception& e) {
    tWriteError = e.what();
    return false;
  }
  tWriteError.clear();
  return true;
}

std::string ProfileWriteError() { return tWriteError; }

}  // namespace platform
