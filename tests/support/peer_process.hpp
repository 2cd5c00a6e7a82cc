#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

// A real outside program that a test talks to (a proxy, a contract
// checker, a TLS server), run in its own process group with standard
// input from the null device and both output streams appended to a log
// file. The destructor ends the whole group (SIGTERM, then SIGKILL after
// two seconds), so the peer stops on every way out of the test; a peer
// still running after a quarter of an hour is ended regardless.
class PeerProcess {
 public:
  // `argv[0]` is found on PATH when it holds no slash. `env` is added to
  // (or overrides) the test process's environment.
  PeerProcess(std::vector<std::string> argv, const std::string& log_file,
              const std::map<std::string, std::string>& env = {});
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  // Waits until the log holds `text` at or after byte `from`; false when
  // the time runs out or the peer exits first.
  bool wait_for_log(const std::string& text, std::chrono::milliseconds limit,
                    std::size_t from = 0) const;
  // Waits until something accepts connections on 127.0.0.1:port.
  bool wait_for_port(int port, std::chrono::milliseconds limit) const;
  std::string log() const;
  bool running() const;

 private:
  std::string log_file_;
  int pid_ = -1;
};

// A TCP port on 127.0.0.1 that was free a moment ago (for peers that must
// be told their port).
int free_loopback_port();

// Whether `program` is an executable file on PATH.
bool on_path(const std::string& program);

// The test peers' npm folder (tests/peers in the source tree).
std::string peers_dir();
// Why the npm peers cannot run (node or the installed packages missing),
// or empty when they can. scripts/setup installs them.
std::string node_peers_problem();
// True when the developer opted out of the node peers with
// QUORVANE_SKIP_NODE_PEERS=1 (CI never sets it).
bool node_peers_skipped();

}  // namespace testsupport
