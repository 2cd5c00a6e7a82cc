#include "heap_count.hpp"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// The benchmarks run on one thread, so the counters need no atomic
// read-modify-write: relaxed loads and stores keep them as cheap as plain
// variables.
std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};

void note_alloc(void* p) {
  if (p == nullptr) return;
  const std::size_t now = g_live.load(std::memory_order_relaxed) + malloc_usable_size(p);
  g_live.store(now, std::memory_order_relaxed);
  if (now > g_peak.load(std::memory_order_relaxed)) g_peak.store(now, std::memory_order_relaxed);
}

void note_free(void* p) {
  if (p == nullptr) return;
  g_live.store(g_live.load(std::memory_order_relaxed) - malloc_usable_size(p),
               std::memory_order_relaxed);
}

}  // namespace

namespace bench {

std::size_t heap_live() { return g_live.load(); }
std::size_t heap_peak() { return g_peak.load(); }
void restart_heap_peak() { g_peak.store(g_live.load()); }

}  // namespace bench

// (GCC cannot see that these replacements pair malloc with free, hence the
// pragma.)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  note_alloc(p);
  return p;
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept {
  note_free(p);
  std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }
