/*
 * Writes a parsed condition back as text of the gate language. Control runs from the condition's
 * overload down to those for its metric, operator and bound, whose results are joined by single
 * blanks. Keys and numbers are spelled by append_key and append_number.
 */
#include <cmath>

#include "gates/gates.hpp"
#include "gates/text.hpp"

namespace gates {

std::string print(const Metric& metric) {
  switch (metric.kind) {
    case Metric::Kind::run_count:
      return "run_count";
    case Metric::Kind::total_tokens:
      return "total_tokens";
    case Metric::Kind::total_cost:
      return "total_cost";
    case Metric::Kind::latency_p50:
      return "latency_p50";
    case Metric::Kind::latency_p99:
      return "latency_p99";
    case Metric::Kind::feedback_avg:
    case Metric::Kind::feedback_count:
      break;
  }
  // Both feedback kinds arrive here. The quotes enclose the key alone, so the count of key "a.b"
  // prints as feedback."a.b".n.
  std::string out = "feedback.";
  append_key(out, metric.key);
  if (metric.kind == Metric::Kind::feedback_count) out += ".n";
  return out;
}

std::string print(Op op) {
  switch (op) {
    case Op::at_least:
      return ">=";
    case Op::above:
      return ">";
    case Op::at_most:
      return "<=";
    case Op::below:
      return "<";
  }
  return "?";
}

std::string print(const Bound& bound) {
  std::string out;
  if (bound.kind == Bound::Kind::number) {
    append_number(out, bound.value);
    return out;
  }
  out = "baseline";
  if (bound.kind == Bound::Kind::baseline) return out;
  // The sign bit, so that "baseline - 0" stays itself.
  out += std::signbit(bound.value) ? " - " : " + ";
  // The sign is already written, so only the magnitude follows: -0.02 gives "baseline - 0.02". The
  // parser refuses two signs.
  append_number(out, std::fabs(bound.value));
  if (bound.kind == Bound::Kind::baseline_percent) out += '%';
  return out;
}

std::string print(const Condition& condition) {
  return print(condition.metric) + " " + print(condition.op) + " " + print(condition.bound);
}

bool needs_baseline(const Condition& condition) {
  return condition.bound.kind != Bound::Kind::number;
}

}  // namespace gates
