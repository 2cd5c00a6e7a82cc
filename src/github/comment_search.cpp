// The search through an issue's comments: newest pages first where GitHub
// names the last page, else from the first page on.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "github/client.hpp"
#include "github/link.hpp"
#include "github/media.hpp"

namespace github {
namespace {

// The newest comment of a page (GitHub lists the oldest first) that
// `wanted` accepts.
std::optional<IssueComment> newest_wanted(std::vector<IssueComment>& page,
                                          const std::function<bool(const IssueComment&)>& wanted) {
  for (auto it = page.rbegin(); it != page.rend(); ++it) {
    if (wanted(*it)) return std::move(*it);
  }
  return std::nullopt;
}

}  // namespace

util::Result<CommentSearch> Client::find_issue_comment(
    std::string_view owner, std::string_view repo, std::int32_t number,
    const std::function<bool(const IssueComment&)>& wanted) {
  struct Page {
    std::vector<IssueComment> comments;
    http::Response answer;  // its headers (the links); the body already read
  };
  const auto read = [&](const std::string& url) -> util::Result<Page> {
    auto response = exchange(make_request("GET", url, std::string(kMediaTypeV3)));
    if (!response) return util::fail(std::move(response.error()));
    auto comments = decoded(*response, decode_issue_comments);
    if (!comments) return util::fail(std::move(comments.error()));
    response->body.clear();
    return Page{std::move(*comments), std::move(*response)};
  };

  CommentSearch search;
  int pages = 0;
  // Whether the page at `url` is read: it lies under the base address and
  // the page limit is not reached; otherwise the search says why it stops.
  const auto may_read = [&](std::string& url) {
    if (!within_base(url, base_url_)) {
      search.stop = CommentSearch::Stop::other_host;
    } else if (pages == kMaxListPages) {
      search.stop = CommentSearch::Stop::page_limit;
    } else {
      return true;
    }
    search.unfollowed_page = std::move(url);
    return false;
  };
  auto first =
      read(repo_url(owner, repo) + "/issues/" + std::to_string(number) + "/comments?per_page=100");
  if (!first) return util::fail(std::move(first.error()));
  std::optional<IssueComment> first_match = newest_wanted(first->comments, wanted);
  first->comments = {};
  pages = 1;

  std::optional<std::string> url = find_link(first->answer, "last");
  if (!url) {
    // A server that names only the next page: every page is read, and the
    // newest match is the last one found.
    search.found = std::move(first_match);
    Page page = std::move(*first);
    for (url = find_link(page.answer, "next"); url; url = find_link(page.answer, "next")) {
      if (!may_read(*url)) break;
      auto next = read(*url);
      if (!next) return util::fail(std::move(next.error()));
      page = std::move(*next);
      ++pages;
      if (auto match = newest_wanted(page.comments, wanted)) search.found = std::move(match);
    }
    return search;
  }

  // From the last page back: the first page that holds a match holds the
  // newest one.
  search.newest_first = true;
  for (;;) {
    if (!may_read(*url)) break;
    auto page = read(*url);
    if (!page) return util::fail(std::move(page.error()));
    ++pages;
    if (auto match = newest_wanted(page->comments, wanted)) {
      search.found = std::move(match);
      return search;
    }
    auto previous = find_link(page->answer, "prev");
    // A page without a previous one is the first page, read again just now.
    if (!previous) return search;
    // The previous page is the first one, whose comments are at hand.
    if (previous == find_link(page->answer, "first")) break;
    url = std::move(previous);
  }
  // The pages read from the end hold no match: the first page's is the newest.
  search.found = std::move(first_match);
  return search;
}

}  // namespace github
