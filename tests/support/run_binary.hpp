#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// Path of the quorvane executable under test: $QUORVANE_BINARY when set and
// not empty, else the one this build made.
const char* binary_path();
// Root of the source tree (for fixtures).
const char* source_dir();

struct Outcome {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;  // everything written to standard output
  std::string err;  // everything written to standard error
  // run() only: the program's resident peak in KiB (wait4's ru_maxrss).
  // It counts the test process's own peak up to the start as well (the
  // kernel counts the memory a new program starts from), so it tells the
  // program's peak only while the test process stays smaller.
  long peak_rss_kib = -1;
};

struct Invocation {
  std::vector<std::string> args;  // words after the program name
  // The child's whole environment. When `inherit` is true the test
  // process's environment is the base and `env` overrides or adds entries;
  // entries whose value is nullopt are removed.
  std::map<std::string, std::optional<std::string>> env;
  bool inherit = false;
  std::string cwd;      // empty: the test's own working directory
  std::string program;  // empty: the quorvane binary
};

// Runs the program to completion, capturing both output streams. Standard
// input is the null device.
Outcome run(const Invocation& invocation);

// A child's environment as "NAME=value" entries, in name order: this
// process's own when `inherit` is true (else none but G_SLICE, see
// run_binary.cpp), with `changes` applied (a nullopt value removes the
// variable).
std::vector<std::string> child_environment(
    bool inherit, const std::map<std::string, std::optional<std::string>>& changes);

// Reads the two descriptors into `out` and `err` until both reach their end
// or `timeout_ms` (negative: no limit) has passed; closes each at its end.
// True when both ended; on a time-out the descriptors still open are left
// open and set in `out_fd`/`err_fd`, the others set to -1.
bool read_streams(int& out_fd, int& err_fd, std::string& out, std::string& err, int timeout_ms);

// A fresh empty directory under the system's temporary directory, removed
// (with everything in it) when the object goes out of scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string read_file(const std::string& path);
// The names in the directory `path`, sorted; nothing when it does not exist.
std::optional<std::vector<std::string>> list_directory(const std::string& path);
void write_file(const std::string& path, const std::string& content, int mode = 0644);

}  // namespace testsupport
