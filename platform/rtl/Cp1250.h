#pragma once
// Windows-1250, the ANSI code page of the system's 8-bit texts (logs, table
// files, request bodies without a byte-order mark), by our own table.

#include <string>
#include <string_view>

namespace platform {

// Decodes CP1250 bytes to UTF-8. The five bytes the code page leaves
// undefined (0x81 0x83 0x88 0x90 0x98) become the C1 control of the same
// value, so every byte round-trips through Cp1250ToUtf8 / Utf8ToCp1250.
std::string Cp1250ToUtf8(std::string_view bytes);

// Encodes UTF-8 text as CP1250. A character with no CP1250 byte, and every
// byte of malformed UTF-8, becomes "?".
std::string Utf8ToCp1250(std::string_view text);

// The code point of one CP1250 byte.
char32_t Cp1250ToCodePoint(unsigned char byte);

}  // namespace platform
