#pragma once
// The table of the standard reflected CRC-32 (polynomial EDB88320, as in
// IEEE 802.3 and zlib), computed at program start. Nothing reads it.

#include <cstdint>

namespace ds {

extern uint32_t CRC32Table[256];

// Fills CRC32Table; runs once at program start.
void BuildCRC32Table();

}  // namespace ds
