#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "http/client.hpp"
#include "http/retry.hpp"
#include "langsmith/evaluation.hpp"
#include "util/error.hpp"

namespace langsmith {

// Where the run's lookups reach the LangSmith API, and as whom.
// (Every member has an initializer, so that a caller may name only some.)
struct Endpoint {
  // The API's address as the user gives it: the service's base address
  // ("https://api.smith.langchain.com"), or a self-hosted one with the
  // API's path, as LangSmith documents it ("https://host/api/v1").
  std::string address = {};
  std::string api_key = {};  // sent as X-API-Key, also when empty
  // The workspace the requests are made in (sent as X-Tenant-Id); empty for
  // the API key's own.
  std::string workspace_id = {};
  // How many times a failed request is sent again.
  int retries = http::kDefaultRetries;
};

struct SessionInfo {
  // The answer's first session; the later ones were checked, not kept.
  Evaluation first;
  std::size_t session_count = 0;  // never 0 on success
  std::string experiment_url;
  // The name the session is recorded under: the one asked for, or that name
  // with the suffix an SDK added to it.
  std::string recorded_name;
};

// The time by which a request must have ended, its retries and their
// waits included; nothing: the HTTP layer's own bounds alone.
using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// Asks the sessions API for the sessions named `experiment_name`: the first
// of them and the address of its page in the web application. Fails with
// "no session found for experiment with name NAME" when there is none.
//
// With `command_start` (when the evaluation command started), a name that
// no session has exactly is looked for once more as LangSmith's SDKs record
// it: the newest session named NAME-<8 hex>, NAME-<8 hex>-<6 hex> or
// NAME:<8 hex> that started no earlier than 10 minutes before the command
// (see recorded_name.hpp). Finding none then fails with the same text and a
// second line that says which names are looked for.
util::Result<SessionInfo> GetSessionInfo(
    const Endpoint& endpoint, std::string_view experiment_name, Deadline deadline = std::nullopt,
    std::optional<std::chrono::system_clock::time_point> command_start = std::nullopt);

// One request of the LangSmith API as every lookup of the run sends it:
// METHOD <api><target> (target: the path and query; <api> the endpoint
// without the API's own path, api_base()) with `body` and the endpoint's
// API key (and workspace), sent again as the endpoint's retries allow (a
// POST too: the run's requests only read), the answer bounded in size and
// time (and by `deadline`, retries and waits included). Gives the answer,
// whatever its status; fails with the HTTP layer's error or "error reading
// response body: ...".
util::Result<http::Response> send_api_request(const Endpoint& endpoint, std::string_view method,
                                              std::string_view target, std::string body = {},
                                              Deadline deadline = std::nullopt);

// The body of the answer to that request when its status is from 200 to
// 299; otherwise fails with "request to langchain failed with status code
// N. Error: <body>" (the body as util::shown() keeps it: at most 1 KiB, line
// feeds kept, control characters escaped), then lines of their own: the
// request ("GET <address>", its password masked), for 401 and 403 which
// key to set (and that the key was empty, when it was), and for an answer
// that is a web page that the endpoint should be the API's address.
util::Result<std::string> answer_body(const Endpoint& endpoint, std::string_view method,
                                      std::string_view target, http::Response response);

// One request of the sessions API, GET
// <api>/api/v1/sessions?<query>&include_stats=true (the service leaves a
// session's statistics out unless asked for them): its body or the errors
// of the two above. A web page with a status from
// 200 to 299 fails with the JSON decoder's error for it and the line on the
// endpoint.
util::Result<std::string> request_sessions(const Endpoint& endpoint, std::string_view query,
                                           Deadline deadline = std::nullopt);

// The endpoint without the API's path that a self-hosted endpoint is
// written with (".../api/v1", ".../api/v1/", ".../api", ".../api/"), as the
// requests add it; any other endpoint as it is.
std::string api_base(std::string_view endpoint);

// A query value with every byte except A-Z a-z 0-9 - . _ ~ percent-encoded.
std::string escape_query_value(std::string_view text);

// The address of a session's page in the web application, then
// "/o/<tenant>/datasets/<dataset>/compare?selectedSessions=<id>". The web
// application's address is the endpoint without credentials: a
// self-hosted endpoint without the API's path, which the web application
// shares the host with; any other with "api." cut where it begins a label
// of the host name ("https://api.smith.langchain.com" ->
// "https://smith.langchain.com", "https://eu.api.smith.langchain.com" ->
// "https://eu.smith.langchain.com"), at most once.
std::string experiment_url_for(std::string_view endpoint, const Evaluation& session);

}  // namespace langsmith
