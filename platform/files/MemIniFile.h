#pragma once
// TMemIniFile: an ini file held in memory. Sections and entries keep their
// order; section and key names match without regard to case; the first match wins.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class TMemIniFile {
 public:
  // One line of a section: "key=value", or a line without "=" kept as it stands
  // (then hasValue is false and the line is in key).
  struct Entry {
    std::string key;
    std::string value;
    bool hasValue = true;
  };
  struct Section {
    std::string name;
    std::vector<Entry> entries;
  };

  // The value of key in section, or def when either is missing.
  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view def) const;
  // Sets key=value, adding the section (at the end) and the key (at the end of
  // its section) when missing.
  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  // The value as an integer (decimal, "$" or "0x" hex); def when missing or not a number.
  int32_t ReadInteger(std::string_view section, std::string_view key, int32_t def) const;
  void WriteInteger(std::string_view section, std::string_view key, int32_t value);
  // ReadInteger with def as 0 or 1, True when not 0.
  bool ReadBool(std::string_view section, std::string_view key, bool def) const;
  // Writes "1" or "0".
  void WriteBool(std::string_view section, std::string_view key, bool value);

  bool SectionExists(std::string_view section) const;
  bool ValueExists(std::string_view section, std::string_view key) const;
  // Removes the first section of that name with its entries.
  void EraseSection(std::string_view section);
  // Removes the first entry of that key from the section.
  void DeleteKey(std::string_view section, std::string_view key);
  // Section names in order.
  std::vector<std::string> ReadSections() const;
  // Keys of the section's entries in order (lines without "=" are left out).
  std::vector<std::string> ReadSection(std::string_view section) const;
  void Clear();

  // Appends a new section (even when one of that name exists); returns it.
  Section& AddSection(std::string_view name);
  const std::vector<Section>& Sections() const { return sections_; }

 private:
  Section* FindSection(std::string_view name);
  const Section* FindSection(std::string_view name) const;
  static const Entry* FindEntry(const Section& s, std::string_view key);

  std::vector<Section> sections_;
};

}  // namespace platform
