#pragma once

#include <httplib.h>

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/loopback_server.hpp"

namespace testsupport {

// A loopback HTTP server that answers the n-th request, whatever its
// method and path, with the n-th reply (the last one again for every
// request beyond them), and records the requests.
class ScriptedServer {
 public:
  struct Reply {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  struct Seen {
    std::string method, target, body;
  };

  explicit ScriptedServer(std::vector<Reply> replies);

  // "http://127.0.0.1:PORT" followed by `path`.
  std::string url(std::string_view path = "") const { return server_.url(path); }
  std::vector<Seen> requests();

 private:
  LoopbackServer server_;
  std::mutex mu_;
  std::vector<Reply> replies_;
  std::vector<Seen> seen_;
};

}  // namespace testsupport
