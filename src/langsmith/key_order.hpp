#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace langsmith {

// Whether two keys are equal. Inline and eight bytes at a time: for the
// short keys that are usual, cheaper than a call to memcmp.
inline bool same_key(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  if (n < 8) {
    for (std::size_t i = 0; i < n; ++i) {
      if (a[i] != b[i]) return false;
    }
    return true;
  }
  std::uint64_t x;
  std::uint64_t y;
  for (std::size_t i = 0; i + 8 <= n; i += 8) {
    std::memcpy(&x, a.data() + i, 8);
    std::memcpy(&y, b.data() + i, 8);
    if (x != y) return false;
  }
  // The last eight bytes, overlapping the words compared above.
  std::memcpy(&x, a.data() + n - 8, 8);
  std::memcpy(&y, b.data() + n - 8, 8);
  return x == y;
}

// The positions of `keys` in ascending order of their bytes; equal keys
// keep their relative order. Keys are compared eight bytes at a time, as
// numbers, which is much cheaper than comparing texts when many keys share
// long prefixes.
std::vector<std::size_t> byte_order(std::span<const std::string_view> keys);

// The same order for a sequence of key sets that often repeat (the sessions
// of one answer usually carry the same feedback keys): it remembers a large
// set it sorted, and a set made only of remembered keys is ordered by their
// remembered ranks, one hash lookup per key.
class KeyOrderCache {
 public:
  std::vector<std::size_t> order(std::span<const std::string_view> keys);

 private:
  struct Slot {
    std::size_t offset = 0;  // of the key in bytes_
    std::size_t size = 0;
    std::uint64_t hash = 0;
    std::uint32_t rank = 0;
    bool used = false;
  };
  bool order_by_rank(std::span<const std::string_view> keys, std::vector<std::size_t>& out);
  void remember(std::span<const std::string_view> keys, const std::vector<std::size_t>& order);
  const Slot* find(std::string_view key, std::uint64_t hash) const;

  std::string bytes_;
  std::vector<Slot> table_;  // open addressing; size a power of two
  std::uint32_t distinct_ = 0;
  std::uint64_t misses_ = 0;  // sets in a row that were not all remembered
  std::vector<std::uint32_t> ranks_;
  std::vector<std::size_t> counts_;
};

}  // namespace langsmith
