#include "gates/parser.hpp"

#include <utility>

#include "gates/lexer.hpp"
#include "gates/metrics.hpp"
#include "gates/text.hpp"
#include "util/quote.hpp"

// The conditions are read token by token. A refusal names the condition by
// its number and its text and the offending piece (or the piece after which
// something is missing); the condition's text runs to the next ";" outside
// quotes, so that it is the same whether or not the condition parses.
//
// Decisions where the grammar leaves room:
// - an empty condition (a leading, doubled or trailing ";") is refused: in a
//   gate it is a slip, not a wish;
// - blanks may stand between any two tokens, but not inside a metric (such
//   as "feedback.x.n"), a number or an operator; "baseline + 10 %" passes;
// - a number's sign is part of it ("-1"); after "baseline" a sign stands
//   alone or before the number ("baseline -0.02"), never twice;
// - a key in quotes that needs none is taken ("feedback.\"x\"" is
//   "feedback.x"); an empty key, a key with a control character or with
//   invalid UTF-8 is refused;
// - a number beyond the double range is refused; one below the smallest
//   positive double is zero;
// - bytes from 0x80 up stand only inside a quoted key;
// - a confidence's "%" stands right after its number or with blanks
//   between ("@ 95 %"); one outside 80 to 99.9, or where the paired
//   examples cannot decide, is refused.
namespace gates {
namespace {

struct Refusal {
  std::size_t offset = 0;
  std::string reason;
  bool whole = false;  // the whole text: no condition at all
};

std::unexpected<Refusal> refuse(std::size_t offset, std::string reason) {
  return std::unexpected(Refusal{offset, std::move(reason)});
}

bool ends_condition(const Token& t) {
  return t.kind == Token::Kind::end || t.kind == Token::Kind::semicolon;
}

bool signed_number(std::string_view text, const Token& t) {
  return t.kind == Token::Kind::number && text[t.begin] == '-';
}

class Parser {
 public:
  Parser(std::string_view text, std::string_view variable)
      : text_(text), variable_(variable), lex_(text) {}

  std::expected<std::vector<Condition>, ParseError> conditions() {
    std::vector<Condition> out;
    std::size_t start = 0;
    for (std::size_t number = 1;; ++number) {
      auto condition = this->condition(number);
      if (!condition) {
        // Read on to the end of the condition for its text.
        while (!ends_condition(last_)) last_ = lex_.next();
        return std::unexpected(refusal(number, start, last_.begin, std::move(condition.error())));
      }
      out.push_back(std::move(*condition));
      if (last_.kind == Token::Kind::end) return out;
      start = last_.end;
    }
  }

 private:
  std::string_view piece(const Token& t) const { return text_.substr(t.begin, t.end - t.begin); }
  std::string_view piece(std::size_t begin, std::size_t end) const {
    return text_.substr(begin, end - begin);
  }

  Token read(Token t) {
    last_ = std::move(t);
    return last_;
  }

  // One condition and the token that ends it (left in last_).
  std::expected<Condition, Refusal> condition(std::size_t number) {
    const Token first = read(lex_.next_name());
    if (first.kind == Token::Kind::end && number == 1) {
      return std::unexpected(Refusal{first.begin, "", true});
    }
    if (first.kind == Token::Kind::end) return refuse(first.begin, "empty condition after \";\"");
    if (first.kind == Token::Kind::semicolon) {
      return refuse(first.begin, "empty condition before \";\"");
    }
    Condition c;
    auto metric = this->metric(first);
    if (!metric) return std::unexpected(std::move(metric.error()));
    c.metric = std::move(*metric);
    const std::string_view metric_text = piece(first.begin, last_.end);

    const Token op = read(lex_.next());
    if (ends_condition(op)) {
      return refuse(first.begin + metric_text.size(),
                    "missing operator after " + util::quoted(metric_text));
    }
    if (op.kind == Token::Kind::error) return refuse(op.piece, op.reason);
    if (op.kind != Token::Kind::op) {
      return refuse(op.begin, "expected an operator after " + util::quoted(metric_text) +
                                  ", found " + util::quoted(piece(op)));
    }
    c.op = op.op;

    auto bound = this->bound(op);
    if (!bound) return std::unexpected(std::move(bound.error()));
    c.bound = *bound;
    if (last_.kind == Token::Kind::at) {
      auto confidence = this->confidence(c);
      if (!confidence) return std::unexpected(std::move(confidence.error()));
      c.confidence = *confidence;
    }
    if (!ends_condition(last_)) {
      return refuse(last_.begin, "unexpected " + util::quoted(piece(last_)) + " after " +
                                     util::quoted(piece(value_last_)));
    }
    return c;
  }

  std::expected<Metric, Refusal> metric(const Token& first) {
    if (first.kind == Token::Kind::op) {
      return refuse(first.begin, "missing metric before " + util::quoted(piece(first)));
    }
    if (first.kind == Token::Kind::error) return refuse(first.piece, first.reason);
    if (first.kind != Token::Kind::name) {
      return refuse(first.begin, "expected a metric, found " + util::quoted(piece(first)));
    }
    const std::string_view name = piece(first);
    if (name == kFeedbackName) return feedback(first);
    for (const MetricInfo& m : kMetrics) {
      if (!m.per_feedback_key && name == m.name) return Metric{m.kind, {}, {}};
    }
    return refuse(first.begin,
                  "unknown metric " + util::quoted(piece(first.begin, lex_.run_end(first.begin))));
  }

  std::expected<Metric, Refusal> feedback(const Token& name) {
    if (!lex_.at('.')) return refuse(name.end, "missing feedback key after \"feedback\"");
    read(lex_.next());  // the dot
    const Token key = read(lex_.next_key());
    if (key.kind == Token::Kind::error) return refuse(key.piece, key.reason);
    if (key.key.empty()) {
      return refuse(key.begin,
                    "missing feedback key after " + util::quoted(piece(name.begin, key.begin)));
    }
    // The lexer has read what follows the key: ".n", a label or nothing.
    const std::string_view suffix = key.count ? ".n" : "";
    const bool labelled = key.label.has_value();
    for (const MetricInfo& m : kMetrics) {
      if (m.per_feedback_key && m.per_label == labelled && m.name == suffix) {
        return Metric{m.kind, key.key, key.label.value_or("")};
      }
    }
    return refuse(key.begin, "unknown metric " + util::quoted(piece(name.begin, key.end)));
  }

  // The value after `op`, reading one token beyond it into last_ (and the
  // value's own last token into value_last_).
  std::expected<Bound, Refusal> bound(const Token& op) {
    const Token value = read(lex_.next());
    value_last_ = value;
    if (ends_condition(value))
      return refuse(op.end, "missing value after " + util::quoted(piece(op)));
    if (value.kind == Token::Kind::error) return refuse(value.piece, value.reason);
    if (value.kind == Token::Kind::number) {
      read(lex_.next());
      return Bound{Bound::Kind::number, value.number};
    }
    if (value.kind != Token::Kind::name || piece(value) != "baseline") {
      return refuse(value.begin, "expected a number or \"baseline\" after " +
                                     util::quoted(piece(op)) + ", found " +
                                     util::quoted(piece(value)));
    }

    const Token sign = read(lex_.next());
    double amount = 0;
    if (signed_number(text_, sign)) {
      amount = sign.number;
      value_last_ = sign;
    } else if (sign.kind == Token::Kind::plus || sign.kind == Token::Kind::minus) {
      const Token number = read(lex_.next());
      if (ends_condition(number)) {
        return refuse(sign.end, "missing number after " + util::quoted(piece(sign)));
      }
      if (signed_number(text_, number) || number.kind == Token::Kind::plus ||
          number.kind == Token::Kind::minus) {
        return refuse(sign.begin, "two signs in " + util::quoted(piece(sign.begin, number.end)));
      }
      if (number.kind == Token::Kind::error) return refuse(number.piece, number.reason);
      if (number.kind != Token::Kind::number) {
        return refuse(number.begin, "expected a number after " + util::quoted(piece(sign)) +
                                        ", found " + util::quoted(piece(number)));
      }
      amount = sign.kind == Token::Kind::minus ? -number.number : number.number;
      value_last_ = number;
    } else {
      return Bound{Bound::Kind::baseline, 0};  // `sign` is what follows
    }

    const Token percent = read(lex_.next());
    if (percent.kind != Token::Kind::percent) return Bound{Bound::Kind::baseline_offset, amount};
    value_last_ = percent;
    read(lex_.next());
    return Bound{Bound::Kind::baseline_percent, amount};
  }

  // The confidence after "@" (in last_), reading one token beyond it into
  // last_. It stands only where the paired examples can decide: on a metric
  // that each example has, against the baseline.
  std::expected<double, Refusal> confidence(const Condition& c) {
    const Token at = last_;
    const Token number = read(lex_.next());
    if (ends_condition(number)) return refuse(at.end, "missing confidence after \"@\"");
    if (number.kind == Token::Kind::error) return refuse(number.piece, number.reason);
    if (number.kind != Token::Kind::number) {
      return refuse(number.begin, "expected a confidence in percent after \"@\", found " +
                                      util::quoted(piece(number)));
    }
    const Token percent = read(lex_.next());
    if (percent.kind != Token::Kind::percent) {
      return refuse(number.end, "missing \"%\" after " + util::quoted(piece(at.begin, number.end)));
    }
    value_last_ = percent;
    read(lex_.next());
    if (!info(c.metric.kind).per_example || !needs_baseline(c)) {
      return refuse(at.begin, util::quoted(piece(at.begin, percent.end)) +
                                  " applies to a feedback average compared with the baseline");
    }
    if (!(number.number >= kLowestConfidence && number.number <= kHighestConfidence)) {
      return refuse(number.begin, "confidence " + util::quoted(piece(number.begin, percent.end)) +
                                      " out of range: want 80% to 99.9%");
    }
    return number.number;
  }

  ParseError refusal(std::size_t number, std::size_t start, std::size_t stop, Refusal r) const {
    ParseError e;
    e.offset = r.offset;
    if (r.whole) {
      e.message = "invalid " + std::string(variable_) + ": no condition";
      e.end = text_.size();
      return e;
    }
    std::size_t begin = start, end = stop;
    while (begin < end && is_blank(text_[begin])) ++begin;
    while (end > begin && is_blank(text_[end - 1])) --end;
    e.condition = number;
    e.begin = begin;
    e.end = end;
    e.message = "invalid " + std::string(variable_) + " condition " + std::to_string(number) + " " +
                util::quoted(piece(begin, end)) + ": " + r.reason;
    return e;
  }

  std::string_view text_;
  std::string_view variable_;  // named in refusals
  Lexer lex_;
  Token last_;        // the token read last
  Token value_last_;  // the last token of the value read last
};

}  // namespace

std::expected<std::vector<Condition>, ParseError> parse_located(std::string_view text,
                                                                std::string_view variable) {
  return Parser(text, variable).conditions();
}

util::Result<std::vector<Condition>> parse(std::string_view text, std::string_view variable) {
  auto conditions = parse_located(text, variable);
  if (!conditions) return util::fail(std::move(conditions.error().message));
  return std::move(*conditions);
}

}  // namespace gates
