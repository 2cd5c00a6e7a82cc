#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "http/client.hpp"
#include "json/escape.hpp"
#include "util/error.hpp"

namespace github {

// The media type of REST answers that the client asks for by default.
inline constexpr std::string_view kMediaTypeV3 = "application/vnd.github.v3+json";

// GitHub answers 202 when it has queued the work instead of doing it.
inline constexpr std::string_view kAcceptedText = "job scheduled on GitHub side; try again later";

// Gives `request` the JSON body {"NAME":TEXT} and the Content-Type that
// says so.
inline void set_json_body(http::Request& request, std::string_view name, std::string_view text) {
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = "{";
  json::append_string_literal(request.body, name);
  request.body += ':';
  json::append_string_literal(request.body, text);
  request.body += "}\n";
}

// The body of `answer` (a successful one) as `decode` reads it. A body that
// does not decode fails with the decoder's error, after `context` where one
// is given ("GET URL: ..."); one that decodes fails with kAcceptedText when
// the status is 202.
template <class Decode>
auto decoded(const http::Response& answer, Decode&& decode, std::string_view context = {})
    -> decltype(decode(std::string_view())) {
  auto value = decode(answer.body);
  if (!value) {
    if (context.empty()) return value;
    return util::fail(util::Error::wrap(context, std::move(value.error())));
  }
  if (answer.status == 202) return util::fail(std::string(kAcceptedText));
  return value;
}

}  // namespace github
