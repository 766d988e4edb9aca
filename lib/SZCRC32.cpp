// CRC-32 table built at program start.
#include "lib/SZCRC32.h"

namespace ds {

uint32_t CRC32Table[256];

void BuildCRC32Table() {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    CRC32Table[i] = c;
  }
}

namespace {
const bool kBuilt = (BuildCRC32Table(), true);
}  // namespace

}  // namespace ds
