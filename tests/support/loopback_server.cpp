/*
 * Runs four kinds of loopback server for tests: a full HTTP or HTTPS server, a TCP server with
 * canned replies, a CONNECT proxy, and one port that answers both TLS and plain HTTP. Each binds
 * its port first and then serves on a thread of its own. The three socket-based ones share a
 * pattern: serve() accepts one connection at a time and stores its request under a mutex that
 * requests() also takes. Their destructors shut the listening socket down to end the accept loop,
 * join the thread, and only then close the descriptor.
 */
#include "support/loopback_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

namespace testsupport {

LoopbackServer::LoopbackServer() : server_(std::make_unique<httplib::Server>()) {}

LoopbackServer::LoopbackServer(const std::string& cert_file, const std::string& key_file)
    : server_(std::make_unique<httplib::SSLServer>(cert_file.c_str(), key_file.c_str())),
      tls_(true) {
  // The httplib constructor does not throw on a bad certificate or key; it only leaves the server
  // invalid.
  if (!server_->is_valid()) throw std::runtime_error("cannot load TLS certificate or key");
}

LoopbackServer::~LoopbackServer() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

void LoopbackServer::start(int port) {
  if (port == 0) {
    port_ = server_->bind_to_any_port("127.0.0.1");
  } else {
    port_ = server_->bind_to_port("127.0.0.1", port) ? port : 0;
  }
  if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
  // The port is already bound here, so url() is correct before the thread runs. The wait that
  // follows makes sure that a request or a stop() right after start() meets a running server.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::yield();
}

std::string LoopbackServer::url(std::string_view path) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) +
         std::string(path);
}

RawServer::RawServer(std::string reply, int port)
    : RawServer(std::vector<std::string>{std::move(reply)}, port) {}

RawServer::RawServer(std::vector<std::string> replies, int port) : replies_(std::move(replies)) {
  // serve() picks a reply with replies_.size() - 1, which would wrap around for an empty list.
  if (replies_.empty()) throw std::invalid_argument("RawServer needs a reply");
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  socklen_t len = sizeof addr;
  // With port 0 the kernel picks a free port at bind, and getsockname() writes it back into addr.
  // The descriptor is closed by hand on failure because the destructor does not run when a
  // constructor throws.
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 16) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("cannot listen on a loopback port");
  }
  port_ = ntohs(addr.sin_port);
  // The thread starts last, since serve() uses the listening socket and the replies at once.
  thread_ = std::thread([this] { serve(); });
}

RawServer::~RawServer() {
  // Wakes the blocked accept().
  ::shutdown(listen_fd_, SHUT_RDWR);
  // The join comes before the close, so serve() cannot call accept on a descriptor number that has
  // been reused.
  if (thread_.joinable()) thread_.join();
  ::close(listen_fd_);
}

std::string RawServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<std::string> RawServer::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

namespace {

// The Content-Length that a request head names, or 0.
std::size_t content_length(const std::string& head) {
  // The search begins after the first line end, which skips the request line. Names are compared
  // in lower case, the first match wins, and a value that is not a number counts as 0.
  std::size_t pos = 0;
  while ((pos = head.find("\r\n", pos)) != std::string::npos) {
    pos += 2;
    static constexpr std::string_view kName = "content-length:";
    // What is left is too short for the name, and so are all later lines.
    if (head.size() - pos < kName.size()) break;
    bool match = true;
    for (std::size_t i = 0; i < kName.size() && match; ++i) {
      match = std::tolower(static_cast<unsigned char>(head[pos + i])) == kName[i];
    }
    if (match) return std::strtoull(head.c_str() + pos + kName.size(), nullptr, 10);
  }
  return 0;
}

}  // namespace

void RawServer::serve() {
  for (;;) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    // Accept fails once the destructor has shut the socket down, which ends the thread.
    if (fd < 0) return;
    std::string got;
    char buf[4096];
    // npos means that the end of the head has not been seen yet, so the loop reads on whatever the
    // size.
    std::size_t want = std::string::npos;
    while (want == std::string::npos || got.size() < want) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
      const std::size_t end = got.find("\r\n\r\n");
      // The total is fixed once, when the blank line first shows up. If it starts at byte 40 and
      // Content-Length is 5, want is 40 + 4 + 5 = 49. The head is passed on with its last line
      // end, which content_length() needs to find the end of each line.
      if (want == std::string::npos && end != std::string::npos)
        want = end + 4 + content_length(got.substr(0, end + 2));
    }
    std::size_t index = 0;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // The index is taken before the request is stored, so it counts the earlier connections.
      // With two replies, the connections get 0, 1, 1 and so on. A connection that closes without
      // sending anything is stored as an empty request and uses up a reply too.
      index = std::min(requests_.size(), replies_.size() - 1);
      requests_.push_back(got);
    }
    const std::string& reply = replies_[index];
    if (reply == kReset) {
      // Lingering for zero seconds makes close() send a reset instead of an orderly end.
      const linger abort_on_close{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
      ::close(fd);
      continue;
    }
    std::size_t off = 0;
    while (off < reply.size()) {
      // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it,
      // SIGPIPE could end the whole test process.
      const ssize_t n = ::send(fd, reply.data() + off, reply.size() - off, MSG_NOSIGNAL);
      if (n <= 0) break;
      off += static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    // Let the client see the end of the reply before the socket goes.
    while (::read(fd, buf, sizeof buf) > 0) {
    }
    ::close(fd);
  }
}

namespace {

// A listening TCP socket on 127.0.0.1 at a free port.
int listen_loopback(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot listen on a loopback port");
  }
  port = ntohs(addr.sin_port);
  return fd;
}

// Repeats partial sends until everything is out. A size of 0 succeeds without touching the socket,
// which relay() relies on when no early bytes came with the head.
bool send_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

TunnelProxy::TunnelProxy() {
  listen_fd_ = listen_loopback(port_);
  thread_ = std::thread([this] { serve(); });
}

TunnelProxy::~TunnelProxy() {
  ::shutdown(listen_fd_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  ::close(listen_fd_);
}

std::string TunnelProxy::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> TunnelProxy::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

void TunnelProxy::serve() {
  for (;;) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    std::string got;
    char buf[4096];
    while (got.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    const std::size_t end = got.find("\r\n\r\n");
    {
      std::lock_guard<std::mutex> lock(mu_);
      // A read may bring bytes beyond the head. Only the head is stored here, while relay() gets
      // everything. A head cut short is stored as it came and gets no answer.
      requests_.push_back(got.substr(0, end == std::string::npos ? end : end + 4));
    }
    if (end != std::string::npos) relay(fd, got);
    ::close(fd);
  }
}

void TunnelProxy::relay(int client_fd, const std::string& head) {
  // "CONNECT host:port HTTP/1.1"
  const std::size_t target = head.find(' ');
  const std::size_t target_end = head.find(' ', target + 1);
  // The last colon before the second space separates the port, so a bracketed IPv6 host works as
  // well. In "CONNECT example.test:8443 HTTP/1.1" the spaces are at 7 and 25 and the colon is at
  // 20, which leaves "8443".
  const std::size_t colon = head.rfind(':', target_end);
  if (!head.starts_with("CONNECT ") || target_end == std::string::npos ||
      colon == std::string::npos || colon < target) {
    const std::string refused = "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n";
    send_all(client_fd, refused.data(), refused.size());
    return;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(
      std::strtoul(head.substr(colon + 1, target_end - colon - 1).c_str(), nullptr, 10)));
  const int origin_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (origin_fd < 0) return;
  if (::connect(origin_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    const std::string failed = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
    send_all(client_fd, failed.data(), failed.size());
    ::close(origin_fd);
    return;
  }
  const std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
  // Bytes that the client sent right behind the head are already off the socket, so they have to
  // reach the origin before the relay loop starts.
  const std::string early = head.substr(head.find("\r\n\r\n") + 4);
  if (send_all(client_fd, established.data(), established.size()) &&
      send_all(origin_fd, early.data(), early.size())) {
    pollfd fds[2] = {{client_fd, POLLIN, 0}, {origin_fd, POLLIN, 0}};
    char buf[16384];
    for (bool open = true; open;) {
      if (::poll(fds, 2, -1) < 0) break;
      for (int i = 0; i < 2 && open; ++i) {
        // A hang-up or error also sets revents, even though only POLLIN is asked for; the read
        // then returns 0 or less and ends the tunnel.
        if (fds[i].revents == 0) continue;
        const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        // Either side closing ends the tunnel.
        open = n > 0 && send_all(fds[1 - i].fd, buf, static_cast<std::size_t>(n));
      }
    }
  }
  ::close(origin_fd);
}

TwoSchemeServer::TwoSchemeServer(const std::string& cert_file, const std::string& key_file,
                                 std::string https_reply, std::string http_reply)
    : https_reply_(std::move(https_reply)), http_reply_(std::move(http_reply)) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr || SSL_CTX_use_certificate_chain_file(ctx, cert_file.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
    // SSL_CTX_free() accepts null, so this also covers a failed SSL_CTX_new().
    SSL_CTX_free(ctx);
    throw std::runtime_error("cannot load TLS certificate or key");
  }
  ctx_ = ctx;
  listen_fd_ = listen_loopback(port_);
  // The replies can be filled in only after listen_loopback() has set the port, and must be
  // finished before the thread reads them. A port is all digits, so a replacement never creates
  // another "{port}" and the loop ends.
  for (std::string* reply : {&https_reply_, &http_reply_}) {
    for (std::size_t at = reply->find("{port}"); at != std::string::npos;
         at = reply->find("{port}"))
      reply->replace(at, 6, std::to_string(port_));
  }
  thread_ = std::thread([this] { serve(); });
}

TwoSchemeServer::~TwoSchemeServer() {
  ::shutdown(listen_fd_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  ::close(listen_fd_);
  SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

std::string TwoSchemeServer::url(std::string_view scheme, std::string_view path) const {
  return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<TwoSchemeServer::Request> TwoSchemeServer::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

void TwoSchemeServer::serve() {
  for (;;) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    unsigned char first = 0;
    // Peeking leaves the byte in the socket, so SSL_accept() or the plain read still sees the
    // stream from its start. A client that closes without sending counts as plain http.
    const bool tls = ::recv(fd, &first, 1, MSG_PEEK) == 1 && first == 0x16;  // a handshake
    SSL* ssl = nullptr;
    if (tls) {
      ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
      SSL_set_fd(ssl, fd);
      // A failed handshake, such as with a client that rejects the certificate, leaves no entry in
      // requests() and gets no reply.
      if (SSL_accept(ssl) != 1) {
        SSL_free(ssl);
        ::close(fd);
        continue;
      }
    }
    const auto read_some = [&](char* buf, int size) {
      return tls ? SSL_read(ssl, buf, size) : static_cast<int>(::read(fd, buf, size));
    };
    std::string got;
    char buf[4096];
    std::size_t want = std::string::npos;
    while (want == std::string::npos || got.size() < want) {
      const int n = read_some(buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
      const std::size_t end = got.find("\r\n\r\n");
      if (want == std::string::npos && end != std::string::npos)
        want = end + 4 + content_length(got.substr(0, end + 2));
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      requests_.push_back({tls ? "https" : "http", got});
    }
    const std::string& reply = tls ? https_reply_ : http_reply_;
    if (tls) {
      SSL_write(ssl, reply.data(), static_cast<int>(reply.size()));
      // Sends the TLS closing alert, so the client can tell a complete reply from a truncated one.
      // SSL_free() leaves fd open, because SSL_set_fd() does not hand over its ownership.
      SSL_shutdown(ssl);
      SSL_free(ssl);
    } else {
      send_all(fd, reply.data(), reply.size());
    }
    ::shutdown(fd, SHUT_WR);
    // Lets the client see the end of the reply; one that keeps the
    // connection open does not hold up the next one for long.
    pollfd p{fd, POLLIN, 0};
    // The one-second limit applies to each wait, not to the whole loop.
    while (::poll(&p, 1, 1000) == 1 && ::read(fd, buf, sizeof buf) > 0) {
    }
    ::close(fd);
  }
}

std::vector<std::string> header_lines(const std::string& raw_request) {
  std::vector<std::string> out;
  const std::size_t end = raw_request.find("\r\n\r\n");
  std::size_t pos = raw_request.find("\r\n");
  // The last header line ends where the blank line begins, so pos reaches end and the loop stops;
  // a request without headers gives an empty list. If the blank line is absent, end is npos and
  // the rest of the text becomes the last entry.
  while (pos != std::string::npos && pos < end) {
    pos += 2;
    const std::size_t next = raw_request.find("\r\n", pos);
    out.push_back(raw_request.substr(pos, next - pos));
    pos = next;
  }
  return out;
}

}  // namespace testsupport
