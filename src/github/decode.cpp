#include "github/decode.hpp"

#include <initializer_list>
#include <optional>
#include <string>
#include <type_traits>

#include "json/key_fold.hpp"
#include "json/number.hpp"
#include "json/read_object.hpp"
#include "json/reader.hpp"

namespace github {
namespace {

constexpr std::string_view kObjectTarget = "value of type object";

// An empty text counts as blank too, because the search then finds no character at all.
bool is_blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// Answer members match their names exactly or under simple case folding.
bool names(std::string_view key, std::string_view name) {
  // "Login" and "login" therefore fill the same field, and when an object holds both, the later
  // text replaces the earlier one.
  return key == name || json::fold_equal(key, name);
}

// Reads a text member into `out`; a member of another kind is skipped and
// leaves `out` as it was.
void read_text(json::Reader& r, std::string& out) {
  if (r.peek() == json::Kind::String) {
    out = std::string(r.read_string());
  } else {
    r.skip_value();
  }
}

// The members of an object, one `on_member(key)` each with the reader on
// the member's value; a value of another kind is skipped.
template <class OnMember>
void read_members(json::Reader& r, OnMember&& on_member) {
  if (r.peek() != json::Kind::Object) {
    r.skip_value();
    return;
  }
  // The loop asks for a key before it asks for a next member, so begin_object() has to be false
  // for an object without members.
  if (r.begin_object()) {
    do {
      on_member(r.key());
    } while (r.next_member());
  }
}

// A member read as a text (read_text()) where its key names it.
struct TextMember {
  std::string_view name;
  std::string* out;
};

// Reads the member under the reader into the first of `texts` that `key`
// names; false, the member left unread, when none does.
bool read_text_of(json::Reader& r, std::string_view key, std::initializer_list<TextMember> texts) {
  for (const TextMember& text : texts) {
    if (!names(key, text.name)) continue;
    read_text(r, *text.out);
    return true;
  }
  return false;
}

// The members of an object (read_members()) that `texts` names; the others
// are skipped.
void read_text_members(json::Reader& r, std::initializer_list<TextMember> texts) {
  read_members(r, [&](std::string_view key) {
    if (!read_text_of(r, key, texts)) r.skip_value();
  });
}

// The answer `body` as `read(r, out)` decodes it: a blank body (GitHub's
// answer without content) gives the empty value, a body that is not JSON
// or does not decode fails with the reader's error.
template <class T, class Read>
util::Result<T> decode_answer(std::string_view body, Read&& read) {
  T out{};
  if (is_blank(body)) return out;
  json::Reader r(body);
  read(r, out);
  r.finish();
  if (auto status = r.status(); !status) return util::fail(std::move(status.error()));
  return out;
}

// The text member `name` of an answer that must be an object.
util::Result<std::string> decode_text_member(std::string_view body, std::string_view name) {
  return decode_answer<std::string>(body, [name](json::Reader& r, std::string& text) {
    json::read_object(r, kObjectTarget, json::NullObject::mismatch, [&](std::string_view key) {
      if (!read_text_of(r, key, {{name, &text}})) r.skip_value();
    });
  });
}

// An integer member into `out` (`target` names the member and its type in
// a mismatch, "PullRequest.number of type int32"): null leaves `out` as it
// is; a number beyond `T` and a value of another kind are mismatches.
template <class T>
void read_integer(json::Reader& r, T& out, std::string_view target) {
  switch (r.peek()) {
    case json::Kind::Null:
      r.read_null();
      break;
    case json::Kind::Number: {
      const std::string_view literal = r.read_number();
      std::optional<T> value;
      if constexpr (std::is_same_v<T, std::int32_t>) {
        value = json::to_int32(literal);
      } else {
        value = json::to_int64(literal);
      }
      if (value) {
        out = *value;
      } else {
        r.number_mismatch(literal, target);
      }
      break;
    }
    default:
      r.skip_mismatch(target);
      break;
  }
}

// The "login" of a "user" object.
void read_login(json::Reader& r, std::string& out) { read_text_members(r, {{"login", &out}}); }

FieldError read_field_error(json::Reader& r) {
  FieldError out;
  read_text_members(r, {{"resource", &out.resource},
                        {"field", &out.field},
                        {"code", &out.code},
                        {"message", &out.message}});
  return out;
}

void read_field_errors(json::Reader& r, std::vector<FieldError>& out) {
  if (r.peek() != json::Kind::Array) {
    r.skip_value();
    return;
  }
  // A second "errors" array replaces the first instead of adding to it, while a later "errors" of
  // another kind returns above and leaves the earlier entries in place.
  out.clear();
  if (r.begin_array()) {
    do {
      out.push_back(read_field_error(r));
    } while (r.next_element());
  }
}

IssueComment read_issue_comment(json::Reader& r) {
  IssueComment out;
  json::read_object(r, "value of type IssueComment", json::NullObject::mismatch,
                    [&](std::string_view key) {
                      if (names(key, "id")) {
                        read_integer(r, out.id, "IssueComment.id of type int64");
                      } else if (names(key, "user")) {
                        read_login(r, out.login);
                      } else if (names(key, "body")) {
                        switch (r.peek()) {
                          case json::Kind::Null:
                            r.read_null();
                            break;
                          case json::Kind::String:
                            out.body = std::string(r.read_string());
                            break;
                          default:
                            r.skip_mismatch("IssueComment.body of type string");
                            break;
                        }
                      } else {
                        r.skip_value();
                      }
                    });
  return out;
}

}  // namespace

util::Result<std::vector<IssueComment>> decode_issue_comments(std::string_view body) {
  using Comments = std::vector<IssueComment>;
  return decode_answer<Comments>(body, [](json::Reader& r, Comments& comments) {
    if (r.peek() != json::Kind::Array) {
      r.skip_mismatch("value of type list of IssueComment");
    } else if (r.begin_array()) {
      do {
        comments.push_back(read_issue_comment(r));
      } while (r.next_element());
    }
  });
}

util::Result<PullRequest> decode_pull_request(std::string_view body) {
  return decode_answer<PullRequest>(body, [](json::Reader& r, PullRequest& pull) {
    json::read_object(r, kObjectTarget, json::NullObject::mismatch, [&](std::string_view key) {
      if (!names(key, "number")) {
        r.skip_value();
        return;
      }
      // A later null undoes an earlier number.
      if (r.peek() == json::Kind::Null) pull.number = 0;
      read_integer(r, pull.number, "PullRequest.number of type int32");
    });
  });
}

util::Result<std::string> decode_user_login(std::string_view body) {
  return decode_text_member(body, "login");
}

util::Result<ViewerAnswer> decode_viewer_login(std::string_view body) {
  return decode_answer<ViewerAnswer>(body, [](json::Reader& r, ViewerAnswer& out) {
    const auto read_errors = [&] {
      if (r.peek() != json::Kind::Array) {
        r.skip_value();
        return;
      }
      if (!r.begin_array()) return;
      do {
        std::string message;
        read_text_members(r, {{"message", &message}});
        if (out.first_message.empty()) out.first_message = std::move(message);
      } while (r.next_element());
    };
    json::read_object(r, kObjectTarget, json::NullObject::mismatch, [&](std::string_view key) {
      if (names(key, "data")) {
        read_members(r, [&](std::string_view data_key) {
          if (names(data_key, "viewer")) {
            read_login(r, out.login);
          } else {
            r.skip_value();
          }
        });
      } else if (names(key, "errors")) {
        read_errors();
      } else {
        r.skip_value();
      }
    });
  });
}

util::Result<std::string> decode_comment_url(std::string_view body) {
  return decode_text_member(body, "html_url");
}

ErrorBody parse_error_body(std::string_view body) {
  ErrorBody out;
  json::Reader r(body);
  if (r.peek() != json::Kind::Object) return {};
  read_members(r, [&](std::string_view key) {
    if (names(key, "errors")) {
      read_field_errors(r, out.errors);
    } else if (!read_text_of(
                   r, key,
                   {{"message", &out.message}, {"documentation_url", &out.documentation_url}})) {
      r.skip_value();
    }
  });
  r.finish();
  if (r.failed()) return {};
  return out;
}

}  // namespace github
