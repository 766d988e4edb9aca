// The terminal text's item codec and list splitting.
#include "appfile/TerminalCodec.h"

#include "appfile/UnitRoutines.h"
#include "platform/component/Component.h"
#include "platform/rtl/Rtl.h"

namespace appfile {

namespace {

// The item is the code followed directly by the value, with no separator: prop "$0001" and value
// "abc" give "$0001abc".
std::string Coded(std::string_view prop, std::string_view value) {
  std::string s;
  s.reserve(prop.size() + value.size());
  s.append(prop);
  s.append(value);
  return s;
}

// The value of the code's item, or nullptr.
const char* ValueOf(std::string_view prop, const TStrings& props, std::string_view& value) {
  // The first item starting with the code wins, so a later duplicate is never read.
  const std::string* item = FindItem(prop, props);
  if (!item) return nullptr;
  // The value is a view into the item, valid only while props is unchanged. The item's data
  // pointer is returned just as a non-null "found" marker.
  value = std::string_view(*item).substr(prop.size());
  return item->data();
}

}  // namespace

std::string WriteBool(std::string_view prop, bool value) { return Coded(prop, value ? "1" : "0"); }

std::string WriteInteger(std::string_view prop, int32_t value) {
  return Coded(prop, rtl::IntToStr(value));
}

std::string WriteString(std::string_view prop, std::string_view value) {
  return Coded(prop, value);
}

std::string WriteColor(std::string_view prop, rtl::TColor value) {
  return Coded(prop, rtl::IntToStr(ColorToARGB(value)));
}

// The size check makes an item shorter than the code a non-match. An empty code matches the first
// item.
const std::string* FindItem(std::string_view prop, const TStrings& props) {
  for (const std::string& item : props)
    if (item.size() >= prop.size() && item.compare(0, prop.size(), prop) == 0) return &item;
  return nullptr;
}

bool AsBoolean(std::string_view prop, const TStrings& props) {
  std::string_view v;
  // Only the exact text "1" is true: "01", "true" or an empty value all give false.
  return ValueOf(prop, props, v) && v == "1";
}

int32_t AsInteger(std::string_view prop, const TStrings& props, int32_t defaultValue) {
  std::string_view v;
  if (!ValueOf(prop, props, v)) return defaultValue;
  // With default -1, StrToInt raises on a non-number. Any other default is returned instead, e.g.
  // value "x" with default 5 gives 5.
  if (defaultValue == -1) return rtl::StrToInt(v);
  int32_t n;
  return rtl::TryStrToInt(v, n) ? n : defaultValue;
}

int32_t AsEnum(std::string_view prop, const TStrings& props, int32_t count) {
  std::string_view v;
  if (!ValueOf(prop, props, v)) return 0;
  int32_t n = rtl::StrToInt(v);
  // With count 3, the value 3 gives 0. The value 255 gives 0 whatever count is.
  if (n < 0 || n == 255 || (count > 0 && n >= count)) return 0;
  return n;
}

rtl::TColor AsColor(std::string_view prop, const TStrings& props) {
  std::string_view v;
  if (!ValueOf(prop, props, v)) return 0;
  return SwapRedBlue(rtl::StrToInt(v));
}

std::string AsString(std::string_view prop, const TStrings& props) {
  std::string_view v;
  if (!ValueOf(prop, props, v)) return {};
  return std::string(v);
}

// Trace with ',' on a,"b""c", gives the items "a", b"c (the doubled quote kept once) and an empty
// last item. A quote that is never closed runs to the end of s.
TStrings GetList(std::string_view s, char token) {
  if (token == '\0') return rtl::SplitLines(s);
  TStrings out;
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    std::string item;
    if (s[i] == '"') {
      ++i;
      while (i < n) {
        if (s[i] == '"') {
          if (i + 1 < n && s[i + 1] == '"') {
            item += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        item += s[i++];
      }
    } else {
      size_t start = i;
      while (i < n && s[i] != token) ++i;
      item.assign(s.substr(start, i - start));
    }
    out.push_back(std::move(item));
    // Consuming a final token leaves i == n, which ends the loop. The empty item is pushed here,
    // so "a," yields two items.
    if (i < n && s[i] == token) {
      ++i;
      if (i == n) out.emplace_back();
    }
  }
  return out;
}

// When find returns npos, end - start still takes the rest of s. "a;;b;" gives "a", "", "b", "".
TStrings SplitAt(std::string_view s, char token) {
  TStrings out;
  if (s.empty()) return out;
  for (size_t start = 0;;) {
    const size_t end = s.find(token, start);
    out.emplace_back(s.substr(start, end - start));
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

// Any non-negative index past the end gives defaultValue and never raises.
std::string getListItem(const TStrings& sl, int item, std::string_view defaultValue) {
  if (item < 0) throw rtl::EListError("List index out of bounds (" + rtl::IntToStr(item) + ")");
  if (static_cast<size_t>(item) < sl.size()) return sl[static_cast<size_t>(item)];
  return std::string(defaultValue);
}

// Finish is tested before start, so a line equal to both ends the scan. A repeated start line
// while open is skipped, not copied.
TStrings GetSection(const TStrings& lines, std::string_view start, std::string_view finish) {
  TStrings out;
  bool open = false;
  for (const std::string& line : lines) {
    if (line == finish) break;
    if (line == start) {
      open = true;
      continue;
    }
    if (open) out.push_back(line);
  }
  return out;
}

// Turning "|" into line breaks reuses SplitLines' rules, so "a|b|" gives "a" and "b".
TStrings SplitItemLine(std::string_view line) {
  std::string text(line);
  for (char& c : text)
    if (c == '|') c = '\n';
  return rtl::SplitLines(text);
}

}  // namespace appfile
