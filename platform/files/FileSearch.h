#pragma once
// Folder listing and wildcard matching in the manner of the platform's file
// search: "*" and "?" without regard to case, "*.*" matches every name; the
// listing is sorted by name ignoring case; hidden = a name starting with ".".

#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct DirEntry {
  std::string name;    // bare name
  bool isDir = false;  // a folder (following links)
  bool hidden = false;
  bool isLink = false;  // a symbolic link (set by listings that never follow links)
};

// Sorts entries by name ignoring case (ties by bytes).
void SortDirEntries(std::vector<DirEntry>& entries);

// True when name matches mask: "*" any run of characters, "?" one character,
// compared without regard to case; a mask ending in ".*" also matches the name
// without extension (so "*.*" matches every name). A mask with "/" matches nothing.
bool MatchesMask(std::string_view name, std::string_view mask);

// The entries of folder dir (without "." and ".."), sorted by name ignoring
// case (ties by bytes). Empty when the folder cannot be read.
std::vector<DirEntry> ListDirectory(const std::string& dir);

}  // namespace platform
