#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "http/retry.hpp"
#include "langsmith/evaluation.hpp"
#include "util/error.hpp"

namespace langsmith {

// Where the run's lookups reach the LangSmith API, and as whom.
// (Every member has an initializer, so that a caller may name only some.)
struct Endpoint {
  std::string address = {};  // the API's base address, used as it is
  std::string api_key = {};  // sent as X-API-Key, also when empty
  // The workspace the requests are made in; empty for the API key's own.
  std::string workspace_id = {};
  // How many times a failed request is sent again.
  int retries = http::kDefaultRetries;
};

struct SessionInfo {
  // The answer's first session; the later ones were checked, not kept.
  Evaluation first;
  std::size_t session_count = 0;  // never 0 on success
  std::string experiment_url;
};

// The time by which a request must have ended, its retries and their
// waits included; nothing: the HTTP layer's own bounds alone.
using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// Asks the sessions API for the sessions named `experiment_name`: the first
// of them and the address of its page in the web application. Fails with
// "no session found for experiment with name NAME" when there is none.
util::Result<SessionInfo> GetSessionInfo(const Endpoint& endpoint, std::string_view experiment_name,
                                         Deadline deadline = std::nullopt);

// One request of the sessions API, as every lookup of the run sends it:
// GET <endpoint>/api/v1/sessions?<query> with the endpoint's API key. Gives
// the body of an answer with a status from 200 to 299; otherwise the HTTP
// layer's error, "error reading response body: ..." or "request to
// langchain failed with status code N. Error: <body>" (the body as
// util::shown() keeps it: at most 1 KiB, line feeds kept, control
// characters escaped), then lines of their own: the request ("GET
// <address>", its password masked), for 401 and 403 which key to set (and
// that the key was empty, when it was), and for an answer that is a web
// page that the endpoint should be the API's address. A web page with a
// status from 200 to 299 fails with the JSON decoder's error for it and
// that last line.
util::Result<std::string> request_sessions(const Endpoint& endpoint, std::string_view query,
                                           Deadline deadline = std::nullopt);

// A query value with every byte except A-Z a-z 0-9 - . _ ~ percent-encoded.
std::string escape_query_value(std::string_view text);

// The address of a session's page in the web application: the endpoint
// with its first "api." cut (and without credentials), then
// "/o/<tenant>/datasets/<dataset>/compare?selectedSessions=<id>".
std::string experiment_url_for(std::string_view endpoint, const Evaluation& session);

}  // namespace langsmith
