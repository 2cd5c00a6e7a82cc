// Who the token belongs to: the REST API's authenticated user, else the
// GraphQL API's viewer.
#include <string>
#include <utility>

#include "github/client.hpp"
#include "github/media.hpp"
#include "http/url.hpp"
#include "json/escape.hpp"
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
  auto login = decode_user_login(response->body);
  if (!login)
    return util::fail(util::Error::wrap("GET " + util::shown(http::redact(request.url)),
                                        std::move(login.error())));
  if (response->status == 202) return util::fail(std::string(kAcceptedText));
  if (login->empty())
    return util::fail("GET " + util::shown(http::redact(request.url)) + ": " +
                      std::string(kNoLogin));
  return login;
}

util::Result<std::string> Client::viewer_login() {
  auto request = make_request("POST", graphql_url(base_url_), "application/json");
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = "{\"query\":";
  json::append_string_literal(request.body, kViewerQuery);
  request.body += "}\n";
  auto response = exchange(request);
  if (!response) return util::fail(std::move(response.error()));
  auto answer = decode_viewer_login(response->body);
  if (!answer) {
    return util::fail(util::Error::wrap("POST " + util::shown(http::redact(request.url)),
                                        std::move(answer.error())));
  }
  if (response->status == 202) return util::fail(std::string(kAcceptedText));
  if (answer->login.empty()) {
    // GraphQL tells of its failures with status 200 and an "errors" list.
    return util::fail("POST " + util::shown(http::redact(request.url)) + ": " +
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
