#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace json {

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

}  // namespace json
