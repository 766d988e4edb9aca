#pragma once
// Routines every class of the app model (and the service) shares: delimited
// fields, the terminal's colour numbers, column letters, and the rules by
// which references follow a renamed action or column. Stateless; any thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/component/ComponentColors.h"

namespace appfile {

enum TAlignment : uint8_t { taLeftJustify, taRightJustify, taCenter };

// The index-th field (0-based) of text split at delimiter; empty when there
// is no such field (a negative index included). Nothing is trimmed or quoted.
std::string GetDelimitedField(std::string_view text, char delimiter, int index);
// 0 for the empty text, else 1 plus the delimiters among all characters but
// the last ("a;b;" counts 2).
int CountDelimitedFields(std::string_view text, char delimiter);

// The colour as the terminal's ARGB number: system colours resolved, alpha
// 255 on top, then red, green, blue; read as a signed 32-bit number.
int32_t ColorToARGB(rtl::TColor color);
// The inverse: red and blue exchanged, the top byte dropped.
rtl::TColor SwapRedBlue(int32_t value);

// 0 left, 1 right, 2 centre; anything else gives fallback.
TAlignment IntToAlignment(int n, TAlignment fallback);
// "1" for true, "0" for false.
const char* BoolTo01(bool b);

// True when reference equals name or begins with name followed by ".".
bool NameMatches(std::string_view name, std::string_view reference);

// Spreadsheet letters of a 0-based column index: "A" .. "Z", "AA" .. "ZZ",
// then "AAA" and on, letters only at any index; "AS" and "BY" are written
// "A_S" and "B_Y".
std::string ColumnLetters(int index);

// The reference renaming rule: a value equal to oldName becomes newName;
// then a value beginning with oldName and "." gets newName in place of that
// beginning. With eitherStep, a value changed by the first step is not
// offered to the second. Returns True when the value changed.
bool RenameReference(std::string& value, std::string_view oldName, std::string_view newName,
                     bool eitherStep = false);

// The prefixes of one column rename (the table name, then the names of the
// search actions on that table), in order, indexed by their text so that a
// value is compared only with the prefixes it begins with. Read-only once
// built; any thread.
class TColumnPrefixes {
 public:
  // Implicit: a plain list serves wherever prefixes are asked for.
  TColumnPrefixes(std::vector<std::string> prefixes);  // NOLINT(google-explicit-constructor)
  const std::vector<std::string>& List() const { return FList; }
  // The first position, from `from` on, of a prefix that value begins with,
  // followed by "."; List().size() when there is none.
  size_t Next(std::string_view value, size_t from) const;

 private:
  std::vector<std::string> FList;
  std::unordered_map<std::string, std::vector<size_t>> FPositions;  // ascending, per text
};

// The column renaming rule over the given prefixes: for each prefix p in
// order, a value that is the reference p "." oldName (alone, or followed by
// "." and more) names newName instead; the rest of the value stays. A value
// that only contains such a text ("p.oldNameX", "q.p.oldName") is left
// alone. Returns True when the value changed.
bool RenameColumnReference(std::string& value, const TColumnPrefixes& prefixes,
                           std::string_view oldName, std::string_view newName);

}  // namespace appfile
