#pragma once

#include <httplib.h>

#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace testsupport {

// A cpp-httplib server on 127.0.0.1 at a free port, serving on its own
// thread. Register handlers on server() first, then call start(); the
// destructor stops the server and joins the thread.
//
//   LoopbackServer s;
//   s.server().Get("/x", [](const httplib::Request&, httplib::Response& r) {...});
//   s.start();
//   ... s.url("/x") ...
class LoopbackServer {
 public:
  LoopbackServer();  // plain HTTP
  // HTTPS with the PEM certificate (chain) and private key in these files.
  LoopbackServer(const std::string& cert_file, const std::string& key_file);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  httplib::Server& server() { return *server_; }
  // Binds and starts serving; returns once the server accepts connections.
  // `port` 0 takes a free port.
  void start(int port = 0);
  int port() const { return port_; }
  // "http://127.0.0.1:PORT" (or https) followed by `path`.
  std::string url(std::string_view path = "") const;

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  bool tls_ = false;
};

// A bare TCP server on 127.0.0.1 for exchanges that a real HTTP server
// will not produce, and for seeing a request byte for byte. Each
// connection's request (head, and as many body bytes as its
// Content-Length names) is kept as received; then `reply` is written as
// it stands and the connection is closed.
class RawServer {
 public:
  // As a reply: reset the connection, writing nothing.
  static inline const std::string kReset{"\0reset", 6};

  // Listens on `port`, or on a free one when it is 0.
  explicit RawServer(std::string reply, int port = 0);
  // The n-th connection gets the n-th reply; the last one answers every
  // connection beyond them.
  explicit RawServer(std::vector<std::string> replies, int port = 0);
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  int port() const { return port_; }
  std::string url(std::string_view path = "") const;
  // The requests received so far, oldest first.
  std::vector<std::string> requests() const;

 private:
  void serve();

  std::vector<std::string> replies_;
  int listen_fd_ = -1;
  int port_ = 0;
  mutable std::mutex mu_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// A forward proxy on 127.0.0.1 that serves CONNECT requests one at a time.
// Each CONNECT request head is kept as received; the tunnel then goes to
// 127.0.0.1 at the port the request names, whatever host it names (so a
// test host name needs no name server), and bytes are relayed both ways
// until either side closes. Any other request is answered with 405.
class TunnelProxy {
 public:
  TunnelProxy();
  ~TunnelProxy();
  TunnelProxy(const TunnelProxy&) = delete;
  TunnelProxy& operator=(const TunnelProxy&) = delete;

  // "http://127.0.0.1:PORT"
  std::string url() const;
  // The request heads received so far, oldest first.
  std::vector<std::string> requests() const;

 private:
  void serve();
  void relay(int client_fd, const std::string& head);

  int listen_fd_ = -1;
  int port_ = 0;
  mutable std::mutex mu_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// One loopback port that speaks https and plain http: each connection
// whose first byte opens a TLS handshake is served over TLS (with the PEM
// certificate and key in these files), any other in the clear, so that a
// redirect can change the scheme and keep the host and port. Each request
// (head and Content-Length body) is kept with its scheme; then the reply
// for that scheme, with "{port}" replaced by the server's port, is written
// and the connection closed.
class TwoSchemeServer {
 public:
  struct Request {
    std::string scheme;  // "https" or "http"
    std::string text;    // as received, after TLS
  };
  TwoSchemeServer(const std::string& cert_file, const std::string& key_file,
                  std::string https_reply, std::string http_reply);
  ~TwoSchemeServer();
  TwoSchemeServer(const TwoSchemeServer&) = delete;
  TwoSchemeServer& operator=(const TwoSchemeServer&) = delete;

  int port() const { return port_; }
  // "scheme://127.0.0.1:PORT" followed by `path`.
  std::string url(std::string_view scheme, std::string_view path = "") const;
  std::vector<Request> requests() const;

 private:
  void serve();

  void* ctx_ = nullptr;  // SSL_CTX*
  std::string https_reply_;
  std::string http_reply_;
  int listen_fd_ = -1;
  int port_ = 0;
  mutable std::mutex mu_;
  std::vector<Request> requests_;
  std::thread thread_;
};

// The header lines of a raw request as RawServer keeps it, in order,
// without the request line and without their line ends.
std::vector<std::string> header_lines(const std::string& raw_request);

}  // namespace testsupport
