/*
 * Posts a report as an issue comment, editing the earlier one where possible. The marker ties the
 * two together: it is built from a key, and a comment whose last line is that marker counts as the
 * earlier report. The body passed in must therefore end with the marker line, or the next run will
 * not find it. An unknown login, no match or a refused edit leads to a new comment, while a failed
 * search or edit is returned as an error and creates nothing.
 */
#include "publish/comment_update.hpp"

#include <string>

#include "http/url.hpp"
#include "jsonlog/logger.hpp"
#include "util/hex.hpp"
#include "util/utf8.hpp"

namespace publish {
namespace {

// A search that stopped early is logged, not failed. If it found nothing, a new comment is created
// even though an unread page may hold a match.
void log_unread_pages(const github::CommentSearch& search) {
  using Stop = github::CommentSearch::Stop;
  if (search.stop == Stop::other_host) {
    jsonlog::info("not following the comment list to another address",
                  {{"url", http::redact(search.unfollowed_page)}});
  } else if (search.stop == Stop::page_limit) {
    const std::string pages = std::to_string(github::kMaxListPages);
    jsonlog::info(search.newest_first
                      ? "comment list read as far as " + pages + " pages from the newest"
                      : "comment list read as far as page " + pages,
                  {{"url", http::redact(search.unfollowed_page)}});
  }
}

}  // namespace

// Escaping keeps the key from closing the HTML comment or breaking its line, and escaping '%' too
// keeps different keys distinct. The second of two adjacent hyphens is escaped: "a--b" becomes
// "a-%2Db".
std::string report_marker(std::string_view key) {
  std::string out = "<!-- quorvane report: ";
  const char* p = key.data();
  const char* const end = p + key.size();
  char previous = 0;
  while (p != end) {
    const auto c = static_cast<unsigned char>(*p);
    const std::size_t len = util::decode_utf8({p, static_cast<std::size_t>(end - p)}).length;
    if (len == 0 || c < 0x20 || c == 0x7F || c == '%' || c == '<' || c == '>' ||
        (c == '-' && previous == '-')) {
      out.push_back('%');
      util::append_hex(out, c, 2, util::HexCase::upper);
      // The output now ends in a hex digit, so a following '-' may stand as it is: "a---b" gives
      // "a-%2D-b".
      previous = 0;
      ++p;
      continue;
    }
    out.append(p, len);
    previous = static_cast<char>(c);
    p += len;
  }
  out += " -->";
  return out;
}

bool ends_with_marker_line(std::string_view body, std::string_view marker) {
  if (!body.ends_with(marker)) return false;
  // The size test comes first because a body that is only the marker has no preceding byte to
  // read.
  return body.size() == marker.size() || body[body.size() - marker.size() - 1] == '\n';
}

util::Result<PostedComment> update_report_comment(github::Client& client, std::string_view owner,
                                                  std::string_view repo, std::int32_t number,
                                                  std::string_view body, std::string_view marker) {
  const auto create = [&]() -> util::Result<PostedComment> {
    auto url = client.create_issue_comment(owner, repo, number, body);
    if (!url) return util::fail(std::move(url.error()));
    return PostedComment{std::move(*url), false};
  };
  // Anyone who may comment on the pull request can end a comment with the
  // marker: only a comment of the token's own account is ever edited.
  const github::TokenOwner me = client.token_owner();
  if (me.login.empty()) {
    jsonlog::info("the token's login is unknown, so a new comment is created",
                  {{"user", me.user_problem}, {"graphql", me.graphql_problem}});
    return create();
  }

  const auto search =
      client.find_issue_comment(owner, repo, number, [&](const github::IssueComment& comment) {
        return comment.id > 0 && github::same_login(comment.login, me.login) &&
               ends_with_marker_line(comment.body, marker);
      });
  if (!search) return util::fail(search.error());
  log_unread_pages(*search);
  if (!search->found) return create();

  auto edit = client.edit_issue_comment(owner, repo, search->found->id, body);
  if (!edit) return util::fail(edit.error());
  if (!edit->refused) return PostedComment{std::move(edit->html_url), true};
  jsonlog::info("the report's comment cannot be updated, so a new comment is created",
                {{"reason", edit->refusal}});
  return create();
}

}  // namespace publish
