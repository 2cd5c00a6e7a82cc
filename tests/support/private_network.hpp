#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// Runs `body` in a child process that has a network namespace of its own
// (nothing but a loopback interface, brought up) and a mount namespace in
// which `hosts` is the content of /etc/hosts, so that any name can lead to
// 127.0.0.1 and no byte can leave the machine. Returns what `body`
// returned; nothing, with the reason in `why`, when the namespaces cannot
// be made (they need root) or the child did not finish.
//
// The child goes on from fork() without exec: call this while the test
// process runs no other thread, and start servers inside `body`.
std::optional<std::string> run_in_private_network(const std::string& hosts,
                                                  const std::function<std::string()>& body,
                                                  std::string& why);

// What the child's mount namespace shows besides: /etc/hosts, and when
// given, /etc/resolv.conf (so that name servers are asked on the private
// loopback), and directories that it shows empty (a CA store hidden).
struct PrivateFiles {
  std::string hosts;
  std::optional<std::string> resolv_conf;
  std::vector<std::string> hidden_dirs;  // each one that exists
};
std::optional<std::string> run_in_private_network(const PrivateFiles& files,
                                                  const std::function<std::string()>& body,
                                                  std::string& why);

}  // namespace testsupport
