#include <functional>

#include "json/key_fold.hpp"
#include "json/read_object.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"

namespace json {
namespace {

// Objects up to this size find a repeated key by a linear scan; larger
// ones keep a hash index of their members.
constexpr std::size_t kLinearMembers = 16;

// A container being filled. Containers are built on an explicit stack, so
// deep nesting needs no deep recursion.
struct Frame {
  Value container;                 // an Array or an Object
  std::string key;                 // key of the member being read
  std::vector<std::size_t> slots;  // open addressing: member position + 1, or 0
  // While every key arrived after the one before it in byte order (a
  // written record's keys do), a repeated key can only be the last one:
  // no scan and no index is needed.
  bool ascending = true;
};

std::size_t hash_key(std::string_view key) { return std::hash<std::string_view>{}(key); }

void rebuild_index(Frame& frame, const Object& object) {
  std::size_t size = 64;
  while (size < object.size() * 4) size *= 2;
  frame.slots.assign(size, 0);
  const std::size_t mask = size - 1;
  for (std::size_t i = 0; i < object.size(); ++i) {
    std::size_t s = hash_key(object[i].first) & mask;
    while (frame.slots[s] != 0) s = (s + 1) & mask;
    frame.slots[s] = i + 1;
  }
}

// Adds the member frame.key = value; a repeated key keeps its first place
// and takes the later value.
void add_member(Frame& frame, Value value) {
  auto& object = std::get<Object>(frame.container.v);
  if (frame.ascending) {
    if (object.empty() || object.back().first < frame.key) {
      object.emplace_back(std::move(frame.key), std::move(value));
      return;
    }
    if (object.back().first == frame.key) {
      object.back().second = std::move(value);
      return;
    }
    frame.ascending = false;
    if (object.size() >= kLinearMembers) rebuild_index(frame, object);
  }
  if (object.size() < kLinearMembers) {
    for (auto& member : object) {
      if (member.first == frame.key) {
        member.second = std::move(value);
        return;
      }
    }
    object.emplace_back(std::move(frame.key), std::move(value));
    if (object.size() == kLinearMembers) rebuild_index(frame, object);
    return;
  }
  const std::size_t mask = frame.slots.size() - 1;
  std::size_t s = hash_key(frame.key) & mask;
  for (; frame.slots[s] != 0; s = (s + 1) & mask) {
    auto& member = object[frame.slots[s] - 1];
    if (member.first == frame.key) {
      member.second = std::move(value);
      return;
    }
  }
  object.emplace_back(std::move(frame.key), std::move(value));
  if (object.size() * 2 > frame.slots.size()) {
    rebuild_index(frame, object);
  } else {
    frame.slots[s] = object.size();
  }
}

// Reads one value of any kind into `out`. On a syntax error `out` holds
// whatever was built; the reader reports the error.
void read_value(Reader& reader, Value& out) {
  std::vector<Frame> stack;
  for (;;) {
    Value value;
    switch (reader.peek()) {
      case Kind::None:
        return;
      case Kind::Object:
        if (reader.begin_object()) {
          stack.push_back(Frame{Value{Object{}}, std::string(reader.key()), {}});
          continue;
        }
        value.v = Object{};
        break;
      case Kind::Array:
        if (reader.begin_array()) {
          stack.push_back(Frame{Value{Array{}}, {}, {}});
          continue;
        }
        value.v = Array{};
        break;
      case Kind::String:
        value.v = std::string(reader.read_string());
        break;
      case Kind::Number: {
        const std::string_view literal = reader.read_number();
        if (reader.failed()) return;
        if (const auto d = to_double(literal)) {
          value.v = *d;
        } else {
          value.v = 0.0;
          reader.number_mismatch(literal, "value of type float64");
        }
        break;
      }
      case Kind::Bool:
        value.v = reader.read_bool();
        break;
      case Kind::Null:
        reader.read_null();
        break;
    }
    // Place the finished value and close the containers it completes.
    for (;;) {
      if (reader.failed()) return;
      if (stack.empty()) {
        out = std::move(value);
        return;
      }
      Frame& frame = stack.back();
      if (frame.container.is_object()) {
        add_member(frame, std::move(value));
        if (reader.next_member()) {
          frame.key.assign(reader.key());
          break;
        }
      } else {
        std::get<Array>(frame.container.v).push_back(std::move(value));
        if (reader.next_element()) break;
      }
      if (reader.failed()) return;
      value = std::move(frame.container);
      stack.pop_back();
    }
  }
}

}  // namespace

util::Result<Value> parse(std::string_view text) {
  Reader reader(text);
  Value value;
  read_value(reader, value);
  reader.finish();
  if (auto status = reader.status(); !status) return util::fail(status.error());
  return value;
}

util::Result<Object> parse_object(std::string_view text) {
  Reader reader(text);
  Value value;
  if (at_object(reader, "value of type object", NullObject::no_members)) {
    read_value(reader, value);
  } else {
    value.v = Object{};  // null; otherwise the reader's status tells
  }
  reader.finish();
  if (auto status = reader.status(); !status) return util::fail(status.error());
  return std::get<Object>(std::move(value.v));
}

const Value* find_member(const Object& object, std::string_view key) {
  for (const auto& member : object) {
    if (member.first == key) return &member.second;
  }
  for (const auto& member : object) {
    if (fold_equal(member.first, key)) return &member.second;
  }
  return nullptr;
}

}  // namespace json
