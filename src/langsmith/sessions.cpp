#include "langsmith/sessions.hpp"

#include <malloc.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "http/client.hpp"
#include "http/retry.hpp"
#include "http/url.hpp"
#include "langsmith/evaluation.hpp"
#include "langsmith/recorded_name.hpp"
#include "langsmith/retry_log.hpp"
#include "util/ascii.hpp"
#include "util/percent.hpp"
#include "util/quote.hpp"

namespace langsmith {
namespace {

// The API's own path, as a self-hosted endpoint is written with it.
constexpr std::string_view kApiPaths[] = {"/api/v1", "/api/v1/", "/api", "/api/"};

// The length of the API's path that `endpoint` ends with, or 0.
std::size_t api_path_length(std::string_view endpoint) {
  for (const std::string_view path : kApiPaths) {
    if (endpoint.ends_with(path)) return path.size();
  }
  return 0;
}

// Cuts "api." where it begins a label of the host name: the host starts
// after "://" (or at the start, without one) and ends at the first '/',
// '?' or '#'.
void cut_api_label(std::string& address) {
  const std::size_t scheme_end = address.find("://");
  const std::size_t host = scheme_end == std::string::npos ? 0 : scheme_end + 3;
  const std::size_t host_end = std::min(address.find_first_of("/?#", host), address.size());
  for (std::size_t at = address.find("api.", host); at != std::string::npos && at + 4 <= host_end;
       at = address.find("api.", at + 1)) {
    if (at == host || address[at - 1] == '.') {
      address.erase(at, 4);
      return;
    }
  }
}

// The web application's address (see experiment_url_for()). Credentials in
// the endpoint's user part stay out of it: the address is published in the
// summary page and the pull-request comment.
std::string web_base(std::string_view api_endpoint) {
  std::string endpoint = http::without_user_part(api_endpoint);
  if (const std::size_t path = api_path_length(endpoint); path != 0) {
    endpoint.resize(endpoint.size() - path);
  } else {
    cut_api_label(endpoint);
  }
  return endpoint;
}

// The lines under a failed request's error that say what to do.
constexpr std::string_view kKeyHint =
    "set LANGCHAIN_API_KEY (or LANGSMITH_API_KEY) to an API key of the workspace that holds the "
    "experiment";
constexpr std::string_view kWebAppHint =
    "LANGCHAIN_ENDPOINT should be the API address (https://api.smith.langchain.com), not the web "
    "application's";

// Whether an answer is a web page (the web application's address answers
// the API's paths with one) rather than the API's JSON.
bool is_html(const http::Response& response) {
  const std::string type = response.header("Content-Type").value_or("");
  constexpr std::string_view kHtml = "text/html";
  if (type.size() >= kHtml.size() && util::ascii_iequals(type.substr(0, kHtml.size()), kHtml)) {
    return true;
  }
  const std::size_t first = response.body.find_first_not_of(" \t\r\n");
  return first != std::string::npos && response.body[first] == '<';
}

// `message` with `line` as a further line of its own.
void add_line(std::string& message, std::string_view line) {
  if (!message.ends_with('\n')) message.push_back('\n');
  message += line;
}

}  // namespace

std::string api_base(std::string_view endpoint) {
  return std::string(endpoint.substr(0, endpoint.size() - api_path_length(endpoint)));
}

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
                                              std::string_view target, std::string body,
                                              Deadline deadline) {
  http::Request request;
  request.method = std::string(method);
  request.url = api_base(endpoint.address) + std::string(target);
  request.headers = {
      {"Content-Type", "application/json"},
      {"X-API-Key", endpoint.api_key},
  };
  // An organization's key works in the workspace it names.
  if (!endpoint.workspace_id.empty()) {
    request.headers.push_back({"X-Tenant-Id", endpoint.workspace_id});
  }
  request.body = std::move(body);
  // Far beyond any real list of sessions with that name, yet a bound on
  // what an answer can take (a small compressed answer can inflate).
  request.max_body = 256 * http::kMiB;

  // The whole body is read within send(), so there is no separate close
  // step that could fail here. Every request of the run only reads, so a
  // POST is sent again as a GET is.
  auto response = http::send_with_retries(request, {.retries = endpoint.retries,
                                                    .post = http::Post::queries,
                                                    .on_retry = log_retry,
                                                    .deadline = deadline});
  if (!response) return util::fail(response.error());
  if (response->body_error) {
    return util::fail(util::Error::wrap("error reading response body", *response->body_error));
  }
  return std::move(*response);
}

util::Result<std::string> answer_body(const Endpoint& endpoint, std::string_view method,
                                      std::string_view target, http::Response response) {
  const int status = response.status;
  if (status < 200 || status > 299) {
    std::string message = "request to langchain failed with status code " + std::to_string(status) +
                          ". Error: " + util::shown(response.body, util::LineFeeds::keep);
    add_line(message,
             std::string(method) + " " +
                 util::shown(http::redact(api_base(endpoint.address) + std::string(target))));
    if (status == 401 || status == 403) {
      add_line(message, endpoint.api_key.empty() ? "the API key is empty: " + std::string(kKeyHint)
                                                 : std::string(kKeyHint));
    }
    if (is_html(response)) add_line(message, kWebAppHint);
    return util::fail(std::move(message));
  }
  return std::move(response.body);
}

util::Result<std::string> request_sessions(const Endpoint& endpoint, std::string_view query,
                                           Deadline deadline) {
  // The service leaves a session's statistics out unless asked for them.
  const std::string target = "/api/v1/sessions?" + std::string(query) + "&include_stats=true";
  auto response = send_api_request(endpoint, "GET", target, {}, deadline);
  if (!response) return util::fail(std::move(response.error()));
  // A web page cannot be the sessions' JSON: the decoder's error for it,
  // and where the address should lead.
  const bool html = is_html(*response);
  auto body = answer_body(endpoint, "GET", target, std::move(*response));
  if (!body) return util::fail(std::move(body.error()));
  if (html) {
    if (auto decoded = decode_first_evaluation(*body); !decoded) {
      std::string message = decoded.error().message();
      add_line(message, kWebAppHint);
      return util::fail(std::move(message));
    }
  }
  return body;
}

util::Result<SessionInfo> GetSessionInfo(
    const Endpoint& endpoint, std::string_view experiment_name, Deadline deadline,
    std::optional<std::chrono::system_clock::time_point> command_start) {
  // Large buffers (the answer, the record's text, the page) come from the
  // heap and stay with the process once freed, instead of each being
  // mapped afresh: the page then takes the pages the answer held, already
  // faulted in, rather than having the kernel clear new ones.
  ::mallopt(M_MMAP_MAX, 0);
  ::mallopt(M_TRIM_THRESHOLD, -1);
  auto body = request_sessions(endpoint, "name=" + escape_query_value(experiment_name), deadline);
  if (!body) return util::fail(std::move(body.error()));

  auto evaluations = decode_first_evaluation(*body);
  if (!evaluations) return util::fail(evaluations.error());
  if (evaluations->count == 0) {
    std::string none = "no session found for experiment with name " + util::shown(experiment_name);
    if (!command_start) return util::fail(std::move(none));
    auto recorded = find_recorded_session(endpoint, experiment_name, *command_start, deadline);
    if (!recorded) return util::fail(std::move(recorded.error()));
    if (!*recorded) return util::fail(none + "\n" + recorded_name_hint(experiment_name));
    return std::move(**recorded);
  }
  // The answer is not needed any more; its memory is given back before
  // the record is rendered.
  *body = std::string();

  const Evaluation& first = evaluations->first;
  SessionInfo info;
  info.experiment_url = experiment_url_for(endpoint.address, first);
  info.first = std::move(evaluations->first);
  info.session_count = evaluations->count;
  info.recorded_name = experiment_name;
  return info;
}

}  // namespace langsmith
