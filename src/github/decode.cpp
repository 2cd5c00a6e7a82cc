#include "github/decode.hpp"

#include <optional>
#include <string>

#include "json/key_fold.hpp"
#include "json/number.hpp"
#include "json/read_object.hpp"
#include "json/reader.hpp"

namespace github {
namespace {

constexpr std::string_view kObjectTarget = "value of type object";

bool is_blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// Answer members match their names exactly or under simple case folding.
bool names(std::string_view key, std::string_view name) {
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
  if (r.begin_object()) {
    do {
      on_member(r.key());
    } while (r.next_member());
  }
}

// The "login" of a "user" object.
void read_login(json::Reader& r, std::string& out) {
  read_members(r, [&](std::string_view key) {
    if (names(key, "login")) {
      read_text(r, out);
    } else {
      r.skip_value();
    }
  });
}

FieldError read_field_error(json::Reader& r) {
  FieldError out;
  if (r.peek() != json::Kind::Object) {
    r.skip_value();
    return out;
  }
  if (r.begin_object()) {
    do {
      const std::string_view key = r.key();
      if (names(key, "resource")) {
        read_text(r, out.resource);
      } else if (names(key, "field")) {
        read_text(r, out.field);
      } else if (names(key, "code")) {
        read_text(r, out.code);
      } else if (names(key, "message")) {
        read_text(r, out.message);
      } else {
        r.skip_value();
      }
    } while (r.next_member());
  }
  return out;
}

void read_field_errors(json::Reader& r, std::vector<FieldError>& out) {
  if (r.peek() != json::Kind::Array) {
    r.skip_value();
    return;
  }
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
                        switch (r.peek()) {
                          case json::Kind::Null:
                            r.read_null();
                            break;
                          case json::Kind::Number: {
                            const std::string_view literal = r.read_number();
                            if (const auto value = json::to_int64(literal)) {
                              out.id = *value;
                            } else {
                              r.number_mismatch(literal, "IssueComment.id of type int64");
                            }
                            break;
                          }
                          default:
                            r.skip_mismatch("IssueComment.id of type int64");
                            break;
                        }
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
  std::vector<IssueComment> comments;
  if (is_blank(body)) return comments;
  json::Reader r(body);
  if (r.peek() != json::Kind::Array) {
    r.skip_mismatch("value of type list of IssueComment");
  } else if (r.begin_array()) {
    do {
      comments.push_back(read_issue_comment(r));
    } while (r.next_element());
  }
  r.finish();
  if (auto status = r.status(); !status) return util::fail(std::move(status.error()));
  return comments;
}

util::Result<PullRequest> decode_pull_request(std::string_view body) {
  PullRequest pull;
  if (is_blank(body)) return pull;
  json::Reader r(body);
  json::read_object(r, kObjectTarget, json::NullObject::mismatch, [&](std::string_view key) {
    if (!names(key, "number")) {
      r.skip_value();
      return;
    }
    switch (r.peek()) {
      case json::Kind::Null:
        r.read_null();
        pull.number = 0;
        break;
      case json::Kind::Number: {
        const std::string_view literal = r.read_number();
        if (const auto value = json::to_int32(literal)) {
          pull.number = *value;
        } else {
          r.number_mismatch(literal, "PullRequest.number of type int32");
        }
        break;
      }
      default:
        r.skip_mismatch("PullRequest.number of type int32");
        break;
    }
  });
  r.finish();
  if (auto status = r.status(); !status) return util::fail(std::move(status.error()));
  return pull;
}

util::Result<std::string> decode_user_login(std::string_view body) {
  std::string login;
  if (is_blank(body)) return login;
  json::Reader r(body);
  json::read_object(r, kObjectTarget, json::NullObject::mismatch, [&](std::string_view key) {
    if (names(key, "login")) {
      read_text(r, login);
    } else {
      r.skip_value();
    }
  });
  r.finish();
  if (auto status = r.status(); !status) return util::fail(std::move(status.error()));
  return login;
}

util::Result<ViewerAnswer> decode_viewer_login(std::string_view body) {
  ViewerAnswer out;
  if (is_blank(body)) return out;
  json::Reader r(body);
  const auto read_errors = [&] {
    if (r.peek() != json::Kind::Array) {
      r.skip_value();
      return;
    }
    if (!r.begin_array()) return;
    do {
      std::string message;
      read_members(r, [&](std::string_view key) {
        if (names(key, "message")) {
          read_text(r, message);
        } else {
          r.skip_value();
        }
      });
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
  r.finish();
  if (auto status = r.status(); !status) return util::fail(std::move(status.error()));
  return out;
}

util::Result<std::string> decode_comment_url(std::string_view body) {
  std::string url;
  if (is_blank(body)) return url;
  json::Reader r(body);
  json::read_object(r, kObjectTarget, json::NullObject::mismatch, [&](std::string_view key) {
    if (names(key, "html_url")) {
      read_text(r, url);
    } else {
      r.skip_value();
    }
  });
  r.finish();
  if (auto status = r.status(); !status) return util::fail(std::move(status.error()));
  return url;
}

ErrorBody parse_error_body(std::string_view body) {
  ErrorBody out;
  json::Reader r(body);
  if (r.peek() != json::Kind::Object) return {};
  if (r.begin_object()) {
    do {
      const std::string_view key = r.key();
      if (names(key, "message")) {
        read_text(r, out.message);
      } else if (names(key, "documentation_url")) {
        read_text(r, out.documentation_url);
      } else if (names(key, "errors")) {
        read_field_errors(r, out.errors);
      } else {
        r.skip_value();
      }
    } while (r.next_member());
  }
  r.finish();
  if (r.failed()) return {};
  return out;
}

}  // namespace github
