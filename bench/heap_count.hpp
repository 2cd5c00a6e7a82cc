#pragma once

#include <cstddef>

// Heap accounting for the benchmarks' memory counters: heap_count.cpp
// replaces the global operator new and delete of the program it is linked
// into and counts the bytes they hold. The benchmarks run on one thread.
namespace bench {

// The bytes allocated through operator new and not yet freed.
std::size_t heap_live();

// The most live at once since the last restart, which sets it to what is
// live now.
std::size_t heap_peak();
void restart_heap_peak();

}  // namespace bench
