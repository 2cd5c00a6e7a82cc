#pragma once

#include <httplib.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/loopback_server.hpp"

namespace testsupport {

// A stand-in for the part of GitHub's API that the pull-request comment
// uses, on a loopback port, keeping issue comments as GitHub would:
//   GET   /repos/o/r/pulls/N              {"number":N}
//   GET   /user                           {"login":"github-actions[bot]"}
//   POST  /graphql                        {"data":{"viewer":{"login":"github-actions"}}}
//   GET   /repos/o/r/issues/N/comments    a page of comments, oldest first,
//                                         with a Link header naming the
//                                         previous, next, last and first
//                                         pages where there are others
//   GET   /repositories/1/issues/N/comments  the same (GitHub's page links
//                                         take this form)
//   POST  /repos/o/r/issues/N/comments    creates a comment (201) by the
//                                         token's login
//   PATCH /repos/o/r/issues/comments/ID   replaces its body (200, 404)
// (both answer with the comment: its id, html_url and body)
// The same paths are served under /api/v3, and the GraphQL one at
// /api/graphql (GitHub Enterprise Server's bases). Any owner and repository
// names are accepted. Comment ids start beyond the 32-bit range, as
// GitHub's do. Every request is recorded.
class GitHubStandIn {
 public:
  // The token's login as the REST API writes it; the GraphQL API answers
  // it without "[bot]".
  static constexpr const char* kLogin = "github-actions[bot]";

  struct Comment {
    std::int64_t id = 0;
    std::string body;
    std::string login = kLogin;  // its author; empty: "user" is null
  };
  struct Request {
    std::string method, target, body;  // target: path and query as sent
    httplib::Headers headers;
    std::string header(const std::string& name) const;
    // The "body" member of a JSON request body, decoded.
    std::string comment_body() const;
  };
  struct Reply {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
  };

  GitHubStandIn();

  // The page of comment `id` on pull request `issue`, as the answers to its
  // creation and edits give it ("html_url").
  static std::string comment_url(const std::string& owner, const std::string& repo, int issue,
                                 std::int64_t id);

  // "http://127.0.0.1:PORT/", the API base address.
  std::string base() const { return server_.url("/"); }

  // Adds a comment as if `login` had posted it; returns its id.
  std::int64_t add_comment(int issue, const std::string& body, const std::string& login = kLogin);
  // Adds a comment with the id it names.
  void put_comment(int issue, const Comment& comment);
  std::vector<Comment> comments(int issue);
  std::vector<Request> requests();

  // Comments per listing page, whatever per_page asks for.
  void set_page_size(int size);
  // Next-page links point to this base address instead of this server's.
  void set_link_base(const std::string& base);
  // Answers listings with `reply` instead of comments.
  void set_listing_reply(std::optional<Reply> reply);
  // Adds these headers to every listing page.
  void set_listing_headers(std::vector<std::pair<std::string, std::string>> headers);
  // Which page links a listing page names: all that apply, as GitHub does,
  // or only the next page.
  enum class Links { all, next_only };
  void set_links(Links links);
  // Answers GET user, the GraphQL query and edits with `reply` instead.
  void set_user_reply(std::optional<Reply> reply);
  void set_graphql_reply(std::optional<Reply> reply);
  void set_edit_reply(std::optional<Reply> reply);
  // Answers the next comment creation or update (POST or PATCH) with
  // `reply` instead of doing it; the ones after it are done again.
  void reply_to_next_write(Reply reply);

 private:
  void record(const httplib::Request& req);
  static std::string comment_answer(const std::string& owner, const std::string& repo, int issue,
                                    const Comment& comment);
  // Answers with the reply set for the next write, if any (mu_ held).
  bool take_write_reply(httplib::Response& res);
  void list(int issue, const httplib::Request& req, httplib::Response& res);
  void edit(std::int64_t id, const httplib::Request& req, httplib::Response& res);

  LoopbackServer server_;
  std::mutex mu_;
  std::map<int, std::vector<Comment>> comments_;
  std::vector<Request> requests_;
  std::int64_t next_id_ = 5000000001;
  int page_size_ = 100;
  std::string link_base_;
  std::optional<Reply> listing_reply_;
  std::vector<std::pair<std::string, std::string>> listing_headers_;
  Links links_ = Links::all;
  std::optional<Reply> user_reply_, graphql_reply_, edit_reply_;
  std::optional<Reply> next_write_reply_;
};

// `text` as a JSON string, quotes included (for the stand-ins' answers).
std::string json_quote(const std::string& text);

}  // namespace testsupport
