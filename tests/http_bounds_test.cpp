// What bounds a request: the size of the answer's body, the time to
// connect, a stalled transfer, and the whole request's time. The time
// bounds are shortened for the test (the request carries them); the size
// bounds of the tool's two callers are checked on the real binary.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "http/attempt.hpp"
#include "http/client.hpp"
#include "support/loopback_server.hpp"
#include "support/run_binary.hpp"
#include "support/scoped_env.hpp"

namespace {

using namespace std::chrono_literals;
using testsupport::LoopbackServer;
using testsupport::RawServer;
using testsupport::ScopedEnv;

// A gzip stream of zero bytes that never ends: one fixed-Huffman deflate
// block of a literal 0 and then copies of 258 bytes at distance 1, 13 bits
// each, so that every 13 bytes sent inflate to 2064. The block is never
// closed, so the stream has no end and no check sum.
class GzipZeros {
 public:
  GzipZeros() {
    out_ = {'\x1f', '\x8b', '\x08', '\x00', '\x00', '\x00', '\x00', '\x00', '\x00', '\x03'};
    bits(0, 1);     // BFINAL: not the last block
    bits(1, 2);     // BTYPE: fixed Huffman codes
    code(0x30, 8);  // the literal 0
  }
  // The next `copies` copies of 258 zero bytes, as bytes to send.
  std::string next(std::size_t copies) {
    for (std::size_t i = 0; i < copies; ++i) {
      code(0xC5, 8);  // length code 285: 258 bytes
      code(0x00, 5);  // distance code 0: distance 1
    }
    std::string chunk = std::move(out_);
    out_.clear();
    return chunk;
  }

 private:
  void bit(unsigned b) {
    acc_ |= (b & 1u) << used_;
    if (++used_ == 8) {
      out_.push_back(static_cast<char>(acc_));
      acc_ = 0;
      used_ = 0;
    }
  }
  void bits(unsigned value, int n) {  // an integer, least significant bit first
    for (int i = 0; i < n; ++i) bit(value >> i);
  }
  void code(unsigned value, int n) {  // a Huffman code, most significant bit first
    for (int i = n - 1; i >= 0; --i) bit(value >> i);
  }
  std::string out_;
  unsigned acc_ = 0;
  int used_ = 0;
};

// A chunked answer of spaces, or of gzip-encoded zeros, that goes on until
// it has passed `past` bytes (inflated): a bound that holds stops it long
// before, one that fails lets it end there instead of taking all memory.
void serve_beyond(httplib::Response& res, bool gzip, std::size_t past) {
  if (gzip) res.set_header("Content-Encoding", "gzip");
  auto zeros = std::make_shared<GzipZeros>();
  auto sent = std::make_shared<std::size_t>(0);
  res.set_chunked_content_provider(
      "application/json", [zeros, sent, gzip, past](std::size_t, httplib::DataSink& sink) {
        if (*sent > past) {
          sink.done();
          return true;
        }
        static const std::string text(256 * 1024, ' ');
        constexpr std::size_t kCopies = 20000;  // 5 160 000 bytes inflated
        const std::string chunk = gzip ? zeros->next(kCopies) : text;
        *sent += gzip ? kCopies * 258 : text.size();
        return sink.write(chunk.data(), chunk.size());
      });
}

std::string ok_head(std::size_t length) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) +
         "\r\nConnection: close\r\n\r\n";
}

std::string chunked(const std::string& body) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx", body.size());
  return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n" +
         std::string(size) + "\r\n" + body + "\r\n0\r\n\r\n";
}

TEST(HttpBounds, TheBodyIsReadUpToTheRequestsBound) {
  ScopedEnv env{testsupport::kNetworkVariables};
  GzipZeros gzip;
  const std::string inflating = gzip.next(8);  // 25 bytes, more than 1 KiB inflated
  struct Case {
    const char* name;
    std::string reply;
    std::size_t max_body;
    std::optional<std::string> want_error;  // nothing: the whole body arrives
    std::size_t want_size;
  };
  const std::vector<Case> cases = {
      {"announced length at the bound", ok_head(1000) + std::string(1000, 'a'), 1000, std::nullopt,
       1000},
      {"announced length past it", ok_head(1001) + std::string(1001, 'a'), 1000,
       "answer body larger than 1000 bytes", 0},
      {"announced past it, sent short", ok_head(5000) + "abc", 1000,
       "answer body larger than 1000 bytes", 0},
      {"chunked at the bound", chunked(std::string(4096, 'b')), 4096, std::nullopt, 4096},
      {"chunked past it", chunked(std::string(4097, 'b')), 4096, "answer body larger than 4 KiB",
       0},
      {"gzip inflating past it",
       "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
           std::to_string(inflating.size()) + "\r\nConnection: close\r\n\r\n" + inflating,
       1024, "answer body larger than 1 KiB", 0},
      {"error status past it",
       "HTTP/1.1 500 Oops\r\nContent-Length: 2000\r\n\r\n" + std::string(2000, 'e'), 1000,
       "answer body larger than 1000 bytes", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer raw(c.reply);
    http::Request request{"GET", raw.url("/x"), {}, ""};
    request.max_body = c.max_body;
    const auto response = http::send(request);
    ASSERT_TRUE(response.has_value()) << response.error().message();
    ASSERT_EQ(response->body_error.has_value(), c.want_error.has_value())
        << (response->body_error ? response->body_error->message() : "");
    if (c.want_error) {
      EXPECT_EQ(response->body_error->message(), *c.want_error);
    }
    EXPECT_EQ(response->body.size(), c.want_size);
  }
}

TEST(HttpBounds, AStreamedAnswerEndsAtTheBound) {
  ScopedEnv env{testsupport::kNetworkVariables};
  LoopbackServer server;
  server.server().Get("/text", [](const httplib::Request&, httplib::Response& res) {
    serve_beyond(res, false, 8 * http::kMiB);
  });
  server.server().Get("/gzip", [](const httplib::Request&, httplib::Response& res) {
    serve_beyond(res, true, 16 * http::kMiB);
  });
  server.start();
  for (const char* path : {"/text", "/gzip"}) {
    SCOPED_TRACE(path);
    http::Request request{"GET", server.url(path), {}, ""};
    request.max_body = 2 * http::kMiB;
    const auto response = http::send(request);
    ASSERT_TRUE(response.has_value()) << response.error().message();
    EXPECT_EQ(response->status, 200);
    ASSERT_TRUE(response->body_error.has_value());
    EXPECT_EQ(response->body_error->message(), "answer body larger than 2 MiB");
    EXPECT_EQ(response->body, "");
  }
}

// `text` matches `pattern`, in which "{n}" stands for a decimal number.
::testing::AssertionResult matches(const std::string& text, const std::string& pattern) {
  std::string re;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern.compare(i, 3, "{n}") == 0) {
      re += "[0-9]+";
      i += 2;
    } else if (std::string_view("\\^$.|?*+()[]{}").find(pattern[i]) != std::string_view::npos) {
      re += '\\';
      re += pattern[i];
    } else {
      re += pattern[i];
    }
  }
  if (std::regex_match(text, std::regex(re))) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "\"" << text << "\"\n does not match \"" << pattern << "\"";
}

// A loopback listener for the time bounds. `Silent` accepts and reads but
// never answers; `Backlogged` never accepts, and its queue (of length 0,
// already taken by one connection of its own) leaves further connection
// attempts unanswered; `Drip` answers a head announcing 100 000 bytes and
// then sends one byte every `drip`. Silent and Drip close the connection
// after 5 s, so that a bound that fails ends the test with another text
// instead of a hang; the tests also bound the whole request to 5 s.
class SlowServer {
 public:
  enum class Kind { silent, backlogged, drip };
  SlowServer(Kind kind, std::chrono::milliseconds drip = 0ms) : kind_(kind), drip_(drip) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd_, kind == Kind::backlogged ? 0 : 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      throw std::runtime_error("cannot listen on a loopback port");
    }
    port_ = ntohs(addr.sin_port);
    if (kind == Kind::backlogged) {
      filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (::connect(filler_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        throw std::runtime_error("cannot fill the listen queue");
      return;
    }
    thread_ = std::thread([this] { serve(); });
  }
  ~SlowServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    if (filler_ >= 0) ::close(filler_);
    ::close(fd_);
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int port() const { return port_; }
  // Whether a connection attempt of its own gets through within `limit`.
  bool connects_within(std::chrono::milliseconds limit) const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port_));
    bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (!connected) {
      pollfd p{fd, POLLOUT, 0};
      int err = 0;
      socklen_t len = sizeof err;
      connected = ::poll(&p, 1, static_cast<int>(limit.count())) == 1 &&
                  ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
    }
    ::close(fd);
    return connected;
  }

 private:
  void serve() {
    const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    std::string got;
    char buf[4096];
    while (!stop_ && got.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::read(client, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    const auto give_up = std::chrono::steady_clock::now() + 5s;
    if (kind_ == Kind::drip) {
      const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n";
      bool open = ::send(client, head.data(), head.size(), MSG_NOSIGNAL) > 0;
      while (open && !stop_ && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(drip_);
        open = ::send(client, "x", 1, MSG_NOSIGNAL) == 1;
      }
    }
    // Until the client gives up, or this server does.
    pollfd p{client, POLLIN, 0};
    while (!stop_ && std::chrono::steady_clock::now() < give_up) {
      if (::poll(&p, 1, 50) == 1 && ::read(client, buf, sizeof buf) <= 0) break;
    }
    ::close(client);
  }

  Kind kind_;
  std::chrono::milliseconds drip_;
  int fd_ = -1;
  int filler_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(HttpBounds, TheDefaultBoundsAreTheDocumentedOnes) {
  const http::Request request;
  EXPECT_EQ(request.time.connect, 30s);
  EXPECT_EQ(request.time.stall, 120s);
  EXPECT_EQ(request.time.total, 10min);
}

TEST(HttpBounds, ConnectingTakesAtMostTheConnectBound) {
  ScopedEnv env{testsupport::kNetworkVariables};
  const SlowServer server(SlowServer::Kind::backlogged);
  // The listener's queue is full: a connection attempt goes unanswered.
  ASSERT_FALSE(server.connects_within(300ms)) << "this system accepts beyond a full backlog";
  http::Request request{"GET", server.url("/x"), {}, ""};
  request.time.connect = 400ms;
  request.time.total = 5s;
  const auto attempt = http::attempt(request);
  ASSERT_FALSE(attempt.result.has_value()) << "status " << attempt.result->status;
  // The connect bound, not the total one, ended it: the request went out
  // to no server, so it may be sent again.
  EXPECT_EQ(attempt.fault, http::Fault::unsent);
  // libcurl words it by how far the connection had got when the bound
  // struck: any of its connect time-out texts will do, none of the others.
  const std::string prefix = "Get \"" + server.url("/x") + "\": ";
  const std::string forms[] = {
      "Failed to connect to 127.0.0.1 port " + std::to_string(server.port()) +
          " after {n} ms: Timeout was reached",
      "Connection timeout after {n} ms",
      "Connection timed out after {n} milliseconds",
  };
  const std::string& message = attempt.result.error().message();
  EXPECT_TRUE(std::any_of(std::begin(forms), std::end(forms), [&](const std::string& form) {
    return matches(message, prefix + form);
  })) << message;
}

TEST(HttpBounds, AStalledTransferEndsAfterTheStallBound) {
  ScopedEnv env{testsupport::kNetworkVariables};
  {
    // Accepted, never answered: no head arrives.
    const SlowServer server(SlowServer::Kind::silent);
    http::Request request{"GET", server.url("/x"), {}, ""};
    request.time.stall = 1s;
    request.time.total = 5s;
    const auto response = http::send(request);
    ASSERT_FALSE(response.has_value()) << "status " << response->status;
    EXPECT_EQ(response.error().message(),
              "Get \"" + server.url("/x") +
                  "\": Operation too slow. Less than 1 bytes/sec transferred the last 1 seconds");
  }
  {
    // A head, then a byte every 1.5 s: less than one a second.
    const SlowServer server(SlowServer::Kind::drip, 1500ms);
    http::Request request{"GET", server.url("/x"), {}, ""};
    request.time.stall = 1s;
    request.time.total = 5s;
    const auto response = http::send(request);
    ASSERT_TRUE(response.has_value()) << response.error().message();
    ASSERT_TRUE(response->body_error.has_value());
    EXPECT_EQ(response->body_error->message(),
              "Operation too slow. Less than 1 bytes/sec transferred the last 1 seconds");
  }
}

TEST(HttpBounds, TheWholeRequestEndsAfterTheTotalBound) {
  ScopedEnv env{testsupport::kNetworkVariables};
  {
    // A byte every 0.2 s passes the stall bound (left at its own length,
    // so that a busy machine's pause cannot trip it), not the total one.
    const SlowServer server(SlowServer::Kind::drip, 200ms);
    http::Request request{"GET", server.url("/x"), {}, ""};
    request.time.total = 1500ms;
    const auto response = http::send(request);
    ASSERT_TRUE(response.has_value()) << response.error().message();
    ASSERT_TRUE(response->body_error.has_value());
    EXPECT_TRUE(matches(response->body_error->message(),
                        "Operation timed out after {n} milliseconds with {n} out of 100000 bytes "
                        "received"));
  }
  {
    // Redirects share the bound: each hop takes 0.6 s, the whole 1.5 s.
    LoopbackServer server;
    server.server().Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      std::this_thread::sleep_for(600ms);
      res.set_redirect("/hop/" + std::to_string(std::stoi(req.matches[1]) + 1), 302);
    });
    server.start();
    http::Request request{"GET", server.url("/hop/0"), {}, ""};
    request.time.total = 1500ms;
    const auto response = http::send(request);
    ASSERT_FALSE(response.has_value()) << "status " << response->status;
    EXPECT_TRUE(matches(response.error().message(),
                        "Get \"" + server.url("/hop/2") +
                            "\": Operation timed out after {n} milliseconds with 0 bytes "
                            "received"));
  }
}

// The tool's two callers and their bounds, on the real binary: 256 MiB for
// the LangSmith answer, 64 MiB for a GitHub answer.
TEST(HttpBounds, AnAnswerPastItsCallersBoundFailsTheRun) {
  LoopbackServer endless;
  endless.server().Get("/api/v1/sessions", [](const httplib::Request&, httplib::Response& res) {
    serve_beyond(res, true, 300 * http::kMiB);
  });
  endless.server().Get("/repos/o/r/pulls/42", [](const httplib::Request&, httplib::Response& res) {
    serve_beyond(res, true, 80 * http::kMiB);
  });
  endless.start();
  LoopbackServer langsmith;
  langsmith.server().Get("/api/v1/sessions", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"([{"id":"s","tenant_id":"t","reference_dataset_id":"d"}])",
                    "application/json");
  });
  langsmith.start();

  struct Case {
    const char* name;
    std::string endpoint;
    bool comment;
    std::string want_err;
  };
  const std::vector<Case> cases = {
      {"the lookup", endless.url(), false,
       "quorvane: error: error reading response body: answer body larger than 256 MiB\n"},
      {"the pull-request fetch", langsmith.url(), true,
       "quorvane: error: Get \"" + endless.url("/repos/o/r/pulls/42") +
           "\": error reading response body: answer body larger than 64 MiB\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir results;
    testsupport::Invocation inv;
    inv.args = {"--result-location", results.path(), "true"};
    inv.env = {{"PATH", "/usr/bin:/bin"},
               {"LANGCHAIN_ENDPOINT", c.endpoint},
               {"PQX_LANGCHAIN_EXPERIMENT_NAME", "exp"}};
    if (c.comment) {
      inv.env["GITHUB_API_URL"] = endless.url("/");
      inv.env["GITHUB_TOKEN"] = "t";
      inv.env["TORVIN_PROJECT_USERNAME"] = "o";
      inv.env["TORVIN_PROJECT_REPONAME"] = "r";
      inv.env["TORVIN_PULL_REQUEST"] = "https://github.com/o/r/pull/42";
    }
    const auto outcome = testsupport::run(inv);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, c.want_err);
  }
}

}  // namespace
