#pragma once
// dsIniUtils: reads and writes of ini (private-profile) files, the console's
// ini file name, and the in-memory ini file's text form. FileName is a full
// path; a missing file, section or key gives the caller's default. Never raises.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/files/MemIniFile.h"

namespace ds {

using platform::TMemIniFile;

// The key's value (trimmed, at most 4096 characters), or Default.
std::string IniReadString(const std::string& FileName, std::string_view Section,
                          std::string_view Key, std::string_view Default);
// The decimal number at the start of the value, or Default.
int32_t IniReadInteger(const std::string& FileName, std::string_view Section, std::string_view Key,
                       int32_t Default);
// IniReadInteger with Default as 0 or 1; True when the low 8 bits are not all 0.
bool IniReadBool(const std::string& FileName, std::string_view Section, std::string_view Key,
                 bool Default);

// Writes Key=Value into Section, creating the file, section or key as needed;
// True when written. (console)
bool IniWriteString(const std::string& FileName, std::string_view Section, std::string_view Key,
                    std::string_view Value);
bool IniWriteInteger(const std::string& FileName, std::string_view Section, std::string_view Key,
                     int32_t Value);
// Writes "1" or "0".
bool IniWriteBool(const std::string& FileName, std::string_view Section, std::string_view Key,
                  bool Value);

// CommonAppDataDir(SubDir) + the running program's file name with extension
// ".ini" ("Varnek4" -> "Varnek4.ini"). (console)
std::string GetIniFileName(const std::string& SubDir);

// Replaces the content of Ini by the sections and entries parsed from Text:
// lines trimmed; empty lines and ";" lines skipped; "[name]" opens a section;
// lines before the first section ignored; "k = v" becomes k=v (trimmed at the
// first "="); a line without "=" is kept as an entry of its own.
void MemIniSetText(std::string_view Text, TMemIniFile& Ini);
// For each section "[name]", its entries as key=value (or the bare line), then
// an empty line; every line ends with CR LF.
std::string MemIniGetText(const TMemIniFile& Ini);

}  // namespace ds
