#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.hpp"

namespace langsmith {

class KeyOrderCache;

// How many of a feedback key's values carried one label.
struct LabelCount {
  std::string label;
  std::int32_t count = 0;
  bool operator==(const LabelCount&) const = default;
};

// What the service reports of one feedback key.
struct FeedbackStat {
  std::int32_t N = 0;
  // The average score; nothing when the service reports none (feedback
  // given as labels has counts per label instead).
  std::optional<double> Avg = {};
  // The count of each label, in the labels' byte order, each label once;
  // empty for feedback given as scores.
  std::vector<LabelCount> Values = {};

  bool operator==(const FeedbackStat&) const = default;
};

// Feedback key -> stat, ordered by the keys' bytes, each key once.
// Stored flat (all keys in one buffer, the entries in one sorted array of
// small plain slots, the rare label counts beside them), as a session may
// carry thousands of feedback keys.
class FeedbackStats {
 public:
  struct Entry {
    std::string_view key;
    FeedbackStat stat;
  };

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Entry;
    using difference_type = std::ptrdiff_t;
    using reference = Entry;
    using pointer = void;

    const_iterator() = default;
    Entry operator*() const { return owner_->entry(index_); }
    const_iterator& operator++() {
      ++index_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator old = *this;
      ++index_;
      return old;
    }
    bool operator==(const const_iterator& other) const { return index_ == other.index_; }

   private:
    friend class FeedbackStats;
    const_iterator(const FeedbackStats* owner, std::size_t index) : owner_(owner), index_(index) {}
    const FeedbackStats* owner_ = nullptr;
    std::size_t index_ = 0;
  };
  using iterator = const_iterator;

  FeedbackStats() = default;
  // Entries in any order; a key given twice keeps its later stat.
  FeedbackStats(std::initializer_list<std::pair<std::string_view, FeedbackStat>> entries);

  // Sets the stat under `key`, replacing an earlier one.
  void insert_or_assign(std::string_view key, FeedbackStat stat);
  // The stat under `key`, or nothing.
  std::optional<FeedbackStat> find(std::string_view key) const;

  std::size_t size() const { return slots_.size(); }
  bool empty() const { return slots_.empty(); }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, slots_.size()}; }

  bool operator==(const FeedbackStats& other) const;

 private:
  friend struct FeedbackStatsDecoding;

  // One entry, plain data: its key's place in keys_ and its stat, the label
  // counts by their place in labels_ (0: none, else the index plus one).
  struct Slot {
    std::size_t offset = 0;
    double avg = 0;
    std::uint32_t size = 0;  // the key's (an answer holds at most 256 MiB)
    std::int32_t n = 0;
    std::uint32_t labels = 0;
    bool has_avg = false;
  };

  std::string_view key_of(const Slot& slot) const {
    return {keys_.data() + slot.offset, slot.size};
  }
  FeedbackStat stat_of(const Slot& slot) const;
  // Puts `stat` into `slot` (whose labels, if any, it replaces).
  void set_stat(Slot& slot, FeedbackStat&& stat);
  Entry entry(std::size_t i) const { return {key_of(slots_[i]), stat_of(slots_[i])}; }
  // Appends without keeping the order; sort_entries() restores it.
  void append(std::string_view key, FeedbackStat stat);
  // Sorts by key; of keys given more than once the last appended stays.
  // A cache (optional) speeds up sorting many maps with the same keys.
  void sort_entries(KeyOrderCache* cache = nullptr);

  std::string keys_;
  std::vector<Slot> slots_;
  std::vector<std::vector<LabelCount>> labels_;
};

// One experiment session as the LangSmith service reports it. A statistic
// the answer leaves out or sends as null is not reported: it holds nothing
// here (and is written as 0 in the record's text).
struct Evaluation {
  std::string ID;
  std::string Name;
  std::string ReferenceDatasetID;
  std::string TenantID;
  std::int32_t TestRunNumber = 0;
  std::optional<double> TotalCost;
  std::optional<std::int64_t> TotalTokens;
  std::optional<double> LatencyP50;
  std::optional<double> LatencyP99;
  std::optional<std::int32_t> RunCount;
  std::optional<langsmith::FeedbackStats> FeedbackStats;  // absent != empty

  bool operator==(const Evaluation&) const = default;
};

// Decodes a JSON array of session objects (top-level null gives an empty
// list) by the reader's decoding rules. Costs may also come as decimal
// texts ("0.0123"), read as the same digits unquoted; a feedback entry's
// "values" holds its label counts.
util::Result<std::vector<Evaluation>> decode_evaluations(std::string_view json_text);

// The first session of an answer and how many sessions it lists.
struct FirstEvaluation {
  Evaluation first;  // a zero record when `count` is 0
  std::size_t count = 0;
};

// Decodes the answer as decode_evaluations() does, with the same errors, but
// keeps only the first session: the later ones are checked and dropped, so
// memory stays within the text and one record however many sessions follow.
util::Result<FirstEvaluation> decode_first_evaluation(std::string_view json_text);

// Decodes the answer as decode_evaluations() does, with the same errors,
// handing each session to `visit` in the answer's order as soon as it is
// read, so that memory stays within the text and one record. Gives how many
// sessions the answer lists. When the decoding fails, the sessions handed
// over are not to be used (a mismatch is found only once the whole text has
// been read).
util::Result<std::size_t> decode_each_evaluation(std::string_view json_text,
                                                 const std::function<void(Evaluation&&)>& visit);

// The record's compact JSON text: the eleven keys in field order, a
// statistic not reported as 0, each feedback entry with its "n" and "avg"
// (no "values").
util::Result<std::string> convertEvalToJSON(Evaluation evaluation);

}  // namespace langsmith
