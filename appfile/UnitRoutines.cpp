// Shared routines of the app model.
#include "appfile/UnitRoutines.h"

#include <algorithm>

#include "platform/component/SystemColors.h"

namespace appfile {

// Counts delimiters in n; field index ends at the index-th one and the last field runs to the end,
// so for "a;b;" index 2 is the empty tail and index 3 is empty as missing.
std::string GetDelimitedField(std::string_view text, char delimiter, int index) {
  if (index < 0) return {};
  int n = 0;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != delimiter) continue;
    if (n == index) return std::string(text.substr(start, i - start));
    ++n;
    start = i + 1;
  }
  return n == index ? std::string(text.substr(start)) : std::string();
}

int CountDelimitedFields(std::string_view text, char delimiter) {
  if (text.empty()) return 0;
  int n = 1;
  // Stopping before the last character keeps a trailing delimiter from adding a field, while any
  // earlier one adds one: ";;" counts 2.
  for (size_t i = 0; i + 1 < text.size(); ++i)
    if (text[i] == delimiter) ++n;
  return n;
}

int32_t ColorToARGB(rtl::TColor color) {
  // The low byte is taken as red and moved to bits 16 to 23, and the byte in bits 16 to 23 is
  // taken as blue and moved to the low byte: 0x0000FF becomes 0xFFFF0000, which is negative as
  // int32_t.
  auto rgb = static_cast<uint32_t>(rtl::ColorToRGB(color));
  uint32_t r = rgb & 0xFF, g = (rgb >> 8) & 0xFF, b = (rgb >> 16) & 0xFF;
  return static_cast<int32_t>(0xFF000000u | (r << 16) | (g << 8) | b);
}

rtl::TColor SwapRedBlue(int32_t value) {
  auto v = static_cast<uint32_t>(value);
  // Exchanges the low and third bytes and keeps the second: 0xFFFF0000 gives 0x0000FF.
  return static_cast<rtl::TColor>(((v >> 16) & 0xFF) | (v & 0xFF00) | ((v & 0xFF) << 16));
}

TAlignment IntToAlignment(int n, TAlignment fallback) {
  switch (n) {
    case 0:
      return taLeftJustify;
    case 1:
      return taRightJustify;
    case 2:
      return taCenter;
    default:
      return fallback;
  }
}

const char* BoolTo01(bool b) { return b ? "1" : "0"; }

bool NameMatches(std::string_view name, std::string_view reference) {
  if (reference == name) return true;
  // The "." check keeps a longer name from matching: name "Act" matches "Act.x" but not "Action".
  return reference.size() > name.size() && reference.substr(0, name.size()) == name &&
         reference[name.size()] == '.';
}

std::string ColumnLetters(int index) {
  // Bijective base 26: "Z" is followed by "AA", "ZZ" (701) by "AAA".
  std::string s;
  // A negative index counts as 0. Index 26 gives n = 27, which yields 'A' with n = 1 and then 'A'
  // again with n = 0, so "AA".
  for (unsigned n = static_cast<unsigned>(index < 0 ? 0 : index) + 1; n > 0; n = (n - 1) / 26)
    s.insert(s.begin(), static_cast<char>('A' + (n - 1) % 26));
  // Only a whole result equal to one of these texts is rewritten, so "AAS" keeps its letters.
  if (s == "AS") return "A_S";
  if (s == "BY") return "B_Y";
  return s;
}

bool RenameReference(std::string& value, std::string_view oldName, std::string_view newName,
                     bool eitherStep) {
  bool changed = false;
  // Without eitherStep both steps can apply in turn: renaming "A" to "A.B" turns "A" into "A.B",
  // and the second step then gives "A.B.B"; with eitherStep it stays "A.B".
  if (value == oldName) {
    value = newName;
    changed = true;
    if (eitherStep) return true;
  }
  if (value.size() > oldName.size() && value.compare(0, oldName.size(), oldName) == 0 &&
      value[oldName.size()] == '.') {
    value = std::string(newName) + value.substr(oldName.size());
    changed = true;
  }
  return changed;
}

TColumnPrefixes::TColumnPrefixes(std::vector<std::string> prefixes) : FList(std::move(prefixes)) {
  // Positions are pushed in ascending order, so every vector is sorted as Next's lower_bound
  // needs, and a prefix listed twice keeps both positions.
  for (size_t i = 0; i < FList.size(); ++i) FPositions[FList[i]].push_back(i);
}

size_t TColumnPrefixes::Next(std::string_view value, size_t from) const {
  size_t next = FList.size();
  // Each "." ends one candidate prefix, so only prefixes the value begins with are looked up. For
  // each one, lower_bound gives its first position at or after from, and the smallest wins: with
  // list {"T", "S"} and value "S.c", the result is 1.
  for (size_t dot = value.find('.'); dot != std::string_view::npos;
       dot = value.find('.', dot + 1)) {
    auto it = FPositions.find(std::string(value.substr(0, dot)));
    if (it == FPositions.end()) continue;
    auto pos = std::lower_bound(it->second.begin(), it->second.end(), from);
    if (pos != it->second.end() && *pos < next) next = *pos;
  }
  return next;
}

// Runs for every value of every action when a column is renamed: only the
// prefixes the value begins with are looked at, in their order, so a long
// list of prefixes costs nothing per value.
bool RenameColumnReference(std::string& value, const TColumnPrefixes& prefixes,
                           std::string_view oldName, std::string_view newName) {
  bool changed = false;
  const std::vector<std::string>& list = prefixes.List();
  // Next is asked again on the current value from the following position, so each position is
  // tried at most once and in list order, even after a replacement.
  for (size_t i = prefixes.Next(value, 0); i < list.size(); i = prefixes.Next(value, i + 1)) {
    const std::string& p = list[i];
    // Only a whole reference follows: p "." oldName, alone or before a ".".
    const size_t name = p.size() + 1;
    const size_t end = name + oldName.size();
    if (value.size() < end || value.compare(0, p.size(), p) != 0 || value[p.size()] != '.' ||
        value.compare(name, oldName.size(), oldName) != 0)
      continue;
    // A longer name that only starts with oldName is refused: with p "T" and oldName "c", "T.cx"
    // is skipped but "T.c.x" is not.
    if (end < value.size() && value[end] != '.') continue;
    if (oldName == newName) continue;
    // Only the name part is replaced, so "T.c.x" renamed to "col" becomes "T.col.x".
    value.replace(name, oldName.size(), newName);
    changed = true;
  }
  return changed;
}

}  // namespace appfile
