#pragma once
// What the heap holds for a test's allocations, as glibc's malloc lays its
// blocks out (a size word per block, 16-byte steps, 32 bytes at least), to
// compare with what a cache counts. Under AddressSanitizer, whose blocks are
// larger, it is worked out from the size asked of each block the calling
// thread allocates or frees; otherwise it is mallinfo2's count of the bytes
// in use (every thread's).

#include <cstdint>

namespace testing_support {

class THeapUse {
 public:
  THeapUse();
  ~THeapUse();
  THeapUse(const THeapUse&) = delete;
  THeapUse& operator=(const THeapUse&) = delete;

  // Bytes held now beyond those held when it began (negative when fewer).
  int64_t Grown() const;

 private:
  int64_t start_ = 0;
};

}  // namespace testing_support
