#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "util/error.hpp"

namespace json {

struct Value;
using Array = std::vector<Value>;
// Members in document order of their first occurrence; a key that occurs
// twice keeps its later value (so keys are unique here).
using Object = std::vector<std::pair<std::string, Value>>;

// A generic JSON tree. Numbers are 64-bit doubles.
struct Value {
  std::variant<std::nullptr_t, bool, double, std::string, Array, Object> v{nullptr};

  bool is_null() const { return std::holds_alternative<std::nullptr_t>(v); }
  bool is_bool() const { return std::holds_alternative<bool>(v); }
  bool is_number() const { return std::holds_alternative<double>(v); }
  bool is_string() const { return std::holds_alternative<std::string>(v); }
  bool is_array() const { return std::holds_alternative<Array>(v); }
  bool is_object() const { return std::holds_alternative<Object>(v); }

  bool operator==(const Value&) const = default;
};

// Parses a whole JSON text (whitespace around the value allowed) into a
// tree. Errors are the reader's syntax errors, or for a number beyond the
// double range "json: cannot decode number 1e999 into value of type float64".
util::Result<Value> parse(std::string_view text);

// Parses a whole JSON text whose top-level value must be an object; any
// other top-level kind fails with the reader's mismatch error. A top-level
// null gives an empty object.
util::Result<Object> parse_object(std::string_view text);

// The member named `key`: the one whose key equals it exactly, else the
// first (in document order) that equals it under simple case folding
// (ASCII letters ignoring case; U+212A KELVIN SIGN as 'k' and U+017F LONG
// S as 's'). Null when there is none.
const Value* find_member(const Object& object, std::string_view key);

}  // namespace json
