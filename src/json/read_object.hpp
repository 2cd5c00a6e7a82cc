#pragma once

#include <string_view>
#include <type_traits>

#include "json/reader.hpp"

namespace json {

// What a decoder makes of null where it wants an object.
enum class NullObject { no_members, mismatch };

// The prologue every typed decoder of an object shares. For an object,
// calls `on_member(key)` for each member in turn with the reader on the
// member's value, which `on_member` must consume. Null reads as an object
// without members, or (NullObject::mismatch) as any other kind does: that
// is recorded as a mismatch with `target` ("value of type object",
// "value of type IssueComment") and skipped. A failed reader does nothing.
// `target` may also be a function giving the text, so that a hot decoder
// builds it only for a mismatch.
template <class Target, class OnMember>
inline void read_object(Reader& r, const Target& target, NullObject null, OnMember&& on_member) {
  switch (r.peek()) {
    case Kind::Object:
      if (r.begin_object()) {
        do {
          on_member(r.key());
        } while (r.next_member());
      }
      break;
    case Kind::None:
      break;
    case Kind::Null:
      if (null == NullObject::no_members) {
        r.read_null();
        break;
      }
      [[fallthrough]];
    default:
      if constexpr (std::is_invocable_v<const Target&>) {
        r.skip_mismatch(target());
      } else {
        r.skip_mismatch(target);
      }
      break;
  }
}

}  // namespace json
