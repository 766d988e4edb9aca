#pragma once
// The symbol alphabet of the simple encoding: 64 distinct characters in an
// order of their own. No operation of the system encodes or decodes.

#include <string_view>

namespace ds {

extern const std::string_view SimpleEncodeAlphabet;

}  // namespace ds
