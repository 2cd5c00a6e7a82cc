/*
 * Gathers feedback scores example by example and pairs each example's mean on the run side with
 * its mean on the baseline side. The calls nest: begin_example(), then for each run begin_run(),
 * its feedback and end_run(), and last end_example(). A run's feedback is buffered, folded into
 * tallies per key and side, then stored as means under the example's index. These indices only
 * grow, so the stored lists stay ordered by example, which paired() relies on to join them in one
 * pass.
 */
#include "langsmith/example_scores.hpp"

#include <algorithm>
#include <numeric>
#include <utility>

namespace langsmith {
namespace {

// The result indexes two-element arrays and picks tally slots, so the enumerators must stay 0 and
// 1.
constexpr std::size_t side_index(Side side) { return static_cast<std::size_t>(side); }

}  // namespace

// A new key also extends averages_ and categorical_, which share its index, and gets two tally
// slots, one per side: key 3 owns slots 6 and 7. The value -1 marks a slot without a tally.
std::uint32_t ExampleScores::key_index(std::string_view key) {
  if (const auto it = key_ids_.find(key); it != key_ids_.end()) return it->second;
  const auto index = static_cast<std::uint32_t>(keys_.size());
  keys_.push_back({std::string(key), {}});
  key_ids_.emplace(std::string(key), index);
  averages_.emplace_back();
  categorical_.emplace_back();
  tally_of_.resize(keys_.size() * 2, -1);
  return index;
}

// Labels are numbered across all keys but looked up within one, so the same text under two keys
// gets two indices and separate shares.
std::uint32_t ExampleScores::label_index(std::uint32_t key, std::string_view label) {
  TextIndex& labels = keys_[key].labels;
  if (const auto it = labels.find(label); it != labels.end()) return it->second;
  const auto index = static_cast<std::uint32_t>(labels_.size());
  labels_.push_back({key, std::string(label)});
  labels.emplace(std::string(label), index);
  shares_.emplace_back();
  return index;
}

// Creates the tally on first use within an example. The reference holds only until the next call,
// which may grow tallies_ and move its elements.
ExampleScores::Tally& ExampleScores::tally(std::uint32_t key, Side side) {
  std::int32_t& slot = tally_of_[key * 2 + side_index(side)];
  if (slot < 0) {
    slot = static_cast<std::int32_t>(tallies_.size());
    tallies_.push_back({.key = key, .side = side});
  }
  return tallies_[static_cast<std::size_t>(slot)];
}

void ExampleScores::begin_example() {
  example_ = Example{};
  // Resets just the slots in use, not those of every known key; this needs the tallies, so it
  // comes before they are cleared.
  for (const Tally& t : tallies_) tally_of_[t.key * 2 + side_index(t.side)] = -1;
  tallies_.clear();
}

void ExampleScores::set_id(std::string_view id) { example_.id = id; }
void ExampleScores::set_name(std::string_view name) { example_.name = name; }

void ExampleScores::begin_run() {
  entries_.clear();
  counts_.clear();
}

void ExampleScores::begin_feedback(std::string_view key) {
  // Records where this entry's labels start in counts_; they run up to the next entry's start. If
  // the first key has two labels, the entries start at 0 and 2.
  entries_.push_back({key_index(key), std::nullopt, counts_.size()});
}

void ExampleScores::set_average(double avg) {
  if (!entries_.empty()) entries_.back().avg = avg;
}

void ExampleScores::add_label(std::string_view label, double count) {
  if (entries_.empty()) return;
  counts_.push_back({label_index(entries_.back().key, label), count});
}

// Adds the buffered run to each side it belongs to, possibly both. An errored run is counted but
// gives no scores.
void ExampleScores::end_run(bool in_run, bool in_baseline, bool errored) {
  for (const Side side : {Side::run, Side::baseline}) {
    if (!(side == Side::run ? in_run : in_baseline)) continue;
    ++example_.runs[side_index(side)];
    if (errored) {
      ++example_.errored[side_index(side)];
      continue;
    }
    for (std::size_t e = 0; e < entries_.size(); ++e) {
      const Entry& entry = entries_[e];
      const std::size_t end =
          e + 1 < entries_.size() ? entries_[e + 1].first_count : counts_.size();
      double total = 0;
      for (std::size_t c = entry.first_count; c < end; ++c) total += counts_[c].count;
      // Leaves before tally() is called, so an entry with neither an average nor a positive label
      // total creates no tally.
      if (!entry.avg && !(total > 0)) continue;
      Tally& t = tally(entry.key, side);
      if (entry.avg) {
        t.sum += *entry.avg;
        ++t.numeric;
      }
      if (!(total > 0)) continue;
      ++t.categorical;
      for (std::size_t c = entry.first_count; c < end; ++c) {
        // Shares give every run's entry equal weight however many labels it counted: counts of 3
        // and 1 become 0.75 and 0.25. A label repeated within the entry adds up.
        const double share = counts_[c].count / total;
        auto it = std::find_if(t.shares.begin(), t.shares.end(),
                               [&](const auto& s) { return s.first == counts_[c].label; });
        if (it == t.shares.end()) {
          t.shares.emplace_back(counts_[c].label, share);
        } else {
          it->second += share;
        }
      }
    }
  }
  entries_.clear();
  counts_.clear();
}

void ExampleScores::end_example() {
  // Of examples with the same id the first stays; a later one is ignored along with its runs and
  // scores.
  if (example_ids_.contains(example_.id)) return;
  const auto index = static_cast<std::uint32_t>(examples_.size());
  example_ids_.emplace(example_.id, index);
  for (const Tally& t : tallies_) {
    if (t.numeric > 0) averages_[t.key].push_back({index, t.side, t.sum / t.numeric});
    if (t.categorical == 0) continue;
    categorical_[t.key].emplace_back(index, t.side);
    for (const auto& [label, sum] : t.shares) {
      // Divides by all the tallied entries with labels, not just those naming this one: if one run
      // says only "yes" and another only "no", each label gets 0.5.
      shares_[label].push_back({index, t.side, sum / t.categorical});
    }
  }
  examples_.push_back(std::move(example_));
  // Only the example is reset here; the tallies last until begin_example(), which must therefore
  // precede the next example's runs.
  example_ = Example{};
}

// Errored runs count as runs here, so an example whose baseline runs all failed is not new.
std::size_t ExampleScores::new_examples() const {
  return static_cast<std::size_t>(std::count_if(examples_.begin(), examples_.end(), [](auto& e) {
    return e.runs[side_index(Side::run)] > 0 && e.runs[side_index(Side::baseline)] == 0;
  }));
}

std::size_t ExampleScores::dropped_examples() const {
  return static_cast<std::size_t>(std::count_if(examples_.begin(), examples_.end(), [](auto& e) {
    return e.runs[side_index(Side::run)] == 0 && e.runs[side_index(Side::baseline)] > 0;
  }));
}

std::size_t ExampleScores::errored_runs(Side side) const {
  std::size_t n = 0;
  for (const Example& e : examples_) n += e.errored[side_index(side)];
  return n;
}

std::vector<ExampleScores::Paired> ExampleScores::paired() const {
  std::vector<std::uint32_t> key_order(keys_.size());
  // Sorts indices rather than keys_ itself, as the lists beside it are addressed by the same
  // positions.
  std::iota(key_order.begin(), key_order.end(), 0u);
  std::sort(key_order.begin(), key_order.end(),
            [&](std::uint32_t a, std::uint32_t b) { return keys_[a].name < keys_[b].name; });

  std::vector<Paired> out;
  const auto add = [&out](Paired paired) {
    // A measure without a single pair is dropped, so no result has an empty list.
    if (!paired.pairs.empty()) out.push_back(std::move(paired));
  };
  for (const std::uint32_t key : key_order) {
    // The average: the scores of one example stand together, as they were
    // added together.
    Paired average{{keys_[key].name, std::nullopt}, {}, {}};
    const std::vector<Score>& scores = averages_[key];
    for (std::size_t i = 0; i < scores.size();) {
      std::optional<double> sides[2];
      const std::uint32_t example = scores[i].example;
      for (; i < scores.size() && scores[i].example == example; ++i) {
        sides[side_index(scores[i].side)] = scores[i].value;
      }
      // An example scored on one side only gives no pair.
      if (!sides[0] || !sides[1]) continue;
      average.examples.push_back(example);
      average.pairs.push_back({*sides[0], *sides[1]});
    }
    add(std::move(average));

    // Each label: over the examples whose runs gave the key label counts in
    // both experiments, a label they did not name counting 0.
    std::vector<std::pair<std::string_view, std::uint32_t>> labels;
    for (const auto& [name, index] : keys_[key].labels) labels.emplace_back(name, index);
    std::sort(labels.begin(), labels.end());
    const auto& categorical = categorical_[key];
    for (const auto& [name, label] : labels) {
      Paired share{{keys_[key].name, std::string(name)}, {}, {}};
      const std::vector<Score>& values = shares_[label];
      // Moves forward only, beside `i`, as both lists are in example order. Values may be missing
      // where `categorical` has an example, and then stay 0: a share of 0.5 in the run and none in
      // the baseline gives the pair 0.5 and 0.
      std::size_t v = 0;
      for (std::size_t i = 0; i < categorical.size();) {
        bool present[2] = {false, false};
        double value[2] = {0, 0};
        const std::uint32_t example = categorical[i].first;
        for (; i < categorical.size() && categorical[i].first == example; ++i) {
          present[side_index(categorical[i].second)] = true;
        }
        while (v < values.size() && values[v].example < example) ++v;
        for (; v < values.size() && values[v].example == example; ++v) {
          value[side_index(values[v].side)] = values[v].value;
        }
        if (!present[0] || !present[1]) continue;
        share.examples.push_back(example);
        share.pairs.push_back({value[0], value[1]});
      }
      add(std::move(share));
    }
  }
  return out;
}

}  // namespace langsmith
