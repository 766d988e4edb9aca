#include "service/TransferFiles.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/files/FileSearch.h"
#include "platform/rtl/OsError.h"
#include "platform/files/Paths.h"
#include "platform/rtl/Rtl.h"
#include "platform/files/TextFile.h"
#include "service/FileVersion.h"
#include "service/ServerLog.h"

namespace {

std::string Reason(int err) { return platform::SysErrorMessage(platform::WinErrorFromErrno(err)); }

}  // namespace

const json::TJsonValue& RequiredPair(const json::TJsonValue& request, std::string_view name) {
  const json::TJsonValue* v = request.Get(name);
  if (!v) throw rtl::Exception("The request has no \"" + std::string(name) + "\"");
  return *v;
}

void RaiseOpenError(const std::string& path, int err) {
  throw platform::EFOpenError("Cannot open file \"" + path + "\". " + Reason(err));
}

void RaiseCreateError(const std::string& path, int err) {
  throw platform::EFCreateError("Cannot create file \"" + path + "\". " + Reason(err));
}

const std::string& CheckName(const std::string& value, std::string_view pair,
                             std::string_view what) {
  if (!platform::IsValidName(value))
    throw rtl::Exception("Invalid " + std::string(pair) + " \"" + Echo(value) +
                         "\": it must be one " + std::string(what) + " name");
  return value;
}

int32_t WholeNumber(const std::string& text, std::string_view pair) {
  int32_t value = 0;
  if (!rtl::TryStrToInt(text, value) || value < 0)
    throw rtl::Exception("Invalid " + std::string(pair) + " \"" + Echo(text) +
                         "\": it must be a whole number of 0 or more");
  return value;
}

std::string RowFolder(const std::string& value, std::string_view column) {
  if (value.empty()) throw rtl::Exception(std::string(column) + " is not set for this terminal");
  // A relative path would name a folder below whatever the current folder is.
  if (value[0] != platform::PathDelim)
    throw rtl::Exception(std::string(column) + " \"" + value + "\" is not a full folder path");
  return platform::IncludeTrailingPathDelimiter(value);
}

namespace {

// A folder's entries in the folder's own order.
struct TListing {
  std::vector<platform::DirEntry> entries;
  size_t Bytes() const {
    size_t bytes = HeapBytes(entries);
    for (const auto& e : entries) bytes += HeapBytes(e.name);
    return bytes;
  }
};

// Listings kept per folder version: a folder's identity changes with every
// entry added, removed or renamed in it.
TVersionCache<TListing>& KeptListings() {
  static TVersionCache<TListing> listings(4u << 20);
  return listings;
}

// The entries of folder p, none when it cannot be read: kept for the
// folder's version, or read now (and kept once the version is settled).
std::shared_ptr<const TListing> ListingOf(const platform::TSafePath& p) {
  static const auto kNone = std::make_shared<const TListing>();
  // A folder version kept already takes one look at which folder the name
  // leads to now; what is found through it is still opened beneath.
  struct stat st;
  if (platform::StatBeneath(p, &st) == 0 && S_ISDIR(st.st_mode)) {
    if (auto kept = KeptListings().Find(IdentityOf(st))) return kept;
  }
  const Fd fd(platform::OpenBeneath(p, O_RDONLY | O_DIRECTORY));
  if (fd.get() < 0) return kNone;
  const auto before = IdentityOf(fd.get());
  if (before) {
    if (auto kept = KeptListings().Find(*before)) return kept;
  }
  auto listing = std::make_shared<TListing>();
  const TFileTime start = CoarseNow();
  const bool whole = platform::ReadFolderFd(fd.get(), listing->entries);
  if (whole && before && IdentityOf(fd.get()) == before && VersionSettled(fd.get(), *before, start))
    KeptListings().Keep(*before, listing);
  return listing;
}

}  // namespace

platform::TSafePath SubFolder(const platform::TSafePath& parent, std::string_view name) {
  const platform::TSafePath exact = parent / name;
  // One listing answers when it holds the exact name as a folder, or not at
  // all; an exact link or an unreadable parent is looked up by name.
  auto listing = ListingOf(parent);
  const auto same = std::find_if(listing->entries.begin(), listing->entries.end(),
                                 [&](const platform::DirEntry& e) { return e.name == name; });
  if (same != listing->entries.end() && same->isDir && !same->isLink) return exact;
  if (listing->entries.empty() || same != listing->entries.end()) {
    if (platform::FolderBeneath(exact)) return exact;
    listing = ListingOf(parent);
  }
  // Of the folders and links named so in any case, the first as a sorted
  // listing orders them decides.
  const platform::DirEntry* first = nullptr;
  for (const platform::DirEntry& e : listing->entries) {
    if (!(e.isLink || e.isDir) || !rtl::SameText(e.name, name)) continue;
    if (first) {
      std::vector<platform::DirEntry> two{*first, e};
      platform::SortDirEntries(two);
      if (two.front().name == first->name) continue;
    }
    first = &e;
  }
  if (!first) return exact;
  if (first->isLink) platform::RaiseLinkRefused(parent / first->name);
  return parent / first->name;
}

std::string Base64DecodeLenient(std::string_view text) {
  auto value = [](unsigned char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  out.reserve(text.size() / 4 * 3 + 3);
  uint32_t bits = 0;
  int count = 0;
  for (char ch : text) {
    const int v = value(static_cast<unsigned char>(ch));
    if (v < 0) continue;
    bits = (bits << 6) | static_cast<uint32_t>(v);
    if (++count == 4) {
      out += static_cast<char>((bits >> 16) & 0xFF);
      out += static_cast<char>((bits >> 8) & 0xFF);
      out += static_cast<char>(bits & 0xFF);
      bits = 0;
      count = 0;
    }
  }
  // A final group of two or three characters holds one or two bytes; a lone
  // character holds none.
  if (count == 2) {
    out += static_cast<char>((bits >> 4) & 0xFF);
  } else if (count == 3) {
    out += static_cast<char>((bits >> 10) & 0xFF);
    out += static_cast<char>((bits >> 2) & 0xFF);
  }
  return out;
}
