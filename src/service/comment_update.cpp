/*
 * Puts a report on a pull request, by rewriting an earlier comment where it can and by creating
 * one otherwise. The token's account is looked up first, since the search compares each comment's
 * author with it. What the search finds then decides between an edit and a creation. An error from
 * the search or the edit goes back to the caller and creates nothing, whereas a refused edit ends
 * in a new comment.
 */
#include "service/comment_update.hpp"

#include <string>

#include "http/url.hpp"
#include "jsonlog/logger.hpp"
#include "service/github.hpp"

namespace service {
namespace {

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

util::Status update_report_comment(github::Client& client, std::string_view owner,
                                   std::string_view repo, std::int32_t number,
                                   std::string_view body, std::string_view marker) {
  // Anyone who may comment on the pull request can end a comment with the
  // marker: only a comment of the token's own account is ever edited.
  const github::TokenOwner me = client.token_owner();
  if (me.login.empty()) {
    jsonlog::info("the token's login is unknown, so a new comment is created",
                  {{"user", me.user_problem}, {"graphql", me.graphql_problem}});
    return client.create_issue_comment(owner, repo, number, body);
  }

  const auto search =
      client.find_issue_comment(owner, repo, number, [&](const github::IssueComment& comment) {
        // The edit below addresses the comment by this id, so one without a positive id is no
        // match.
        return comment.id > 0 && github::same_login(comment.login, me.login) &&
               ends_with_marker_line(comment.body, marker);
      });
  if (!search) return util::fail(search.error());
  // Logged before the result is used, because a comment on an unread page would explain why a new
  // one appears.
  log_unread_pages(*search);
  if (!search->found) return client.create_issue_comment(owner, repo, number, body);

  const auto edit = client.edit_issue_comment(owner, repo, search->found->id, body);
  if (!edit) return util::fail(edit.error());
  // A refusal arrives as a successful result with its own flag, apart from the errors returned
  // above.
  if (!edit->refused) return {};
  jsonlog::info("the report's comment cannot be updated, so a new comment is created",
                {{"reason", edit->refusal}});
  return client.create_issue_comment(owner, repo, number, body);
}

}  // namespace service
