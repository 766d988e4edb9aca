#pragma once
// The red, green and blue of the original platform's system colours. There
// is no desktop theme here: the values are the platform's classic defaults,
// fixed on every machine.

#include "platform/component/ComponentColors.h"

namespace rtl {

// A system colour (top byte set, its number in the low byte) as its plain
// colour; any other value unchanged. An unknown system colour number gives
// black.
TColor ColorToRGB(TColor color);

}  // namespace rtl
