#pragma once
// The terminal text's item codec: one property value as one coded item
// ("$0001" followed by the value), finding and decoding an item among the
// items of a line, and the list and section splitting that writers and
// readers of the terminal text share. Everything here is stateless and may
// be called from any thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/component/ComponentColors.h"

namespace appfile {

// A text list: the items of one line, or the lines of a text.
using TStrings = std::vector<std::string>;

// --- writers: each returns the item text --------------------------------------
std::string WriteBool(std::string_view prop, bool value);        // "1" / "0"
std::string WriteInteger(std::string_view prop, int32_t value);  // signed decimal
std::string WriteString(std::string_view prop, std::string_view value);
std::string WriteColor(std::string_view prop, rtl::TColor value);  // ColorToARGB, decimal

// --- readers ------------------------------------------------------------------
// The item of a code is the first item whose first characters equal the code
// (case-sensitive, plain fields included); its value is the rest of it.
// Returns nullptr when no item has the code.
const std::string* FindItem(std::string_view prop, const TStrings& props);

// True exactly when the value is "1"; no item gives False.
bool AsBoolean(std::string_view prop, const TStrings& props);
// The value as a 32-bit integer; no item gives defaultValue. A value that is
// not a number gives defaultValue, except with defaultValue -1: then
// EConvertError "'%s' is not a valid integer value".
int32_t AsInteger(std::string_view prop, const TStrings& props, int32_t defaultValue);
// The value as an ordinal; no item, a negative value or 255 give 0. With
// count > 0 every value outside 0..count-1 gives 0 as well, so a stored
// enumeration never holds a value it does not have. A value that is not a
// number raises the conversion error.
int32_t AsEnum(std::string_view prop, const TStrings& props, int32_t count = 0);
// The value with red and blue exchanged and the top byte dropped; no item
// gives 0 (black); not a number raises the conversion error.
rtl::TColor AsColor(std::string_view prop, const TStrings& props);
// The value (possibly empty); no item gives the empty text.
std::string AsString(std::string_view prop, const TStrings& props);

// --- lists ----------------------------------------------------------------------
// s split at token, strictly: blanks are part of the items, an empty s gives
// no items, a token at the end gives a last empty item; an item that begins
// with a double quote is quoted (a doubled quote stands for one). With token
// '\0', s is split into lines at CR LF, CR or LF.
TStrings GetList(std::string_view s, char token);
// s split at token with no quote handling: a double quote is a character
// like any other. Otherwise as GetList: an empty s gives no items, a token
// at the end gives a last empty item.
TStrings SplitAt(std::string_view s, char token);
// sl[item] when item < size, else defaultValue; a negative item raises
// EListError "List index out of bounds (%d)".
std::string getListItem(const TStrings& sl, int item, std::string_view defaultValue);
// The lines between the first line equal to start and the next line equal
// to finish (compared whole, case-sensitively). A finish line before any
// start ends the scan; without a finish the section runs to the end.
TStrings GetSection(const TStrings& lines, std::string_view start, std::string_view finish);
// The items of an item line: split at every "|"; a "|" at the very end adds
// no empty item, and an empty line has no items.
TStrings SplitItemLine(std::string_view line);

}  // namespace appfile
