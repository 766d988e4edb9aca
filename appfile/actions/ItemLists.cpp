// Lists and replacements shared by the data actions.
#include "appfile/actions/ItemLists.h"

#include "platform/rtl/Rtl.h"

namespace appfile {

void AppendEntry(std::string& list, std::string_view entry, char sep) {
  if (!list.empty()) list += sep;
  list += entry;
}

void ForEachGroup(const TStrings& entries, size_t n,
                  const std::function<void(const TStrings& entries, size_t first)>& each) {
  // The bound first + n <= size drops an incomplete tail: 7 entries in groups of 3 give calls at 0
  // and 3 only.
  for (size_t first = 0; first + n <= entries.size(); first += n) each(entries, first);
}

void ReadShowDialog(bool& showDialog, const TStrings& items) {
  static constexpr std::string_view code = "$0166";
  const std::string* item = FindItem(code, items);
  // An item that is only the code, with no value after it, leaves showDialog as it was.
  if (item && item->size() > code.size()) showDialog = AsBoolean(code, items);
}

void RenameExact(std::string& value, std::string_view oldName, std::string_view newName) {
  if (value == oldName) value = newName;
}

void ReplaceEvery(std::string& s, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  size_t pos = s.find(from);
  // With no match the function returns before any copy is built.
  if (pos == std::string::npos) return;
  std::string out;
  out.reserve(s.size());
  size_t done = 0;
  // Searching resumes after the replaced text: "aa" to "a" in "aaaa" gives "aa", not "a".
  for (; pos != std::string::npos; pos = s.find(from, done)) {
    out.append(s, done, pos - done);
    out += to;
    done = pos + from.size();
  }
  out.append(s, done, std::string::npos);
  s = std::move(out);
}

void ReplaceFirst(std::string& s, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  size_t pos = s.find(from);
  if (pos != std::string::npos) s.replace(pos, from.size(), to);
}

bool ContainsIgnoringCase(std::string_view text, std::string_view s) {
  // Both sides are upper-cased, and an empty s matches any text.
  return rtl::AnsiUpperCase(text).find(rtl::AnsiUpperCase(s)) != std::string::npos;
}

}  // namespace appfile
