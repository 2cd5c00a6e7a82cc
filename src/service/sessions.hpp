#pragma once

#include <string>
#include <string_view>

#include "service/evaluation.hpp"
#include "util/error.hpp"

namespace service {

struct CLI;

// One request of the sessions API, as every lookup of the run sends it:
// GET <endpoint>/api/v1/sessions?<query> with the run's API key. Gives the
// body of an answer with a status from 200 to 299; otherwise the HTTP
// layer's error, "error reading response body: ..." or "request to
// langchain failed with status code N. Error: <body>" (the body as
// util::shown() keeps it: at most 1 KiB, line feeds kept, control
// characters escaped).
util::Result<std::string> requestSessions(const CLI& cli, std::string_view query);

// A query value with every byte except A-Z a-z 0-9 - . _ ~ percent-encoded.
std::string escapeQueryValue(std::string_view text);

// The address of a session's page in the web application: the endpoint
// with its first "api." cut (and without credentials), then
// "/o/<tenant>/datasets/<dataset>/compare?selectedSessions=<id>".
std::string experimentUrl(std::string_view endpoint, const Evaluation& session);

}  // namespace service
