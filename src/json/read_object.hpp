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
inline bool at_object(Reader& r, const Target& target, NullObject null);

namespace detail {

// Records a mismatch with `target` (a text, or a function giving it, made
// only when no mismatch is recorded yet) and skips the value.
template <class Target>
[[gnu::always_inline]] inline void mismatch(Reader& r, const Target& target) {
  if (r.has_mismatch()) {
    r.skip_value();
  } else if constexpr (std::is_invocable_v<const Target&>) {
    r.skip_mismatch(target());
  } else {
    r.skip_mismatch(target);
  }
}

}  // namespace detail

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
      detail::mismatch(r, target);
      return false;
  }
}

// The same prologue for a value of any other kind (a string, a number, an
// array): true when a value of `kind` follows, left to be read; null is
// read and gives false; a value of another kind is recorded as a mismatch
// with `target` (as at_object() takes it) and skipped; a failed reader
// gives false.
template <class Target>
[[gnu::always_inline]] inline bool at_kind(Reader& r, Kind kind, const Target& target) {
  const Kind found = r.peek();
  if (found == kind) return true;
  if (found == Kind::Null) {
    r.read_null();
  } else if (found != Kind::None) {
    detail::mismatch(r, target);
  }
  return false;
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

// at_kind() for an array, then `on_element()` for each element in turn with
// the reader on it, which `on_element` must consume.
template <class Target, class OnElement>
inline void read_array(Reader& r, const Target& target, OnElement&& on_element) {
  if (!at_kind(r, Kind::Array, target) || !r.begin_array()) return;
  do {
    on_element();
  } while (r.next_element());
}

}  // namespace json
