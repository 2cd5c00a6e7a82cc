/*
 * Pulls one int32 member out of a JSON object by driving a Reader through to the end of the text,
 * so a syntax error after the member still fails the call.
 */
#include "json/reader.hpp"
#include "json/value.hpp"

namespace json {

util::Result<std::optional<std::int32_t>> decode_int32_member(std::string_view text,
                                                              std::string_view record,
                                                              std::string_view key) {
  Reader r(text);
  std::optional<std::int32_t> value;
  const std::string where = std::string(record) + "." + std::string(key) + " of type int32";
  switch (r.peek()) {
    case Kind::Object:
      if (r.begin_object()) {
        do {
          if (r.key() != key && !fold_equal(r.key(), key)) {
            r.skip_value();
            // In a do-while this jumps to the next_member() test, which expects the value to be
            // consumed already.
            continue;
          }
          switch (r.peek()) {
            case Kind::Number: {
              const std::string_view literal = r.read_number();
              if (r.failed()) break;
              if (const auto v = to_int32(literal)) {
                // A repeated member overwrites the earlier one, so the last number that fits wins.
                value = *v;
              } else {
                r.number_mismatch(literal, where);
              }
              break;
            }
            case Kind::Null:
              // Null leaves `value` as it stands: for key n, {"n":1,"n":null} gives 1 and
              // {"n":null} an empty optional.
              r.read_null();
              break;
            case Kind::None:
              break;
            default:
              r.skip_mismatch(where);
              break;
          }
        } while (r.next_member());
      }
      break;
    case Kind::Null:
      r.read_null();
      break;
    case Kind::None:
      break;
    default:
      r.skip_mismatch("value of type " + std::string(record));
      break;
  }
  r.finish();
  if (auto status = r.status(); !status) return util::fail(status.error());
  return value;
}

}  // namespace json
