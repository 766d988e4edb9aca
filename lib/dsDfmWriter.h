#pragma once
// Writes components in the component text form: object blocks indented by
// two blanks per level, properties in declaration order (base class first)
// that are stored and differ from their defaults, lines ended by CR LF.

#include <string>

#include "platform/component/Component.h"

namespace ds {

// The text of Component and the children its class reports, every line
// followed by CR LF. Pure ASCII unless a name or identifier holds a
// non-ASCII character; then *needsBom is set (when given) and those names
// are written in UTF-8.
std::string WriteComponentText(const rtl::TComponent* Component, bool* needsBom = nullptr);

// Helpers of the value forms, shared with tests.
// A text value as quoted and "#" pieces, 64 characters to a line; `level`
// is the indentation level of the property line it belongs to.
void WriteTextValue(std::string& out, std::string_view utf8, int level);
// A floating-point value in fixed notation with 18 decimals, rounded to 16
// significant digits and padded with zeros ("0.100000000000000000").
std::string FloatToDfm(double v);

}  // namespace ds
