#pragma once

#include <string_view>
#include <type_traits>

#include "json/reader.hpp"

namespace json {

// What a decoder makes of null where it wants an object.
enum class NullObject { no_members, mismatch };

// The prologue every typed decoder of an object shares. Gives true when an
// object follows, leaving it to be read. Otherwise consumes what stands
// there and gives false: null reads as an object without members, or
// (NullObject::mismatch) as any other kind does, which is recorded as a
// mismatch with `target` ("value of type object", "value of type
// IssueComment") and skipped; a failed reader does nothing. `target` may
// also be a function giving the text, so that a hot decoder builds it only
// for a mismatch.
template <class Target>
inline bool at_object(Reader& r, const Target& target, NullObject null) {
  switch (r.peek()) {
    case Kind::Object:
      return true;
    case Kind::None:
      return false;
    case Kind::Null:
      if (null == NullObject::no_members) {
        r.read_null();
        return false;
      }
      [[fallthrough]];
    default:
      if constexpr (std::is_invocable_v<const Target&>) {
        r.skip_mismatch(target());
      } else {
        r.skip_mismatch(target);
      }
      return false;
  }
}

// at_object(), then for an object `on_member(key)` for each member in turn
// with the reader on the member's value, which `on_member` must consume.
template <class Target, class OnMember>
inline void read_object(Reader& r, const Target& target, NullObject null, OnMember&& on_member) {
  if (!at_object(r, target, null) || !r.begin_object()) return;
  do {
    on_member(r.key());
  } while (r.next_member());
}

}  // namespace json
