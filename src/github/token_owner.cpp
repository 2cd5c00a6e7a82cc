// Who the token belongs to: the REST API's authenticated user, else the
// GraphQL API's viewer.
#include <string>
#include <utility>

#include "github/client.hpp"
#include "github/media.hpp"
#include "http/url.hpp"
#include "util/quote.hpp"

namespace github {
namespace {

constexpr std::string_view kViewerQuery = "query { viewer { login } }";
constexpr std::string_view kNoLogin = "the answer names no login";

}  // namespace

util::Result<std::string> Client::user_login() {
  const auto request = make_request("GET", base_url_ + "user", std::string(kMediaTypeV3));
  auto response = exchange(request);
  if (!response) return util::fail(std::move(response.error()));
  const std::string asked = "GET " + util::shown(http::redact(request.url));
  auto login = decoded(*response, decode_user_login, asked);
  if (!login || !login->empty()) return login;
  return util::fail(asked + ": " + std::string(kNoLogin));
}

util::Result<std::string> Client::viewer_login() {
  auto request = make_request("POST", graphql_url(base_url_), "application/json");
  set_json_body(request, "query", kViewerQuery);
  auto response = exchange(request);
  if (!response) return util::fail(std::move(response.error()));
  const std::string asked = "POST " + util::shown(http::redact(request.url));
  auto answer = decoded(*response, decode_viewer_login, asked);
  if (!answer) return util::fail(std::move(answer.error()));
  if (answer->login.empty()) {
    // GraphQL tells of its failures with status 200 and an "errors" list.
    return util::fail(asked + ": " +
                      (answer->first_message.empty()
                           ? std::string(kNoLogin)
                           : util::shown(answer->first_message, util::LineFeeds::keep)));
  }
  return std::move(answer->login);
}

TokenOwner Client::token_owner() {
  TokenOwner owner;
  // Whatever keeps GET user from naming the login (401 or 403 for an
  // installation token; a server error or a broken connection too), the
  // GraphQL query may still name it.
  auto user = user_login();
  if (user) {
    owner.login = std::move(*user);
    return owner;
  }
  owner.user_problem = user.error().message();
  auto viewer = viewer_login();
  if (viewer) {
    owner.login = std::move(*viewer);
    return owner;
  }
  owner.graphql_problem = viewer.error().message();
  return owner;
}

}  // namespace github
