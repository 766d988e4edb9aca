// dsIniUtils: ini file reads and writes and the in-memory ini text form.

#include "lib/dsIniUtils.h"

#include "lib/dsFileUtils.h"
#include "platform/rtl/Rtl.h"
#include "platform/files/Paths.h"
#include "platform/files/PrivateProfile.h"

namespace ds {

std::string IniReadString(const std::string& FileName, std::string_view Section,
                          std::string_view Key, std::string_view Default) {
  return platform::GetPrivateProfileString(FileName, Section, Key, Default);
}

int32_t IniReadInteger(const std::string& FileName, std::string_view Section, std::string_view Key,
                       int32_t Default) {
  return platform::GetPrivateProfileInt(FileName, Section, Key, Default);
}

bool IniReadBool(const std::string& FileName, std::string_view Section, std::string_view Key,
                 bool Default) {
  // The mask keeps only the low 8 bits, so a stored 256 reads as false and 257 as true. Default
  // goes in as 1 or 0, so a missing key gives back Default.
  return (IniReadInteger(FileName, Section, Key, Default ? 1 : 0) & 0xFF) != 0;
}

bool IniWriteString(const std::string& FileName, std::string_view Section, std::string_view Key,
                    std::string_view Value) {
  return platform::WritePrivateProfileString(FileName, Section, Key, Value);
}

bool IniWriteInteger(const std::string& FileName, std::string_view Section, std::string_view Key,
                     int32_t Value) {
  return IniWriteString(FileName, Section, Key, rtl::IntToStr(Value));
}

bool IniWriteBool(const std::string& FileName, std::string_view Section, std::string_view Key,
                  bool Value) {
  return IniWriteString(FileName, Section, Key, Value ? "1" : "0");
}

std::string GetIniFileName(const std::string& SubDir) {
  const std::string program = platform::ExtractFileName(platform::ProgramFileName());
  return CommonAppDataDir(SubDir) + platform::ChangeFileExt(program, ".ini");
}

void MemIniSetText(std::string_view Text, TMemIniFile& Ini) {
  // Clearing first makes Text replace the content instead of adding to it.
  Ini.Clear();
  // Stays null until the first header, so entry lines before any "[name]" are dropped.
  TMemIniFile::Section* section = nullptr;
  for (const auto& raw : rtl::SplitLines(Text)) {
    const std::string line = rtl::Trim(raw);
    if (line.empty() || line.front() == ';') continue;
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      // The brackets are removed and the name trimmed, so "[ Main ]" opens section "Main".
      section = &Ini.AddSection(rtl::Trim(std::string_view(line).substr(1, line.size() - 2)));
      continue;
    }
    if (section == nullptr) continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) {
      // hasValue false makes MemIniGetText write the bare line back without an "=".
      section->entries.push_back({line, "", false});
    } else {
      // The split is at the first "=" only, so "a = b=c" gives key "a" and value "b=c".
      section->entries.push_back({rtl::Trim(std::string_view(line).substr(0, eq)),
                                  rtl::Trim(std::string_view(line).substr(eq + 1)), true});
    }
  }
}

std::string MemIniGetText(const TMemIniFile& Ini) {
  std::string out;
  for (const auto& s : Ini.Sections()) {
    // Comment and empty lines were skipped on reading, so a round trip through MemIniSetText loses
    // them.
    out += "[" + s.name + "]\r\n";
    for (const auto& e : s.entries) {
      out += e.hasValue ? e.key + "=" + e.value : e.key;
      out += "\r\n";
    }
    // The empty line follows every section, the last one included.
    out += "\r\n";
  }
  return out;
}

}  // namespace ds
