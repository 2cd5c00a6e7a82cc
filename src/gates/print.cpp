/*
 * Writes parsed conditions back as text in the spelling the parser reads. Metric names and
 * operator signs come from the tables in metrics.hpp, and keys and numbers from text.cpp. The
 * overload for a condition joins the other pieces with single blanks.
 */
#include <cmath>

#include "gates/gates.hpp"
#include "gates/metrics.hpp"
#include "gates/text.hpp"

namespace gates {

std::string print(const Metric& metric) {
  const MetricInfo& m = info(metric.kind);
  if (!m.per_feedback_key) return std::string(m.name);
  std::string out(kFeedbackName);
  out += '.';
  append_key(out, metric.key);
  if (m.per_label) {
    out += '[';
    append_quoted(out, metric.label);
    out += ']';
  }
  // For a feedback metric this is a suffix: ".n" for the count, as in "feedback.x.n", and empty
  // for the average and the share.
  out += m.name;
  return out;
}

std::string print(Op op) { return std::string(info(op).text); }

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
  // The sign stands already, so only the magnitude follows: -0.02 gives "baseline - 0.02".
  append_number(out, std::fabs(bound.value));
  if (bound.kind == Bound::Kind::baseline_percent) out += '%';
  return out;
}

std::string print_confidence(double confidence) {
  std::string out = "@ ";
  append_number(out, confidence);
  out += '%';
  return out;
}

std::string print(const Condition& condition) {
  std::string out =
      print(condition.metric) + " " + print(condition.op) + " " + print(condition.bound);
  if (condition.confidence) out += " " + print_confidence(*condition.confidence);
  return out;
}

// True for a plain baseline and for one with an offset or a percentage.
bool needs_baseline(const Condition& condition) {
  return condition.bound.kind != Bound::Kind::number;
}

}  // namespace gates
