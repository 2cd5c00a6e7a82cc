/*
 * Answers HTTP requests from a fixed list of replies, using the number of requests recorded so far
 * as the index; one mutex guards that record for the handler and for requests().
 */
#include "support/scripted_server.hpp"

#include <algorithm>
#include <stdexcept>

namespace testsupport {

ScriptedServer::ScriptedServer(std::vector<Reply> replies) : replies_(std::move(replies)) {
  if (replies_.empty()) throw std::invalid_argument("ScriptedServer needs a reply");
  const auto answer = [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu_);
    // With two replies, the requests get replies 0, 1, 1 and so on; the constructor's check rules
    // out an empty list.
    const Reply& reply = replies_[std::min(seen_.size(), replies_.size() - 1)];
    seen_.push_back({req.method, req.target, req.body});
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers) res.set_header(name, value);
    res.set_content(reply.body, "application/json");
  };
  auto& s = server_.server();
  s.Get(".*", answer);
  s.Post(".*", answer);
  s.Patch(".*", answer);
  server_.start();
}

std::vector<ScriptedServer::Seen> ScriptedServer::requests() {
  std::lock_guard lock(mu_);
  return seen_;
}

}  // namespace testsupport
