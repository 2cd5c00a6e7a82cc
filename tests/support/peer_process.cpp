/*
 * Starts an outside program through the `timeout` utility as leader of a new process group, then
 * lets a test poll its log file, its exit state or a loopback port. The constructor sets pid_,
 * which serves as both process id and group id, so the destructor can signal the whole group
 * through the negated value. Both wait functions test their condition, give up once the peer has
 * exited, sleep and repeat until a deadline. They look at the exit without reaping it, so pid_
 * stays reserved until the destructor collects it.
 */
#include "support/peer_process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/run_binary.hpp"

namespace testsupport {

PeerProcess::PeerProcess(std::vector<std::string> argv, const std::string& log_file,
                         const std::map<std::string, std::string>& env)
    : log_file_(log_file) {
  // child_environment takes optional values, but these are all built from plain strings, so a
  // caller can add or override a variable here, not remove one.
  std::vector<std::string> entries = child_environment(true, {env.begin(), env.end()});
  std::vector<char*> envp;
  for (auto& e : entries) envp.push_back(e.data());
  envp.push_back(nullptr);
  // A test that dies without unwinding leaves its peers behind: `timeout`
  // ends them all the same, a quarter of an hour later at most.
  argv.insert(argv.begin(), {"timeout", "-k", "5", "900"});
  // The pointers are taken only after the insert above, which moves the strings and would leave
  // earlier pointers stale. For {"peer", "-v"} the list is timeout, -k, 5, 900, peer, -v, null.
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // File actions run in the order they were added, so descriptor 1 is already the log when 2
  // becomes a copy of it.
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 stands for the child's own pid, which makes the group id equal to pid_.
  posix_spawnattr_setpgroup(&attr, 0);
  const int rc = posix_spawnp(&pid_, args[0], &fa, &attr, args.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  // The spawned program is `timeout`, so a peer that does not exist is no error here: `timeout`
  // starts and exits, and the waits then see running() turn false.
  if (rc != 0) {
    pid_ = -1;
    throw std::runtime_error("cannot start " + argv[4]);
  }
}

PeerProcess::~PeerProcess() {
  // A pid_ of 0 would make the kill below hit the test's own process group.
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  int status = 0;
  // The result is 0 while the child lives; its pid (now reaped) or -1 ends the loop.
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Whatever the peer started itself goes too.
  ::kill(-pid_, SIGKILL);
}

std::string PeerProcess::log() const {
  std::ifstream in(log_file_, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool PeerProcess::running() const {
  // A peer that has exited stays a zombie until the destructor reaps it.
  siginfo_t info{};
  // WNOWAIT leaves the exit status for the destructor to collect. With WNOHANG the call also
  // succeeds when nothing has exited, and si_pid then stays 0.
  return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == 0;
}

bool PeerProcess::wait_for_log(const std::string& text, std::chrono::milliseconds limit,
                               std::size_t from) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string l = log();
    // Passing an earlier log size as `from` matches only output added since. The size test asks
    // for at least one byte past it, so even an empty text does not match a log that has not
    // grown.
    if (l.size() > from && l.find(text, from) != std::string::npos) return true;
    if (!running()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool PeerProcess::wait_for_port(int port, std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    // Each attempt gets a new socket, since the state of one whose connect failed is unspecified.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    if (ok) return true;
    if (!running()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

int free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in addr is still 0, which asks the kernel to pick an unused one; getsockname writes
  // its choice back into addr.
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot bind a loopback port");
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // An empty PATH entry, which a shell takes as the current directory, is skipped.
    if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

std::string peers_dir() { return std::string(source_dir()) + "/tests/peers"; }

std::string node_peers_problem() {
  if (!on_path("node")) return "node is not on PATH";
  for (const char* p : {"node_modules/@stoplight/prism-cli/dist/index.js",
                        "node_modules/@octokit/openapi/generated/api.github.com.json",
                        "node_modules/langsmith/package.json"}) {
    if (!std::filesystem::exists(peers_dir() + "/" + p)) {
      return peers_dir() + "/" + p + " is missing";
    }
  }
  return "";
}

bool node_peers_skipped() {
  const char* v = std::getenv("QUORVANE_SKIP_NODE_PEERS");
  return v != nullptr && std::string(v) == "1";
}

}  // namespace testsupport
