#include "service/evaluation.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <type_traits>

#include "json/escape.hpp"
#include "json/key_order.hpp"
#include "json/number.hpp"
#include "json/reader.hpp"

namespace service {

// ---- FeedbackStats ---------------------------------------------------------

FeedbackStats::FeedbackStats(
    std::initializer_list<std::pair<std::string_view, FeedbackStat>> entries) {
  for (const auto& [key, stat] : entries) append(key, stat);
  sort_entries();
}

void FeedbackStats::append(std::string_view key, FeedbackStat stat) {
  slots_.push_back(Slot{keys_.size(), key.size(), stat});
  keys_.append(key);
}

void FeedbackStats::sort_entries(json::KeyOrderCache* cache) {
  // Decoded maps often arrive in order already, without repeated keys.
  bool ordered = true;
  for (std::size_t i = 1; i < slots_.size() && ordered; ++i) {
    ordered = key_of(slots_[i - 1]) < key_of(slots_[i]);
  }
  if (!ordered) {
    std::vector<std::string_view> keys(slots_.size());
    for (std::size_t i = 0; i < slots_.size(); ++i) keys[i] = key_of(slots_[i]);
    // Equal keys stay in append order, so the last of them ends its run.
    const std::vector<std::size_t> order = cache ? cache->order(keys) : json::byte_order(keys);
    std::vector<Slot> sorted;
    sorted.reserve(order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (i + 1 < order.size() && json::same_key(keys[order[i]], keys[order[i + 1]])) continue;
      sorted.push_back(slots_[order[i]]);
    }
    slots_ = std::move(sorted);
  }
  // Decoding grows both buffers by doubling; give the slack back.
  slots_.shrink_to_fit();
  keys_.shrink_to_fit();
}

void FeedbackStats::insert_or_assign(std::string_view key, FeedbackStat stat) {
  auto it = std::lower_bound(slots_.begin(), slots_.end(), key,
                             [this](const Slot& s, std::string_view k) { return key_of(s) < k; });
  if (it != slots_.end() && key_of(*it) == key) {
    it->stat = stat;
    return;
  }
  const Slot slot{keys_.size(), key.size(), stat};
  keys_.append(key);
  slots_.insert(it, slot);
}

const FeedbackStat* FeedbackStats::find(std::string_view key) const {
  auto it = std::lower_bound(slots_.begin(), slots_.end(), key,
                             [this](const Slot& s, std::string_view k) { return key_of(s) < k; });
  if (it != slots_.end() && key_of(*it) == key) return &it->stat;
  return nullptr;
}

bool FeedbackStats::operator==(const FeedbackStats& other) const {
  if (slots_.size() != other.slots_.size()) return false;
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    if (key_of(slots_[i]) != other.key_of(other.slots_[i]) ||
        !(slots_[i].stat == other.slots_[i].stat)) {
      return false;
    }
  }
  return true;
}

// ---- Decoding ----------------------------------------------------------------

namespace {

enum class Field {
  ID,
  Name,
  ReferenceDatasetID,
  TenantID,
  TestRunNumber,
  TotalCost,
  TotalTokens,
  LatencyP50,
  LatencyP99,
  RunCount,
  FeedbackStats,
  None,
};

// JSON keys in field order.
constexpr std::array<std::string_view, 11> kKeys = {
    "id",
    "name",
    "reference_dataset_id",
    "tenant_id",
    "test_run_number",
    "total_cost",
    "total_tokens",
    "latency_p50",
    "latency_p99",
    "run_count",
    "feedback_stats",
};

// Exact match first, else the first key equal under case folding.
template <std::size_t N>
std::size_t match_key(const std::array<std::string_view, N>& keys, std::string_view key) {
  for (std::size_t i = 0; i < N; ++i) {
    if (keys[i] == key) return i;
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (json::fold_equal(key, keys[i])) return i;
  }
  return N;
}

// match_key() for the two keys of a FeedbackStat, which every entry of a
// large map repeats: the exact spellings are told by their bytes alone.
std::size_t match_stat_key(std::string_view key) {
  static constexpr std::array<std::string_view, 2> kStatKeys = {"n", "avg"};
  if (key.size() == 1 && key[0] == 'n') return 0;
  if (key.size() == 3 && key[0] == 'a' && key[1] == 'v' && key[2] == 'g') return 1;
  return match_key(kStatKeys, key);
}

// Where a value stands, e.g. "Evaluation." + "" + "name"; spelled out only
// for the text of a mismatch.
struct Where {
  std::string_view prefix;
  std::string_view key;
  std::string_view field;
  std::string text(std::string_view type) const {
    std::string s;
    s.reserve(prefix.size() + key.size() + field.size() + type.size() + 9);
    s.append(prefix).append(key).append(field).append(" of type ").append(type);
    return s;
  }
};

Where field(std::string_view name) { return {"Evaluation.", {}, name}; }

// Records a mismatch (unless one is recorded already) and skips the value.
void mismatch(json::Reader& r, const Where& where, std::string_view type) {
  if (r.has_mismatch()) {
    r.skip_value();
    return;
  }
  r.skip_mismatch(where.text(type));
}

// `Keep` false only checks the value: a string is read but not kept.
template <bool Keep>
void read_text(json::Reader& r, std::string& out, const Where& where) {
  switch (r.peek()) {
    case json::Kind::String:
      if constexpr (Keep) {
        out.assign(r.read_string());
      } else {
        r.read_string();
      }
      break;
    case json::Kind::Null:
      r.read_null();
      break;
    case json::Kind::None:
      break;
    default:
      mismatch(r, where, "string");
      break;
  }
}

// A number field: the value when the number fits `T`, a mismatch naming
// `type` otherwise; null leaves the field as it is.
// Whether a literal surely lies within the double range without
// converting it: one without an exponent needs over 308 digits to leave it.
bool surely_finite(const json::NumberParts& number) {
  return number.exact || (number.literal.size() < 300 &&
                          number.literal.find_first_of("eE") == std::string_view::npos);
}

template <class T, bool Keep = true>
void read_number(json::Reader& r, T& out, const Where& where, const char* type) {
  switch (r.peek()) {
    case json::Kind::Number: {
      const json::NumberParts number = r.read_number_parts();
      if (r.failed()) return;
      if constexpr (!Keep && std::is_same_v<T, double>) {
        // Only checked: a value that fits needs no conversion.
        if (surely_finite(number)) break;
      }
      std::optional<T> v;
      if constexpr (std::is_same_v<T, std::int32_t>) {
        v = json::to_int32(number);
      } else {
        v = json::to_double(number);
      }
      if (v) {
        out = *v;
      } else if (!r.has_mismatch()) {
        r.number_mismatch(number.literal, where.text(type));
      }
      break;
    }
    case json::Kind::Null:
      r.read_null();
      break;
    case json::Kind::None:
      break;
    default:
      mismatch(r, where, type);
      break;
  }
}

template <bool Keep = true>
void read_int(json::Reader& r, std::int32_t& out, const Where& where) {
  read_number<std::int32_t, Keep>(r, out, where, "int32");
}

template <bool Keep = true>
void read_float(json::Reader& r, double& out, const Where& where) {
  read_number<double, Keep>(r, out, where, "float64");
}

}  // namespace

// Fills FeedbackStats in place while the reader walks the map.
struct FeedbackStatsDecoding {
  template <bool Keep = true>
  static void read_entry(json::Reader& r, FeedbackStat& stat, std::string_view key) {
    constexpr std::string_view kPrefix = "Evaluation.feedback_stats.";
    switch (r.peek()) {
      case json::Kind::Object:
        break;
      case json::Kind::Null:
        r.read_null();
        return;
      case json::Kind::None:
        return;
      default:
        mismatch(r, Where{kPrefix, key, {}}, "FeedbackStat");
        return;
    }
    if (!r.begin_object()) return;
    do {
      switch (match_stat_key(r.key())) {
        case 0:
          read_int<Keep>(r, stat.N, Where{kPrefix, key, ".n"});
          break;
        case 1:
          read_float<Keep>(r, stat.Avg, Where{kPrefix, key, ".avg"});
          break;
        default:
          r.skip_value();
          break;
      }
    } while (r.next_member());
  }

  // What the previous map of the answer took while it was read: sessions
  // usually carry maps of one size, so a new map reserves as much up front
  // instead of doubling its way there (and shrinking back afterwards).
  struct Shape {
    std::size_t entries = 0;
    std::size_t key_bytes = 0;
  };

  static void read_map(json::Reader& r, std::optional<FeedbackStats>& stats, const Shape& shape) {
    switch (r.peek()) {
      case json::Kind::Object:
        break;
      case json::Kind::Null:
        r.read_null();
        stats.reset();
        return;
      case json::Kind::None:
        return;
      default:
        mismatch(r, field("feedback_stats"), "map of FeedbackStat");
        return;
    }
    // A second object under the key adds to the map decoded so far.
    if (!stats) {
      stats.emplace();
      stats->slots_.reserve(shape.entries);
      stats->keys_.reserve(shape.key_bytes);
    }
    if (!r.begin_object()) return;
    do {
      stats->append(r.key(), FeedbackStat{});
      FeedbackStat stat;
      read_entry(r, stat, stats->key_of(stats->slots_.back()));
      stats->slots_.back().stat = stat;
    } while (r.next_member());
  }

  // Reads a map as read_map() does, with the same mismatches, keeping
  // nothing; `key` holds each entry's key while its value is read.
  static void check_map(json::Reader& r, std::string& key) {
    switch (r.peek()) {
      case json::Kind::Object:
        break;
      case json::Kind::Null:
        r.read_null();
        return;
      case json::Kind::None:
        return;
      default:
        mismatch(r, field("feedback_stats"), "map of FeedbackStat");
        return;
    }
    if (!r.begin_object()) return;
    FeedbackStat stat;
    do {
      key.assign(r.key());
      read_entry<false>(r, stat, key);
    } while (r.next_member());
  }

  static void finish(FeedbackStats& stats, json::KeyOrderCache& cache, Shape& shape) {
    shape = Shape{stats.slots_.size(), stats.keys_.size()};
    stats.sort_entries(&cache);
  }
};

namespace {

// What decoding one answer keeps from session to session.
struct AnswerState {
  json::KeyOrderCache order;
  FeedbackStatsDecoding::Shape shape;
  std::string key;  // scratch for sessions that are only checked
};

// Reads one session into `e`; with `Keep` false the session is only
// checked (the same syntax errors and mismatches), and `e` is scratch
// whose text fields and feedback stats stay untouched.
template <bool Keep>
void read_session(json::Reader& r, Evaluation& e, AnswerState& state) {
  switch (r.peek()) {
    case json::Kind::Object:
      break;
    case json::Kind::Null:
      r.read_null();
      return;
    case json::Kind::None:
      return;
    default:
      mismatch(r, Where{{}, {}, "value"}, "Evaluation");
      return;
  }
  if (r.begin_object()) {
    do {
      switch (static_cast<Field>(match_key(kKeys, r.key()))) {
        case Field::ID:
          read_text<Keep>(r, e.ID, field("id"));
          break;
        case Field::Name:
          read_text<Keep>(r, e.Name, field("name"));
          break;
        case Field::ReferenceDatasetID:
          read_text<Keep>(r, e.ReferenceDatasetID, field("reference_dataset_id"));
          break;
        case Field::TenantID:
          read_text<Keep>(r, e.TenantID, field("tenant_id"));
          break;
        case Field::TestRunNumber:
          read_int<Keep>(r, e.TestRunNumber, field("test_run_number"));
          break;
        case Field::TotalCost:
          read_float<Keep>(r, e.TotalCost, field("total_cost"));
          break;
        case Field::TotalTokens:
          read_int<Keep>(r, e.TotalTokens, field("total_tokens"));
          break;
        case Field::LatencyP50:
          read_float<Keep>(r, e.LatencyP50, field("latency_p50"));
          break;
        case Field::LatencyP99:
          read_float<Keep>(r, e.LatencyP99, field("latency_p99"));
          break;
        case Field::RunCount:
          read_int<Keep>(r, e.RunCount, field("run_count"));
          break;
        case Field::FeedbackStats:
          if constexpr (Keep) {
            FeedbackStatsDecoding::read_map(r, e.FeedbackStats, state.shape);
          } else {
            FeedbackStatsDecoding::check_map(r, state.key);
          }
          break;
        case Field::None:
          r.skip_value();
          break;
      }
    } while (r.next_member());
  }
  if constexpr (Keep) {
    if (e.FeedbackStats) FeedbackStatsDecoding::finish(*e.FeedbackStats, state.order, state.shape);
  }
}

}  // namespace

util::Result<std::vector<Evaluation>> decodeEvaluations(std::string_view json_text) {
  json::Reader r(json_text);
  AnswerState state;
  std::vector<Evaluation> sessions;
  switch (r.peek()) {
    case json::Kind::Array:
      if (r.begin_array()) {
        do {
          read_session<true>(r, sessions.emplace_back(), state);
        } while (r.next_element());
      }
      break;
    case json::Kind::Null:
      r.read_null();
      break;
    case json::Kind::None:
      break;
    default:
      mismatch(r, Where{{}, {}, "value"}, "list of Evaluation");
      break;
  }
  r.finish();
  if (auto status = r.status(); !status) return util::fail(status.error());
  return sessions;
}

util::Result<FirstEvaluation> decodeFirstEvaluation(std::string_view json_text) {
  json::Reader r(json_text);
  AnswerState state;
  FirstEvaluation out;
  switch (r.peek()) {
    case json::Kind::Array:
      if (r.begin_array()) {
        read_session<true>(r, out.first, state);
        out.count = 1;
        Evaluation scratch;
        while (r.next_element()) {
          read_session<false>(r, scratch, state);
          ++out.count;
        }
      }
      break;
    case json::Kind::Null:
      r.read_null();
      break;
    case json::Kind::None:
      break;
    default:
      mismatch(r, Where{{}, {}, "value"}, "list of Evaluation");
      break;
  }
  r.finish();
  if (auto status = r.status(); !status) return util::fail(status.error());
  return out;
}

// ---- Writing -----------------------------------------------------------------

util::Result<std::string> convertEvalToJSON(Evaluation evaluation) {
  const Evaluation& e = evaluation;
  std::string out;
  std::size_t estimate =
      256 + e.ID.size() + e.Name.size() + e.ReferenceDatasetID.size() + e.TenantID.size();
  if (e.FeedbackStats) {
    for (const auto& entry : *e.FeedbackStats) estimate += entry.key.size() + 48;
  }
  out.reserve(estimate);

  auto text = [&](std::string_view key, const std::string& value) {
    out += key;
    json::append_quoted(out, value);
  };
  auto number = [&](std::string_view key, double value) -> util::Status {
    out += key;
    return json::append_double(out, value);
  };
  auto integer = [&](std::string_view key, std::int32_t value) {
    out += key;
    json::append_int(out, value);
  };

  text("{\"id\":", e.ID);
  text(",\"name\":", e.Name);
  text(",\"reference_dataset_id\":", e.ReferenceDatasetID);
  text(",\"tenant_id\":", e.TenantID);
  integer(",\"test_run_number\":", e.TestRunNumber);
  if (auto s = number(",\"total_cost\":", e.TotalCost); !s) return util::fail(s.error());
  integer(",\"total_tokens\":", e.TotalTokens);
  if (auto s = number(",\"latency_p50\":", e.LatencyP50); !s) return util::fail(s.error());
  if (auto s = number(",\"latency_p99\":", e.LatencyP99); !s) return util::fail(s.error());
  integer(",\"run_count\":", e.RunCount);
  out += ",\"feedback_stats\":";
  if (!e.FeedbackStats) {
    out += "null";
  } else {
    out.push_back('{');
    bool first = true;
    for (const auto& [key, stat] : *e.FeedbackStats) {
      if (!first) out.push_back(',');
      first = false;
      json::append_quoted(out, key);
      integer(":{\"n\":", stat.N);
      if (auto s = number(",\"avg\":", stat.Avg); !s) return util::fail(s.error());
      out.push_back('}');
    }
    out.push_back('}');
  }
  out.push_back('}');
  return out;
}

}  // namespace service
