#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "stats/paired.hpp"

namespace langsmith {

// Which of the two compared experiments a run belongs to.
enum class Side : std::uint8_t { run = 0, baseline = 1 };

// A figure that each example has in an experiment: a feedback key's
// average, or for categorical feedback the share of one label (0 to 1).
struct Measure {
  std::string key;
  std::optional<std::string> label;  // nothing: the key's average

  bool operator==(const Measure&) const = default;
};

// The examples of a dataset as two experiments ran them, added one example
// at a time, each with its runs: per example and measure, the mean over an
// experiment's runs (repetitions averaged). A run with an error counts
// apart, and its feedback is left out.
class ExampleScores {
  // Texts to indices, looked up by a view without a copy.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>{}(text);
    }
  };
  using TextIndex = std::unordered_map<std::string, std::uint32_t, TextHash, std::equal_to<>>;

 public:
  struct Example {
    std::string id;
    std::string name;                // empty when it has none
    std::uint32_t runs[2] = {0, 0};  // by Side
    std::uint32_t errored[2] = {0, 0};
  };

  // One measure over the examples that both experiments scored, in the
  // order the examples came.
  struct Paired {
    Measure measure;
    std::vector<std::uint32_t> examples;  // indices into examples()
    std::vector<stats::Pair> pairs;       // aligned with `examples`
  };

  // An example and its runs, member by member as the answer gives them (in
  // any order): begin_example(), then its id, name and runs, each run
  // begin_run(), its feedback and end_run(), and end_example() once the
  // example is complete. An id seen before adds nothing, so that an answer
  // that lists an example twice does not count it twice.
  void begin_example();
  void set_id(std::string_view id);
  void set_name(std::string_view name);
  void begin_run();
  // The run's feedback under `key`, then its numeric average and its
  // labels' counts (categorical feedback), as they come.
  void begin_feedback(std::string_view key);
  void set_average(double avg);
  void add_label(std::string_view label, double count);
  // The run belongs to this run's experiment, the baseline's, or both (when
  // they are one); with an error, its feedback is left out.
  void end_run(bool in_run, bool in_baseline, bool errored);
  void end_example();

  const std::vector<Example>& examples() const { return examples_; }
  std::vector<Example> take_examples() && { return std::move(examples_); }
  // Examples with runs in this run's experiment only, in the baseline's only.
  std::size_t new_examples() const;
  std::size_t dropped_examples() const;
  std::size_t errored_runs(Side side) const;

  // Every measure that both experiments scored on at least one example, in
  // the byte order of the keys, each key's average before its labels (in
  // their byte order).
  std::vector<Paired> paired() const;

 private:
  struct Key {
    std::string name;
    TextIndex labels;  // label -> index into labels_
  };
  struct Label {
    std::uint32_t key;
    std::string name;
  };
  // One experiment's value of a measure on one example.
  struct Score {
    std::uint32_t example;
    Side side;
    double value;
  };
  // What the current example's runs of one experiment gave one key.
  struct Tally {
    std::uint32_t key;
    Side side;
    double sum = 0;                                             // of the numeric averages
    std::uint32_t numeric = 0;                                  // runs with a numeric average
    std::uint32_t categorical = 0;                              // runs with label counts
    std::vector<std::pair<std::uint32_t, double>> shares = {};  // label -> sum of its shares
  };
  // A label's counts in the current run, before they are made shares.
  struct Count {
    std::uint32_t label;
    double count;
  };

  // One feedback entry of the current run.
  struct Entry {
    std::uint32_t key;
    std::optional<double> avg;
    std::size_t first_count;  // its labels' counts: counts_[first_count..]
  };

  std::uint32_t key_index(std::string_view key);
  std::uint32_t label_index(std::uint32_t key, std::string_view label);
  Tally& tally(std::uint32_t key, Side side);

  std::vector<Example> examples_;
  TextIndex example_ids_;
  std::vector<Key> keys_;
  TextIndex key_ids_;
  std::vector<Label> labels_;

  std::vector<std::vector<Score>> averages_;  // by key
  std::vector<std::vector<Score>> shares_;    // by label
  // Per key, the examples and sides whose runs gave it label counts: a
  // label missing there has the share 0.
  std::vector<std::vector<std::pair<std::uint32_t, Side>>> categorical_;

  // The current example and run.
  Example example_;
  std::vector<Entry> entries_;
  std::vector<Count> counts_;
  std::vector<Tally> tallies_;
  std::vector<std::int32_t> tally_of_;  // key * 2 + side -> index into tallies_, or -1
};

}  // namespace langsmith
