#include "langsmith/evaluation.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <type_traits>

#include "json/escape.hpp"
#include "json/key_fold.hpp"
#include "json/number.hpp"
#include "json/read_object.hpp"
#include "json/reader.hpp"
#include "langsmith/key_order.hpp"
#include "util/quote.hpp"

namespace langsmith {

// ---- FeedbackStats ---------------------------------------------------------

FeedbackStats::FeedbackStats(
    std::initializer_list<std::pair<std::string_view, FeedbackStat>> entries) {
  for (const auto& [key, stat] : entries) append(key, stat);
  sort_entries();
}

FeedbackStat FeedbackStats::stat_of(const Slot& slot) const {
  FeedbackStat stat;
  stat.N = slot.n;
  if (slot.has_avg) stat.Avg = slot.avg;
  if (slot.labels != 0) stat.Values = labels_[slot.labels - 1];
  return stat;
}

void FeedbackStats::set_stat(Slot& slot, FeedbackStat&& stat) {
  slot.n = stat.N;
  slot.has_avg = stat.Avg.has_value();
  slot.avg = stat.Avg.value_or(0);
  if (stat.Values.empty()) {
    slot.labels = 0;
  } else if (slot.labels != 0) {
    labels_[slot.labels - 1] = std::move(stat.Values);
  } else {
    labels_.push_back(std::move(stat.Values));
    slot.labels = static_cast<std::uint32_t>(labels_.size());
  }
}

void FeedbackStats::append(std::string_view key, FeedbackStat stat) {
  Slot& slot = slots_.emplace_back();
  slot.offset = keys_.size();
  slot.size = static_cast<std::uint32_t>(key.size());
  keys_.append(key);
  set_stat(slot, std::move(stat));
}

void FeedbackStats::sort_entries(KeyOrderCache* cache) {
  // Decoded maps often arrive in order already, without repeated keys.
  bool ordered = true;
  for (std::size_t i = 1; i < slots_.size() && ordered; ++i) {
    ordered = key_of(slots_[i - 1]) < key_of(slots_[i]);
  }
  if (!ordered) {
    std::vector<std::string_view> keys(slots_.size());
    for (std::size_t i = 0; i < slots_.size(); ++i) keys[i] = key_of(slots_[i]);
    // Equal keys stay in append order, so the last of them ends its run.
    const std::vector<std::size_t> order = cache ? cache->order(keys) : byte_order(keys);
    std::vector<Slot> sorted;
    sorted.reserve(order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (i + 1 < order.size() && same_key(keys[order[i]], keys[order[i + 1]])) continue;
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
    set_stat(*it, std::move(stat));
    return;
  }
  Slot slot;
  slot.offset = keys_.size();
  slot.size = static_cast<std::uint32_t>(key.size());
  keys_.append(key);
  set_stat(slot, std::move(stat));
  slots_.insert(it, slot);
}

std::optional<FeedbackStat> FeedbackStats::find(std::string_view key) const {
  auto it = std::lower_bound(slots_.begin(), slots_.end(), key,
                             [this](const Slot& s, std::string_view k) { return key_of(s) < k; });
  if (it != slots_.end() && key_of(*it) == key) return stat_of(*it);
  return std::nullopt;
}

bool FeedbackStats::operator==(const FeedbackStats& other) const {
  if (slots_.size() != other.slots_.size()) return false;
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    if (key_of(slots_[i]) != other.key_of(other.slots_[i]) ||
        !(stat_of(slots_[i]) == other.stat_of(other.slots_[i]))) {
      return false;
    }
  }
  return true;
}

// ---- Decoding ----------------------------------------------------------------

namespace {

// The kinds of value a record's field holds: a text, the test run's
// number, and the statistics (which may be missing), a cost also as a
// decimal text.
enum class FieldKind { text, int32, count32, count64, float64, cost, stats };

// One field of the record: its JSON key and its member. The decoder's
// dispatch, its mismatch texts and the writer go by this table.
struct FieldSpec {
  std::string_view key;
  FieldKind kind;
  std::string Evaluation::*text = nullptr;
  std::int32_t Evaluation::*int32 = nullptr;
  std::optional<std::int32_t> Evaluation::*count32 = nullptr;
  std::optional<std::int64_t> Evaluation::*count64 = nullptr;
  std::optional<double> Evaluation::*float64 = nullptr;  // also for a cost
};

// In field order, the order of the record's text.
constexpr std::array<FieldSpec, 11> kFields = {{
    {.key = "id", .kind = FieldKind::text, .text = &Evaluation::ID},
    {.key = "name", .kind = FieldKind::text, .text = &Evaluation::Name},
    {.key = "reference_dataset_id",
     .kind = FieldKind::text,
     .text = &Evaluation::ReferenceDatasetID},
    {.key = "tenant_id", .kind = FieldKind::text, .text = &Evaluation::TenantID},
    {.key = "test_run_number", .kind = FieldKind::int32, .int32 = &Evaluation::TestRunNumber},
    {.key = "total_cost", .kind = FieldKind::cost, .float64 = &Evaluation::TotalCost},
    {.key = "total_tokens", .kind = FieldKind::count64, .count64 = &Evaluation::TotalTokens},
    {.key = "latency_p50", .kind = FieldKind::float64, .float64 = &Evaluation::LatencyP50},
    {.key = "latency_p99", .kind = FieldKind::float64, .float64 = &Evaluation::LatencyP99},
    {.key = "run_count", .kind = FieldKind::count32, .count32 = &Evaluation::RunCount},
    {.key = "feedback_stats", .kind = FieldKind::stats},
}};

constexpr std::array<std::string_view, kFields.size()> kKeys = [] {
  std::array<std::string_view, kFields.size()> keys{};
  for (std::size_t i = 0; i < kFields.size(); ++i) keys[i] = kFields[i].key;
  return keys;
}();

constexpr std::string_view kStatsKey = kFields.back().key;
static_assert(kFields.back().kind == FieldKind::stats);

// The keys of a FeedbackStat: the two of the record's text, in its order,
// then the label counts.
constexpr std::array<std::string_view, 3> kStatKeys = {"n", "avg", "values"};

// The type a mismatch names for each kind.
constexpr std::string_view type_name(FieldKind kind) {
  switch (kind) {
    case FieldKind::text:
      return "string";
    case FieldKind::int32:
    case FieldKind::count32:
      return "int32";
    case FieldKind::count64:
      return "int64";
    case FieldKind::float64:
    case FieldKind::cost:
      return "float64";
    case FieldKind::stats:
      return "map of FeedbackStat";
  }
  return {};
}

constexpr std::string_view kLabelCounts = "map of int32";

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

// match_key() for the keys of a FeedbackStat, which every entry of a
// large map repeats: the exact spellings of the first two are told by
// their bytes alone.
std::size_t match_stat_key(std::string_view key) {
  if (key.size() == 1 && key[0] == 'n') return 0;
  if (key.size() == 3 && key[0] == 'a' && key[1] == 'v' && key[2] == 'g') return 1;
  return match_key(kStatKeys, key);
}

// Where a value stands, e.g. "Evaluation.name", or for a feedback entry
// "Evaluation.feedback_stats.<key>", "Evaluation.feedback_stats.<key>.n"
// and "Evaluation.feedback_stats.<key>.values.<label>" (key and label as
// util::shown() shows them); spelled out only for the text of a mismatch.
struct Where {
  std::string_view record = {};  // "Evaluation." or nothing
  std::string_view field = {};
  bool entry = false;  // of the feedback map: `key` (which may be empty) follows
  std::string_view key = {};
  std::string_view member = {};             // of the entry's FeedbackStat, if any
  const std::string_view* label = nullptr;  // of the entry's label counts, if any
  std::string text(std::string_view type) const {
    std::string s;
    s.append(record).append(field);
    if (entry) s.append(".").append(util::shown(key));
    if (!member.empty()) s.append(".").append(member);
    if (label != nullptr) s.append(".").append(util::shown(*label));
    s.append(" of type ").append(type);
    return s;
  }
};

constexpr std::string_view kRecord = "Evaluation.";

Where field(std::string_view name) { return {.record = kRecord, .field = name}; }

Where stats_entry(std::string_view key, std::string_view member = {}) {
  return {.record = kRecord, .field = kStatsKey, .entry = true, .key = key, .member = member};
}

// The place of the whole answer or of one of its sessions.
constexpr Where kValue{.field = "value"};

// The mismatch text for a feedback map of another kind.
std::string stats_target() { return field(kStatsKey).text(type_name(FieldKind::stats)); }

// `Keep` false only checks the value: a string is read but not kept.
template <bool Keep>
void read_text(json::Reader& r, std::string& out, const Where& where) {
  if (!json::at_kind(r, json::Kind::String,
                     [&] { return where.text(type_name(FieldKind::text)); })) {
    return;
  }
  if constexpr (Keep) {
    out.assign(r.read_string());
  } else {
    r.read_string();
  }
}

// Whether a literal surely lies within the double range without
// converting it: one without an exponent needs over 308 digits to leave it.
bool surely_finite(const json::NumberParts& number) {
  return number.exact || (number.literal.size() < 300 &&
                          number.literal.find_first_of("eE") == std::string_view::npos);
}

// The type a number of `T` is named by in a mismatch.
template <class T>
constexpr std::string_view number_type() {
  if constexpr (std::is_same_v<T, double>) return type_name(FieldKind::float64);
  if constexpr (std::is_same_v<T, std::int64_t>) return type_name(FieldKind::count64);
  return type_name(FieldKind::int32);
}

// A number field (`Out` is `T` or an optional `T`): the value when the
// number fits `T`, a mismatch naming `T` otherwise; null leaves the field
// as it is.
template <class T, bool Keep = true, class Out>
void read_number(json::Reader& r, Out& out, const Where& where) {
  constexpr std::string_view type = number_type<T>();
  if (!json::at_kind(r, json::Kind::Number, [&] { return where.text(type); })) return;
  const json::NumberParts number = r.read_number_parts();
  if (r.failed()) return;
  if constexpr (!Keep && std::is_same_v<T, double>) {
    // Only checked: a value that fits needs no conversion.
    if (surely_finite(number)) return;
  }
  std::optional<T> v;
  if constexpr (std::is_same_v<T, std::int32_t>) {
    v = json::to_int32(number);
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    v = json::to_int64(number);
  } else {
    v = json::to_double(number);
  }
  if (v) {
    out = *v;
  } else if (!r.has_mismatch()) {
    r.number_mismatch(number.literal, where.text(type));
  }
}

template <bool Keep = true, class Out>
void read_int(json::Reader& r, Out& out, const Where& where) {
  read_number<std::int32_t, Keep>(r, out, where);
}

template <bool Keep = true>
void read_float(json::Reader& r, std::optional<double>& out, const Where& where) {
  read_number<double, Keep>(r, out, where);
}

// A cost: a number, or a decimal text read as the same digits unquoted
// (the service keeps costs as exact decimals). A text of another form, or
// beyond the double range, is a mismatch as any other text would be.
template <bool Keep = true>
void read_cost(json::Reader& r, std::optional<double>& out, const Where& where) {
  if (r.peek() != json::Kind::String) {
    read_float<Keep>(r, out, where);
    return;
  }
  const std::optional<double> v = json::decimal_text_to_double(r.read_string());
  if (r.failed()) return;
  if (!v) {
    r.value_mismatch("string", where.text(type_name(FieldKind::cost)));
  } else if constexpr (Keep) {
    out = *v;
  }
}

// A feedback entry's label counts: an object of label -> count (null
// leaves none). A label given twice keeps its later count; `Keep` false
// only checks them.
template <bool Keep>
void read_label_counts(json::Reader& r, std::vector<LabelCount>& values, std::string_view key) {
  const auto target = [key] { return stats_entry(key, kStatKeys[2]).text(kLabelCounts); };
  if (r.peek() == json::Kind::Null) values.clear();
  if (!json::at_object(r, target, json::NullObject::no_members)) return;
  if (!r.begin_object()) return;
  do {
    // (The key stays valid while its value is read: a count is a number,
    // and a mismatch is described before the value is skipped.)
    const std::string_view label = r.key();
    Where where = stats_entry(key, kStatKeys[2]);
    where.label = &label;
    if constexpr (Keep) {
      LabelCount& entry = values.emplace_back(LabelCount{std::string(label), 0});
      read_int<Keep>(r, entry.count, where);
    } else {
      std::int32_t count = 0;
      read_int<Keep>(r, count, where);
    }
  } while (r.next_member());
  if constexpr (Keep) {
    // In label order, of labels given twice the last.
    std::stable_sort(values.begin(), values.end(),
                     [](const LabelCount& a, const LabelCount& b) { return a.label < b.label; });
    std::vector<LabelCount> once;
    once.reserve(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i + 1 < values.size() && values[i].label == values[i + 1].label) continue;
      once.push_back(std::move(values[i]));
    }
    values = std::move(once);
  }
}

}  // namespace

// Fills FeedbackStats in place while the reader walks the map.
struct FeedbackStatsDecoding {
  template <bool Keep = true>
  static void read_entry(json::Reader& r, FeedbackStat& stat, std::string_view key) {
    const auto target = [key] { return stats_entry(key).text("FeedbackStat"); };
    if (!json::at_object(r, target, json::NullObject::no_members)) return;
    if (!r.begin_object()) return;
    do {
      switch (match_stat_key(r.key())) {
        case 0:
          read_int<Keep>(r, stat.N, stats_entry(key, kStatKeys[0]));
          break;
        case 1:
          read_float<Keep>(r, stat.Avg, stats_entry(key, kStatKeys[1]));
          break;
        case 2:
          read_label_counts<Keep>(r, stat.Values, key);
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
    // Null makes the map absent, also after an earlier object.
    if (r.peek() == json::Kind::Null) stats.reset();
    if (!json::at_object(r, stats_target, json::NullObject::no_members)) return;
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
      stats->set_stat(stats->slots_.back(), std::move(stat));
    } while (r.next_member());
  }

  // Reads a map as read_map() does, with the same mismatches, keeping
  // nothing; `key` holds each entry's key while its value is read.
  static void check_map(json::Reader& r, std::string& key) {
    if (!json::at_object(r, stats_target, json::NullObject::no_members)) return;
    if (!r.begin_object()) return;
    FeedbackStat stat;
    do {
      key.assign(r.key());
      read_entry<false>(r, stat, key);
    } while (r.next_member());
  }

  static void finish(FeedbackStats& stats, KeyOrderCache& cache, Shape& shape) {
    shape = Shape{stats.slots_.size(), stats.keys_.size()};
    stats.sort_entries(&cache);
  }
};

namespace {

// What decoding one answer keeps from session to session.
struct AnswerState {
  KeyOrderCache order;
  FeedbackStatsDecoding::Shape shape;
  std::string key;  // scratch for sessions that are only checked
};

// Reads one session into `e`; with `Keep` false the session is only
// checked (the same syntax errors and mismatches), and `e` is scratch
// whose text fields and feedback stats stay untouched.
template <bool Keep>
void read_session(json::Reader& r, Evaluation& e, AnswerState& state) {
  const auto target = [] { return kValue.text("Evaluation"); };
  if (json::at_object(r, target, json::NullObject::no_members) && r.begin_object()) {
    do {
      const std::size_t i = match_key(kKeys, r.key());
      if (i == kFields.size()) {
        r.skip_value();
        continue;
      }
      const FieldSpec& f = kFields[i];
      const Where where = field(f.key);
      switch (f.kind) {
        case FieldKind::text:
          read_text<Keep>(r, e.*f.text, where);
          break;
        case FieldKind::int32:
          read_int<Keep>(r, e.*f.int32, where);
          break;
        case FieldKind::count32:
          read_int<Keep>(r, e.*f.count32, where);
          break;
        case FieldKind::count64:
          read_number<std::int64_t, Keep>(r, e.*f.count64, where);
          break;
        case FieldKind::float64:
          read_float<Keep>(r, e.*f.float64, where);
          break;
        case FieldKind::cost:
          read_cost<Keep>(r, e.*f.float64, where);
          break;
        case FieldKind::stats:
          if constexpr (Keep) {
            FeedbackStatsDecoding::read_map(r, e.FeedbackStats, state.shape);
          } else {
            FeedbackStatsDecoding::check_map(r, state.key);
          }
          break;
      }
    } while (r.next_member());
  }
  if constexpr (Keep) {
    if (e.FeedbackStats) FeedbackStatsDecoding::finish(*e.FeedbackStats, state.order, state.shape);
  }
}

constexpr std::string_view kList = "list of Evaluation";

// Reads the answer, a list of sessions, `on_session(r, state)` reading each
// in turn.
template <class OnSession>
util::Status read_list(std::string_view json_text, OnSession&& on_session) {
  json::Reader r(json_text);
  AnswerState state;
  json::read_array(
      r, [] { return kValue.text(kList); }, [&] { on_session(r, state); });
  r.finish();
  return r.status();
}

}  // namespace

util::Result<std::vector<Evaluation>> decode_evaluations(std::string_view json_text) {
  std::vector<Evaluation> sessions;
  const auto read = read_list(json_text, [&](json::Reader& r, AnswerState& state) {
    read_session<true>(r, sessions.emplace_back(), state);
  });
  if (!read) return util::fail(read.error());
  return sessions;
}

util::Result<FirstEvaluation> decode_first_evaluation(std::string_view json_text) {
  FirstEvaluation out;
  Evaluation scratch;
  const auto read = read_list(json_text, [&](json::Reader& r, AnswerState& state) {
    // The first session is kept, the later ones only checked.
    if (out.count == 0) {
      read_session<true>(r, out.first, state);
    } else {
      read_session<false>(r, scratch, state);
    }
    ++out.count;
  });
  if (!read) return util::fail(read.error());
  return out;
}

util::Result<std::size_t> decode_each_evaluation(std::string_view json_text,
                                                 const std::function<void(Evaluation&&)>& visit) {
  std::size_t count = 0;
  const auto read = read_list(json_text, [&](json::Reader& r, AnswerState& state) {
    Evaluation session;
    read_session<true>(r, session, state);
    ++count;
    if (!r.failed()) visit(std::move(session));
  });
  if (!read) return util::fail(read.error());
  return count;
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

  for (const FieldSpec& f : kFields) {
    out += &f == kFields.data() ? "{\"" : ",\"";
    out += f.key;
    out += "\":";
    switch (f.kind) {
      case FieldKind::text:
        json::append_string_literal(out, e.*f.text);
        break;
      case FieldKind::int32:
        json::append_int(out, e.*f.int32);
        break;
      case FieldKind::count32:
        json::append_int(out, (e.*f.count32).value_or(0));
        break;
      case FieldKind::count64:
        json::append_int(out, (e.*f.count64).value_or(0));
        break;
      case FieldKind::float64:
      case FieldKind::cost:
        if (auto s = json::append_double(out, (e.*f.float64).value_or(0)); !s) {
          return util::fail(s.error());
        }
        break;
      case FieldKind::stats:
        if (!e.FeedbackStats) {
          out += "null";
          break;
        }
        out.push_back('{');
        for (bool first = true; const auto& [key, stat] : *e.FeedbackStats) {
          if (!first) out.push_back(',');
          first = false;
          json::append_string_literal(out, key);
          out += ":{\"";
          out += kStatKeys[0];
          out += "\":";
          json::append_int(out, stat.N);
          out += ",\"";
          out += kStatKeys[1];
          out += "\":";
          if (auto s = json::append_double(out, stat.Avg.value_or(0)); !s) {
            return util::fail(s.error());
          }
          out.push_back('}');
        }
        out.push_back('}');
        break;
    }
  }
  out.push_back('}');
  return out;
}

}  // namespace langsmith
