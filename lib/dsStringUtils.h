#pragma once
// dsStringUtils: multi-pattern replacement in one pass, substring search from
// an offset, and the index of an element in a delimited list. Texts are
// UTF-8; positions and offsets count UTF-16 code units, as the platform does.

#include <string>
#include <string_view>
#include <vector>

namespace ds {

// S with every occurrence of an old pattern, found in one left-to-right pass,
// replaced by the new pattern of the same index (removed when NewPatterns has
// no such entry). At each place the first pattern in array order that matches
// wins; replacements are never scanned again. IgnoreCase folds ASCII letters
// only. Empty old patterns are skipped.
std::string ReplaceAll(std::string_view S, const std::vector<std::string>& OldPatterns,
                       const std::vector<std::string>& NewPatterns, bool IgnoreCase);

// The 1-based position in S of the first SubStr that starts after the first
// Offset characters of S; 0 when none, when SubStr is empty or when Offset is
// at or past the end of S.
int PosFrom(std::string_view SubStr, std::string_view S, int Offset);

// The 0-based index of Item as a whole element of List (elements separated by
// Delimiter), compared without regard to case; -1 when it is not one.
int DelimitedItemIndex(std::string_view List, char32_t Delimiter, std::string_view Item);

}  // namespace ds
