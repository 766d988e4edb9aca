#pragma once
// Bytes for the files of benchmark data folders.

#include <cstddef>
#include <cstdint>
#include <string>

namespace bench {

// Bytes of a given size that differ per file (images, labels).
inline std::string Filler(size_t size, int seed) {
  std::string s(size, '\0');
  uint32_t x = 2463534242u + static_cast<uint32_t>(seed);
  for (char& c : s) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

}  // namespace bench
