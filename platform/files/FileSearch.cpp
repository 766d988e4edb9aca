// Folder listing and wildcard matching.

#include "platform/files/FileSearch.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include "platform/rtl/Rtl.h"

namespace platform {
namespace {

// Case-folded code points of UTF-8 text.
std::u32string Folded(std::string_view s) {
  // Upper-cases the text, converts it to UTF-16 and joins surrogate pairs into one code point, so
  // "?" matches a whole character. The pair D83D DE00 becomes 0x10000 + (0x3D << 10) + 0x200 =
  // 0x1F600. An unpaired surrogate is kept as it is.
  const std::u16string w = rtl::Utf8ToUtf16(rtl::AnsiUpperCase(s));
  std::u32string out;
  out.reserve(w.size());
  for (size_t i = 0; i < w.size(); ++i) {
    char32_t cp = w[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < w.size() && w[i + 1] >= 0xDC00 &&
        w[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (w[i + 1] - 0xDC00);
      ++i;
    }
    out += cp;
  }
  return out;
}

bool IsAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Glob with "*" and "?" over already folded sequences; iterative with one
// backtrack point, so it is linear-ish and never recurses.
template <typename S>
bool Glob(const S& name, const S& mask) {
  // starM is the last '*' seen and starN the name position it has absorbed up to. On a mismatch
  // the star takes one more character and matching resumes after it. For name "aXb" and mask
  // "a*b", 'b' first fails against 'X', the star absorbs 'X', and 'b' then matches.
  size_t n = 0, m = 0, starM = S::npos, starN = 0;
  while (n < name.size()) {
    if (m < mask.size() && (mask[m] == '?' || (mask[m] != '*' && mask[m] == name[n]))) {
      ++n, ++m;
    } else if (m < mask.size() && mask[m] == '*') {
      starM = m++;
      starN = n;
    } else if (starM != S::npos) {
      m = starM + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

bool GlobFolded(std::string_view name, std::string_view mask) {
  // Pure ASCII skips the UTF-16 conversion and compares upper-cased bytes.
  if (IsAscii(name) && IsAscii(mask)) {
    return Glob(rtl::UpperCase(name), rtl::UpperCase(mask));
  }
  return Glob(Folded(name), Folded(mask));
}

}  // namespace

bool MatchesMask(std::string_view name, std::string_view mask) {
  if (mask.find('/') != std::string_view::npos) return false;
  if (GlobFolded(name, mask)) return true;
  // The platform lets a final ".*" match a name without extension too.
  if (mask.size() >= 2 && mask.substr(mask.size() - 2) == ".*") {
    return name.find('.') == std::string_view::npos &&
           GlobFolded(name, mask.substr(0, mask.size() - 2));
  }
  return false;
}

std::vector<DirEntry> ListDirectory(const std::string& dir) {
  std::vector<DirEntry> entries;
  // An empty dir lists the current folder; an unreadable folder gives an empty list.
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return entries;
  const int dfd = dirfd(d);
  while (const dirent* e = readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    DirEntry entry;
    entry.name = name;
    entry.hidden = name.front() == '.';
    if (e->d_type == DT_DIR) {
      entry.isDir = true;
    } else if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
      struct stat st;
      // fstatat with flag 0 follows a link, so a link to a folder counts as a folder. A broken
      // link counts as a file, and isLink is never set here.
      entry.isDir = fstatat(dfd, e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
    }
    entries.push_back(std::move(entry));
  }
  closedir(d);
  SortDirEntries(entries);
  return entries;
}

// Ties between names equal when upper-cased fall back to raw byte order, so the result does not
// depend on readdir order.
void SortDirEntries(std::vector<DirEntry>& entries) {
  // Sort by the upper-cased name; keys are computed once.
  std::vector<std::pair<std::string, size_t>> keys;
  keys.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    keys.emplace_back(rtl::AnsiUpperCase(entries[i].name), i);
  }
  std::sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return entries[a.second].name < entries[b.second].name;
  });
  std::vector<DirEntry> sorted;
  sorted.reserve(entries.size());
  for (const auto& k : keys) sorted.push_back(std::move(entries[k.second]));
  entries = std::move(sorted);
}

}  // namespace platform
