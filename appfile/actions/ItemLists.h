#pragma once
// Small pieces the data actions share: the lists they pack into one item
// value (fields, tags, switches joined by ";"), reading such a list back in
// groups, the "$0166" dialog flag, and the text replacements their renaming
// operations make. Stateless; any thread.

#include <functional>
#include <string>
#include <string_view>

#include "appfile/TerminalCodec.h"

namespace appfile {

// Appends entry to list, with sep before it unless list is empty.
void AppendEntry(std::string& list, std::string_view entry, char sep);

// Calls each(entries, first) for every complete group of n entries (a list
// split with GetList or SplitAt); an incomplete last group is left out.
void ForEachGroup(const TStrings& entries, size_t n,
                  const std::function<void(const TStrings& entries, size_t first)>& each);

// ShowDialog of a save, search or operation line: read from "$0166" only
// when the item is present with a value; otherwise it keeps its value.
void ReadShowDialog(bool& showDialog, const TStrings& items);

// A reference that follows a renaming only as a whole: value becomes
// newName when it equals oldName.
void RenameExact(std::string& value, std::string_view oldName, std::string_view newName);

// Every occurrence of from in s becomes to (exact, left to right, replaced
// text not scanned again). An empty from changes nothing.
void ReplaceEvery(std::string& s, std::string_view from, std::string_view to);
// The first occurrence only.
void ReplaceFirst(std::string& s, std::string_view from, std::string_view to);

// True when text contains s, ignoring case as the actions' Find does.
bool ContainsIgnoringCase(std::string_view text, std::string_view s);

}  // namespace appfile
