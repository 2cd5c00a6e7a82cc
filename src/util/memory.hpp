#pragma once

#include <cstddef>

namespace util {

// Asks the system to back the whole pages of [data, data + size) with huge
// pages where it can (Linux transparent huge pages in "madvise" mode), so
// that filling a large buffer takes a few hundred page faults instead of
// tens of thousands. Only a hint: failures are ignored.
void advise_huge_pages(void* data, std::size_t size);

}  // namespace util
