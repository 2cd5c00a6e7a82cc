#include "langsmith/key_order.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace langsmith {
namespace {

struct Item {
  std::uint64_t word;  // eight key bytes at the current depth
  std::size_t index;   // position in the input
};

// Eight bytes of `s` from `from` on as a big-endian number, zero padded, so
// that comparing numbers compares the bytes.
std::uint64_t word_at(std::string_view s, std::size_t from) {
  std::uint64_t w = 0;
  if (from <= s.size() && s.size() - from >= 8) {
    std::memcpy(&w, s.data() + from, 8);
    if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
    return w;
  }
  // A short tail byte by byte (a memcpy of variable length is a call).
  for (std::size_t i = from, shift = 56; i < s.size(); ++i, shift -= 8) {
    w |= std::uint64_t{static_cast<unsigned char>(s[i])} << shift;
  }
  return w;
}

// Sorts by word; items arrive in input order and equal words keep it.
void sort_words(Item* items, std::size_t n) {
  std::stable_sort(items, items + n, [](const Item& a, const Item& b) { return a.word < b.word; });
}

}  // namespace

std::vector<std::size_t> byte_order(std::span<const std::string_view> keys) {
  const std::size_t n = keys.size();
  std::vector<Item> items(n);
  for (std::size_t i = 0; i < n; ++i) items[i] = Item{0, i};

  // Runs of items whose keys agree on all bytes before `depth`.
  struct Run {
    std::size_t first;
    std::size_t count;
    std::size_t depth;
  };
  std::vector<Run> work;
  if (n > 1) work.push_back(Run{0, n, 0});
  while (!work.empty()) {
    const Run run = work.back();
    work.pop_back();
    Item* const it = items.data() + run.first;
    for (std::size_t k = 0; k < run.count; ++k) it[k].word = word_at(keys[it[k].index], run.depth);
    sort_words(it, run.count);
    const std::size_t limit = run.depth + 8;
    for (std::size_t i = 0; i < run.count;) {
      std::size_t j = i + 1;
      while (j < run.count && it[j].word == it[i].word) ++j;
      if (j - i > 1) {
        // Keys that end within these eight bytes are prefixes of the others
        // (zero padding equals only zero bytes): they come first, shorter
        // before longer. The rest are told apart by their following bytes.
        Item* const tie = it + i;
        const std::size_t m = j - i;
        auto ends = [&](const Item& x) { return keys[x.index].size() <= limit; };
        const auto enders = static_cast<std::size_t>(std::count_if(tie, tie + m, ends));
        if (enders > 0) {
          std::stable_partition(tie, tie + m, ends);
          std::sort(tie, tie + enders, [&](const Item& a, const Item& b) {
            const std::size_t sa = keys[a.index].size();
            const std::size_t sb = keys[b.index].size();
            return sa != sb ? sa < sb : a.index < b.index;
          });
        }
        if (m - enders > 1) work.push_back(Run{run.first + i + enders, m - enders, limit});
      }
      i = j;
    }
  }
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = items[i].index;
  return order;
}

}  // namespace langsmith

namespace langsmith {
namespace {

// Sets smaller than this are sorted directly; remembering them gains little.
constexpr std::size_t kRememberAtLeast = 64;

std::uint64_t hash_key(std::string_view s) {
  // Eight bytes at a time, multiply and rotate (as in FxHash), then a final
  // mix so that the low bits used for the table depend on every byte.
  constexpr std::uint64_t kMul = 0x517cc1b727220a95ULL;
  std::uint64_t h = s.size();
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    h = (((h << 5) | (h >> 59)) ^ w) * kMul;
  }
  if (i < s.size()) {
    // The last eight bytes (overlapping the words above), or the bytes
    // one by one when the key is shorter.
    std::uint64_t w = 0;
    if (s.size() >= 8) {
      std::memcpy(&w, s.data() + s.size() - 8, 8);
    } else {
      for (; i < s.size(); ++i) w = (w << 8) | static_cast<unsigned char>(s[i]);
    }
    h = (((h << 5) | (h >> 59)) ^ w) * kMul;
  }
  h ^= h >> 32;
  h *= 0x9E3779B97F4A7C15ULL;
  h ^= h >> 29;
  return h;
}

}  // namespace

const KeyOrderCache::Slot* KeyOrderCache::find(std::string_view key, std::uint64_t hash) const {
  const std::size_t mask = table_.size() - 1;
  for (std::size_t s = static_cast<std::size_t>(hash) & mask;; s = (s + 1) & mask) {
    const Slot& slot = table_[s];
    if (!slot.used) return nullptr;
    if (slot.hash == hash && same_key({bytes_.data() + slot.offset, slot.size}, key)) {
      return &slot;
    }
  }
}

bool KeyOrderCache::order_by_rank(std::span<const std::string_view> keys,
                                  std::vector<std::size_t>& out) {
  if (table_.empty()) return false;
  ranks_.resize(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const Slot* slot = find(keys[i], hash_key(keys[i]));
    if (slot == nullptr) return false;
    ranks_[i] = slot->rank;
  }
  // Counting sort on the ranks; stable, so equal keys keep their order.
  counts_.assign(distinct_ + std::size_t{1}, 0);
  for (const std::uint32_t r : ranks_) ++counts_[r + std::size_t{1}];
  for (std::size_t r = 1; r < counts_.size(); ++r) counts_[r] += counts_[r - 1];
  out.resize(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) out[counts_[ranks_[i]]++] = i;
  return true;
}

void KeyOrderCache::remember(std::span<const std::string_view> keys,
                             const std::vector<std::size_t>& order) {
  std::size_t total = 0;
  for (const auto key : keys) total += key.size();
  bytes_.clear();
  bytes_.reserve(total);
  std::size_t size = 16;
  while (size < keys.size() * 2) size *= 2;
  table_.assign(size, Slot{});
  distinct_ = 0;
  const std::size_t mask = size - 1;
  for (std::size_t i = 0; i < order.size(); ++i) {
    const std::string_view key = keys[order[i]];
    if (i > 0 && key == keys[order[i - 1]]) continue;
    const std::uint64_t hash = hash_key(key);
    std::size_t s = static_cast<std::size_t>(hash) & mask;
    while (table_[s].used) s = (s + 1) & mask;
    table_[s] = Slot{bytes_.size(), key.size(), hash, distinct_++, true};
    bytes_.append(key);
  }
}

std::vector<std::size_t> KeyOrderCache::order(std::span<const std::string_view> keys) {
  std::vector<std::size_t> out;
  if (keys.size() >= kRememberAtLeast && keys.size() < UINT32_MAX) {
    if (order_by_rank(keys, out)) {
      misses_ = 0;
      return out;
    }
    out = byte_order(keys);
    // When sets keep changing, remembering each costs more than it saves:
    // after the first miss, remember only at the 2nd, 4th, 8th... in a row.
    ++misses_;
    if ((misses_ & (misses_ - 1)) == 0) remember(keys, out);
    return out;
  }
  return byte_order(keys);
}

}  // namespace langsmith
