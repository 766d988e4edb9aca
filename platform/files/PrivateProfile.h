#pragma once
// Private-profile (ini) files with the platform's semantics: sections and keys
// match without regard to case, the first matching section and the first
// matching key in it win, values are trimmed (and lose one pair of enclosing
// quotes), lines before the first section and lines starting with ";" are not
// entries. Files are read as UTF-8 (with or without mark; UTF-16 with a mark),
// falling back to CP1250 when the bytes are not UTF-8; written as UTF-8
// without mark and CR LF line ends.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// Longest value a read returns, in UTF-16 units; longer values are cut.
constexpr size_t kProfileValueMax = 4096;

// The value of key in section; false when the file, section or key is missing.
bool GetPrivateProfileString(const std::string& fileName, std::string_view section,
                             std::string_view key, std::string& value);
// The value, or def when the file, section or key is missing.
std::string GetPrivateProfileString(const std::string& fileName, std::string_view section,
                                    std::string_view key, std::string_view def);
// The decimal number at the start of the value (optional sign, digits; 0 when
// there are none; taken modulo 2^32); def when the key is missing or its value empty.
int32_t GetPrivateProfileInt(const std::string& fileName, std::string_view section,
                             std::string_view key, int32_t def);

// While one lives on a thread, that thread's reads see each file as its first
// read in the scope found it: one look at the file for several reads, all of
// one version. Scopes nest; the outermost one decides. Must end on the
// thread it began on.
class TProfileReadScope {
 public:
  TProfileReadScope();
  ~TProfileReadScope();
  TProfileReadScope(const TProfileReadScope&) = delete;
  TProfileReadScope& operator=(const TProfileReadScope&) = delete;
};

// Sets key=value in section, editing the file in place: every other line is
// kept, the file, section or key is created as needed, and the file is
// replaced through a temporary file. Writers in one process are serialised.
// False when the file cannot be read or written, or when a name or the value
// would break the file's structure (line breaks, "]" in a section, "=" in a
// key, empty names).
bool WritePrivateProfileString(const std::string& fileName, std::string_view section,
                               std::string_view key, std::string_view value);

// Sets several keys of one section in one replacement of the file, so a
// reader sees either none or all of them; the same rules as above.
bool WritePrivateProfileStrings(const std::string& fileName, std::string_view section,
                                const std::vector<std::pair<std::string, std::string>>& entries);

// Why the calling thread's last WritePrivateProfileString failed: the file's
// path and the system's reason, as the platform's last error tells it; ""
// after a success.
std::string ProfileWriteError();

}  // namespace platform
