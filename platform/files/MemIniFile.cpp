// TMemIniFile: ordered sections and entries with case-insensitive lookup.

#include "platform/files/MemIniFile.h"

#include "platform/rtl/Rtl.h"

namespace platform {

TMemIniFile::Section* TMemIniFile::FindSection(std::string_view name) {
  for (auto& s : sections_) {
    if (rtl::AnsiSameText(s.name, name)) return &s;
  }
  return nullptr;
}

const TMemIniFile::Section* TMemIniFile::FindSection(std::string_view name) const {
  return const_cast<TMemIniFile*>(this)->FindSection(name);
}

const TMemIniFile::Entry* TMemIniFile::FindEntry(const Section& s, std::string_view key) {
  for (const auto& e : s.entries) {
    if (e.hasValue && rtl::AnsiSameText(e.key, key)) return &e;
  }
  return nullptr;
}

std::string TMemIniFile::ReadString(std::string_view section, std::string_view key,
                                    std::string_view def) const {
  if (const Section* s = FindSection(section)) {
    if (const Entry* e = FindEntry(*s, key)) return e->value;
  }
  return std::string(def);
}

void TMemIniFile::WriteString(std::string_view section, std::string_view key,
                              std::string_view value) {
  Section* s = FindSection(section);
  if (s == nullptr) s = &AddSection(section);
  if (auto* e = const_cast<Entry*>(FindEntry(*s, key))) {
    e->value = value;
  } else {
    s->entries.push_back({std::string(key), std::string(value), true});
  }
}

int32_t TMemIniFile::ReadInteger(std::string_view section, std::string_view key,
                                 int32_t def) const {
  const std::string text = ReadString(section, key, "");
  return rtl::StrToIntDef(text, def);
}

void TMemIniFile::WriteInteger(std::string_view section, std::string_view key, int32_t value) {
  WriteString(section, key, rtl::IntToStr(value));
}

bool TMemIniFile::ReadBool(std::string_view section, std::string_view key, bool def) const {
  return ReadInteger(section, key, def ? 1 : 0) != 0;
}

void TMemIniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

bool TMemIniFile::SectionExists(std::string_view section) const {
  return FindSection(section) != nullptr;
}

bool TMemIniFile::ValueExists(std::string_view section, std::string_view key) const {
  const Section* s = FindSection(section);
  return s != nullptr && FindEntry(*s, key) != nullptr;
}

void TMemIniFile::EraseSection(std::string_view section) {
  for (auto it = sections_.begin(); it != sections_.end(); ++it) {
    if (rtl::AnsiSameText(it->name, section)) {
      sections_.erase(it);
      return;
    }
  }
}

void TMemIniFile::DeleteKey(std::string_view section, std::string_view key) {
  Section* s = FindSection(section);
  if (s == nullptr) return;
  for (auto it = s->entries.begin(); it != s->entries.end(); ++it) {
    if (it->hasValue && rtl::AnsiSameText(it->key, key)) {
      s->entries.erase(it);
      return;
    }
  }
}

std::vector<std::string> TMemIniFile::ReadSections() const {
  std::vector<std::string> names;
  names.reserve(sections_.size());
  for (const auto& s : sections_) names.push_back(s.name);
  return names;
}

std::vector<std::string> TMemIniFile::ReadSection(std::string_view section) const {
  std::vector<std::string> keys;
  if (const Section* s = FindSection(section)) {
    for (const auto& e : s->entries) {
      if (e.hasValue) keys.push_back(e.key);
    }
  }
  return keys;
}

void TMemIniFile::Clear() { sections_.clear(); }

TMemIniFile::Section& TMemIniFile::AddSection(std::string_view name) {
  sections_.push_back({std::string(name), {}});
  return sections_.back();
}

}  // namespace platform
