/*
 * Answers the GitHub requests for pull requests, users and issue comments from memory, through
 * routes that the constructor registers before it starts the server. A handler first records its
 * request, then takes the mutex and answers with a reply set by the test or from the stored
 * comments. The server's handlers and the test's calls share that state, so the accessors lock the
 * same mutex and return copies. Comments are kept by issue number alone, whatever owner and
 * repository the path names. The JSON helpers at the top read posted bodies and write answers.
 */
#include "support/github_standin.hpp"

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace testsupport {
namespace {

// Writes the code point in one to four bytes: the first holds the length mark and the top bits,
// each later one six bits under 0x80. U+00E9 becomes C3 A9, and U+1F600 becomes F0 9F 98 80.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The JSON string that starts at `at` (on its opening quote), decoded; a
// string this stand-in cannot read gives "<undecodable>".
std::string decode_string(std::string_view text, std::size_t at) {
  // One pass up to the first unescaped quote; what follows the string is not looked at. Running
  // out of text before that quote ends at the last return.
  std::string out;
  if (at >= text.size() || text[at] != '"') return "<undecodable>";
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') return out;
    if (c != '\\') {
      out += c;
      continue;
    }
    // Steps onto the escaped character. A text that ends in a backslash has none and counts as
    // undecodable.
    if (++i == text.size()) break;
    switch (text[i]) {
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'u': {
        if (i + 4 >= text.size()) return "<undecodable>";
        auto cp = static_cast<std::uint32_t>(
            std::strtoul(std::string(text.substr(i + 1, 4)).c_str(), nullptr, 16));
        // Leaves i on the last hex digit, since the loop's own increment moves past it.
        i += 4;
        if (cp >= 0xD800 && cp < 0xDC00 && i + 6 < text.size() && text[i + 1] == '\\' &&
            text[i + 2] == 'u') {
          const auto low = static_cast<std::uint32_t>(
              std::strtoul(std::string(text.substr(i + 3, 4)).c_str(), nullptr, 16));
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          i += 6;
        }
        append_utf8(out, cp);
        break;
      }
      default:
        // Quote, backslash and slash stand for themselves.
        out += text[i];
    }
  }
  return "<undecodable>";
}

void reply_with(const GitHubStandIn::Reply& reply, httplib::Response& res) {
  res.status = reply.status;
  for (const auto& [name, value] : reply.headers) res.set_header(name, value);
  res.set_content(reply.body, "application/json");
}

}  // namespace

std::string GitHubStandIn::comment_url(const std::string& owner, const std::string& repo, int issue,
                                       std::int64_t id) {
  return "https://github.com/" + owner + "/" + repo + "/pull/" + std::to_string(issue) +
         "#issuecomment-" + std::to_string(id);
}

std::string GitHubStandIn::comment_answer(const std::string& owner, const std::string& repo,
                                          int issue, const Comment& comment) {
  return "{\"id\":" + std::to_string(comment.id) +
         ",\"html_url\":" + json_quote(comment_url(owner, repo, issue, comment.id)) +
         ",\"body\":" + json_quote(comment.body) + "}";
}

// Bytes from 0x20 up other than quote and backslash pass through unchanged, so UTF-8 text stays as
// it is and must already be valid.
std::string json_quote(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    // Where char is signed, the bytes of a UTF-8 sequence are negative. Without the cast they
    // would pass the test below 0x20 and be escaped as control characters.
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (b < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", b);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// The marker lets a test tell a header that was not sent from one sent empty.
std::string GitHubStandIn::Request::header(const std::string& name) const {
  const auto it = headers.find(name);
  return it == headers.end() ? "<absent>" : it->second;
}

// Accepts only a body that begins with exactly these characters, without spaces and with "body" as
// the first member. The head's length is then the position of the value's opening quote.
std::string GitHubStandIn::Request::comment_body() const {
  constexpr std::string_view kHead = "{\"body\":";
  if (!std::string_view(body).starts_with(kHead)) return "<undecodable>";
  return decode_string(body, kHead.size());
}

GitHubStandIn::GitHubStandIn() {
  auto& s = server_.server();
  // The optional prefix is a non-capturing group, so matches[1] is the number with or without it.
  s.Get(R"((?:/api/v3)?/repos/[^/]+/[^/]+/pulls/(\d+))",
        [this](const httplib::Request& req, httplib::Response& res) {
          record(req);
          res.set_content("{\"number\":" + std::string(req.matches[1]) + ",\"state\":\"open\"}",
                          "application/json");
        });
  s.Get(R"((?:/api/v3)?/user)", [this](const httplib::Request& req, httplib::Response& res) {
    record(req);
    // Taken only after record() has returned: record() locks the same mutex, which is not
    // recursive, so the reverse order would deadlock. The other handlers keep this order too.
    std::lock_guard lock(mu_);
    reply_with(user_reply_.value_or(Reply{200, "{\"login\":\"" + std::string(kLogin) + "\"}", {}}),
               res);
  });
  s.Post(R"(/(?:api/)?graphql)", [this](const httplib::Request& req, httplib::Response& res) {
    record(req);
    std::lock_guard lock(mu_);
    std::string login = kLogin;
    // Cuts from "[bot]" to the end. kLogin must contain that text, as erase() throws when find()
    // gives npos.
    login.erase(login.find("[bot]"));
    reply_with(graphql_reply_.value_or(
                   Reply{200, "{\"data\":{\"viewer\":{\"login\":\"" + login + "\"}}}", {}}),
               res);
  });
  const auto listing = [this](const httplib::Request& req, httplib::Response& res) {
    record(req);
    list(std::atoi(std::string(req.matches[1]).c_str()), req, res);
  };
  s.Get(R"((?:/api/v3)?/repos/[^/]+/[^/]+/issues/(\d+)/comments)", listing);
  // The form of path that list() writes into its Link header, so a client following the links
  // comes back to the same handler.
  s.Get(R"((?:/api/v3)?/repositories/1/issues/(\d+)/comments)", listing);
  s.Post(R"((?:/api/v3)?/repos/([^/]+)/([^/]+)/issues/(\d+)/comments)",
         [this](const httplib::Request& req, httplib::Response& res) {
           record(req);
           const int issue = std::atoi(std::string(req.matches[3]).c_str());
           std::lock_guard lock(mu_);
           // Checked before an id is drawn, so a creation answered this way stores nothing and
           // uses up no id.
           if (take_write_reply(res)) return;
           // The temporary Request only serves to reach comment_body(). A body it cannot read is
           // stored as "<undecodable>", where the test can see it.
           const Comment comment{next_id_++, Request{"", "", req.body, {}}.comment_body(), kLogin};
           comments_[issue].push_back(comment);
           res.status = 201;
           res.set_content(comment_answer(req.matches[1], req.matches[2], issue, comment),
                           "application/json");
         });
  s.Patch(R"((?:/api/v3)?/repos/([^/]+)/([^/]+)/issues/comments/(\d+))",
          [this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            edit(std::atoll(std::string(req.matches[3]).c_str()), req, res);
          });
  server_.start();
}

bool GitHubStandIn::take_write_reply(httplib::Response& res) {
  if (!next_write_reply_) return false;
  reply_with(*next_write_reply_, res);
  // Cleared once used, so that one write alone gets this reply.
  next_write_reply_.reset();
  return true;
}

void GitHubStandIn::record(const httplib::Request& req) {
  std::lock_guard lock(mu_);
  requests_.push_back({req.method, req.target, req.body, req.headers});
}

void GitHubStandIn::edit(std::int64_t id, const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mu_);
  // The reply for a single write comes before the standing edit reply, and both come before the
  // lookup, so neither changes a comment.
  if (take_write_reply(res)) return;
  if (edit_reply_) {
    reply_with(*edit_reply_, res);
    return;
  }
  // The path names only the comment, so every issue is searched. The map's key then supplies the
  // issue number for the answer's html_url. If two comments share an id, the first one found is
  // edited.
  for (auto& [issue, list] : comments_) {
    for (auto& comment : list) {
      if (comment.id != id) continue;
      comment.body = Request{"", "", req.body, {}}.comment_body();
      res.set_content(comment_answer(req.matches[1], req.matches[2], issue, comment),
                      "application/json");
      return;
    }
  }
  res.status = 404;
  res.set_content(R"({"message":"Not Found"})", "application/json");
}

void GitHubStandIn::list(int issue, const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mu_);
  if (listing_reply_) {
    reply_with(*listing_reply_, res);
    return;
  }
  // An issue not seen before gets an empty entry here, so its listing is an empty array and not a
  // 404.
  const std::vector<Comment>& all = comments_[issue];
  const int page = req.has_param("page") ? std::atoi(req.get_param_value("page").c_str()) : 1;
  // Pages count from 1: page 3 at two comments a page starts at index 4. A page past the end gives
  // an empty array.
  const std::size_t first =
      static_cast<std::size_t>(page - 1) * static_cast<std::size_t>(page_size_);
  std::string body = "[";
  for (std::size_t i = first; i < all.size() && i < first + static_cast<std::size_t>(page_size_);
       ++i) {
    if (i > first) body += ",";
    const std::string user =
        all[i].login.empty() ? "null" : "{\"login\":" + json_quote(all[i].login) + "}";
    body += "{\"id\":" + std::to_string(all[i].id) + ",\"user\":" + user +
            ",\"body\":" + json_quote(all[i].body) + "}";
  }
  body += "]";
  // Rounds up: five comments at two a page make (5 + 2 - 1) / 2 = 3 pages. An empty list counts as
  // one page, so it gets no next link.
  const std::size_t pages = all.empty() ? 1
                                        : (all.size() + static_cast<std::size_t>(page_size_) - 1) /
                                              static_cast<std::size_t>(page_size_);
  // GitHub's order: prev, next, last, first.
  const std::string base = link_base_.empty() ? server_.url("/") : link_base_;
  // The path is appended directly, so a base set with set_link_base() must end in a slash.
  const std::string stem =
      base + "repositories/1/issues/" + std::to_string(issue) + "/comments?per_page=100&page=";
  std::vector<std::string> links;
  const auto link = [&](std::size_t to, const char* rel) {
    links.push_back("<" + stem + std::to_string(to) + ">; rel=\"" + rel + "\"");
  };
  const auto at = static_cast<std::size_t>(page);
  // Page 2 of 3 names prev 1, next 3, last 3 and first 1; a lone page names none and gets no Link
  // header.
  if (links_ == Links::all && at > 1) link(at - 1, "prev");
  if (at < pages) link(at + 1, "next");
  if (links_ == Links::all && at < pages) link(pages, "last");
  if (links_ == Links::all && at > 1) link(1, "first");
  std::string value;
  for (const auto& l : links) value += (value.empty() ? "" : ", ") + l;
  if (!value.empty()) res.set_header("Link", value);
  for (const auto& [name, value] : listing_headers_) res.set_header(name, value);
  res.set_content(body, "application/json");
}

std::int64_t GitHubStandIn::add_comment(int issue, const std::string& body,
                                        const std::string& login) {
  std::lock_guard lock(mu_);
  comments_[issue].push_back({next_id_, body, login});
  // Returns the id just stored and moves the counter on for the next comment.
  return next_id_++;
}

// The id is not compared with others, nor is the counter moved, so the caller must choose one that
// stays unique.
void GitHubStandIn::put_comment(int issue, const Comment& comment) {
  std::lock_guard lock(mu_);
  comments_[issue].push_back(comment);
}

std::vector<GitHubStandIn::Comment> GitHubStandIn::comments(int issue) {
  std::lock_guard lock(mu_);
  return comments_[issue];
}

std::vector<GitHubStandIn::Request> GitHubStandIn::requests() {
  std::lock_guard lock(mu_);
  return requests_;
}

// The size must be at least 1, as list() divides by it.
void GitHubStandIn::set_page_size(int size) {
  std::lock_guard lock(mu_);
  page_size_ = size;
}

void GitHubStandIn::set_link_base(const std::string& base) {
  std::lock_guard lock(mu_);
  link_base_ = base;
}

// An empty optional brings the stored comments back; the setters for user, GraphQL and edit
// replies work the same way.
void GitHubStandIn::set_listing_reply(std::optional<Reply> reply) {
  std::lock_guard lock(mu_);
  listing_reply_ = std::move(reply);
}

// A reply set with set_listing_reply() goes out without these headers, since list() returns before
// adding them.
void GitHubStandIn::set_listing_headers(std::vector<std::pair<std::string, std::string>> headers) {
  std::lock_guard lock(mu_);
  listing_headers_ = std::move(headers);
}

void GitHubStandIn::set_links(Links links) {
  std::lock_guard lock(mu_);
  links_ = links;
}

void GitHubStandIn::set_user_reply(std::optional<Reply> reply) {
  std::lock_guard lock(mu_);
  user_reply_ = std::move(reply);
}

void GitHubStandIn::set_graphql_reply(std::optional<Reply> reply) {
  std::lock_guard lock(mu_);
  graphql_reply_ = std::move(reply);
}

void GitHubStandIn::set_edit_reply(std::optional<Reply> reply) {
  std::lock_guard lock(mu_);
  edit_reply_ = std::move(reply);
}

// Waits until the next POST or PATCH of a comment; a second call before then replaces the first.
void GitHubStandIn::reply_to_next_write(Reply reply) {
  std::lock_guard lock(mu_);
  next_write_reply_ = std::move(reply);
}

}  // namespace testsupport
