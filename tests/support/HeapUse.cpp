/*
 * THeapUse records Held() when it is built, and Grown subtracts that from a later Held(). Under
 * AddressSanitizer, hooks installed on first use add or subtract an estimated glibc block size
 * while this thread's counting flag is on. The constructor sets that flag and the destructor
 * clears it. Without the sanitizer, Held reads mallinfo2's process-wide totals.
 */
#include "tests/support/HeapUse.h"

#include <malloc.h>

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define STENDAR_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define STENDAR_ASAN 1
#endif
#endif

#ifdef STENDAR_ASAN
extern "C" {
size_t __sanitizer_get_allocated_size(const volatile void* p);
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                              void (*free_hook)(const volatile void*));
}
#endif

namespace testing_support {

namespace {

#ifdef STENDAR_ASAN
// glibc's block for n bytes asked.
int64_t GlibcBlock(size_t n) {
  // Adds the size word and rounds up to 16 (with an 8-byte size_t): n=20 gives 43, masked to 32;
  // n=40 gives 63, masked to 48; n=0 is raised to 32.
  const size_t block = (n + sizeof(size_t) + 15) & ~size_t{15};
  return static_cast<int64_t>(block < 32 ? 32 : block);
}

thread_local bool tCounting = false;
thread_local int64_t tHeld = 0;

void OnMalloc(const volatile void*, size_t size) {
  if (tCounting) tHeld += GlibcBlock(size);
}
void OnFree(const volatile void* p) {
  // The size asked for a freed block comes from the sanitizer, so the same estimate is subtracted
  // as was added. Blocks allocated before counting began are still subtracted when freed.
  if (tCounting && p) tHeld -= GlibcBlock(__sanitizer_get_allocated_size(p));
}

int64_t Held() {
  // The static installs the hooks once per process, on the first Held call.
  static const bool installed = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
  (void)installed;
  return tHeld;
}
#else
int64_t Held() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<int64_t>(info.uordblks + info.hblkhd);
}
#endif

}  // namespace

THeapUse::THeapUse() {
  start_ = Held();
#ifdef STENDAR_ASAN
  // Counting starts only after start_ is read, and tHeld is never reset.
  tCounting = true;
#endif
}

THeapUse::~THeapUse() {
#ifdef STENDAR_ASAN
  // All THeapUse objects on one thread share this flag, so the first one destroyed stops counting
  // for the rest.
  tCounting = false;
#endif
}

int64_t THeapUse::Grown() const { return Held() - start_; }

}  // namespace testing_support
