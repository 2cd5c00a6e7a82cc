#include "langsmith/sessions.hpp"

#include <malloc.h>

#include <string>
#include <string_view>

#include "http/client.hpp"
#include "http/retry.hpp"
#include "http/url.hpp"
#include "langsmith/evaluation.hpp"
#include "langsmith/retry_log.hpp"
#include "util/ascii.hpp"
#include "util/percent.hpp"
#include "util/quote.hpp"

namespace langsmith {
namespace {

// The web application's address: the API endpoint with its first "api." cut.
// Credentials in the endpoint's user part stay out of it: the address is
// published in the summary page and the pull-request comment.
std::string web_base(std::string_view api_endpoint) {
  std::string endpoint = http::without_user_part(api_endpoint);
  const std::size_t at = endpoint.find("api.");
  if (at != std::string::npos) endpoint.erase(at, 4);
  return endpoint;
}

}  // namespace

std::string escape_query_value(std::string_view text) {
  return util::percent_encode(text, [](unsigned char c) {
    return util::is_ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
  });
}

std::string experiment_url_for(std::string_view endpoint, const Evaluation& session) {
  return web_base(endpoint) + "/o/" + session.TenantID + "/datasets/" + session.ReferenceDatasetID +
         "/compare?selectedSessions=" + session.ID;
}

util::Result<http::Response> send_api_request(const Endpoint& endpoint, std::string_view method,
                                              std::string_view target, std::string body) {
  http::Request request;
  request.method = std::string(method);
  request.url = endpoint.address + std::string(target);
  request.headers = {
      {"Content-Type", "application/json"},
      {"X-API-Key", endpoint.api_key},
  };
  request.body = std::move(body);
  // Far beyond any real list of sessions with that name, yet a bound on
  // what an answer can take (a small compressed answer can inflate).
  request.max_body = 256 * http::kMiB;

  // The whole body is read within send(), so there is no separate close
  // step that could fail here. Every request of the run only reads, so a
  // POST is sent again as a GET is.
  auto response = http::send_with_retries(
      request, {.retries = endpoint.retries, .post = http::Post::queries, .on_retry = log_retry});
  if (!response) return util::fail(response.error());
  if (response->body_error) {
    return util::fail(util::Error::wrap("error reading response body", *response->body_error));
  }
  return std::move(*response);
}

util::Result<std::string> answer_body(http::Response response) {
  if (response.status < 200 || response.status > 299) {
    return util::fail("request to langchain failed with status code " +
                      std::to_string(response.status) +
                      ". Error: " + util::shown(response.body, util::LineFeeds::keep));
  }
  return std::move(response.body);
}

util::Result<std::string> request_sessions(const Endpoint& endpoint, std::string_view query) {
  auto response = send_api_request(endpoint, "GET", "/api/v1/sessions?" + std::string(query));
  if (!response) return util::fail(std::move(response.error()));
  return answer_body(std::move(*response));
}

util::Result<SessionInfo> GetSessionInfo(const Endpoint& endpoint,
                                         std::string_view experiment_name) {
  // Large buffers (the answer, the record's text, the page) come from the
  // heap and stay with the process once freed, instead of each being
  // mapped afresh: the page then takes the pages the answer held, already
  // faulted in, rather than having the kernel clear new ones.
  ::mallopt(M_MMAP_MAX, 0);
  ::mallopt(M_TRIM_THRESHOLD, -1);
  auto body = request_sessions(endpoint, "name=" + escape_query_value(experiment_name));
  if (!body) return util::fail(std::move(body.error()));

  auto evaluations = decode_first_evaluation(*body);
  if (!evaluations) return util::fail(evaluations.error());
  if (evaluations->count == 0) {
    return util::fail("no session found for experiment with name " + util::shown(experiment_name));
  }
  // The answer is not needed any more; its memory is given back before
  // the record is rendered.
  *body = std::string();

  const Evaluation& first = evaluations->first;
  SessionInfo info;
  info.experiment_url = experiment_url_for(endpoint.address, first);
  info.first = std::move(evaluations->first);
  info.session_count = evaluations->count;
  return info;
}

}  // namespace langsmith
