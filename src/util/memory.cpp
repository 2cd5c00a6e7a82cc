/*
 * Shrinks a buffer's range inward to 2 MiB boundaries and passes what is left to madvise, so
 * memory outside the buffer is not touched.
 */
#include "util/memory.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace util {

void advise_huge_pages(void* data, std::size_t size) {
#if defined(MADV_HUGEPAGE)
  // Smaller buffers gain nothing worth a system call.
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  if (size < 2 * kHuge) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  // A 5 MiB buffer starting at 3 MiB gives the range 4 MiB to 8 MiB.
  const std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t last = (begin + size) & ~(kHuge - 1);
  if (last > first) {
    ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  }
#else
  (void)data;
  (void)size;
#endif
}

}  // namespace util
