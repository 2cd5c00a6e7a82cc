#include "process/process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "process/signal_text.hpp"
#include "support/run_binary.hpp"
#include "support/scoped_cwd.hpp"
#include "support/scoped_env.hpp"
#include "support/std_streams.hpp"

namespace {

const std::string kChild = RECORD_CHILD;

using testsupport::ScopedCwd;
using testsupport::ScopedEnv;

struct Record {
  std::vector<std::string> argv;
  std::vector<std::string> env;
  std::string stdin_kind;
  std::vector<int> fds;
};

Record read_record(const std::string& path) {
  Record r;
  const std::string all = testsupport::read_file(path);
  std::size_t start = 0;
  for (std::size_t end; (end = all.find('\0', start)) != std::string::npos; start = end + 1) {
    const std::string item = all.substr(start + 1, end - start - 1);
    switch (all[start]) {
      case 'A':
        r.argv.push_back(item);
        break;
      case 'E':
        r.env.push_back(item);
        break;
      case 'I':
        r.stdin_kind = item;
        break;
      case 'F':
        r.fds.push_back(std::stoi(item));
        break;
    }
  }
  return r;
}

// This process's descriptors above 2 that a child inherits.
std::vector<int> inheritable_fds() {
  std::vector<int> fds;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return fds;
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const int fd = std::atoi(e->d_name);
    if (fd > 2 && fd != ::dirfd(dir) && (::fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0) fds.push_back(fd);
  }
  ::closedir(dir);
  return fds;
}

std::string dir_of(const std::string& path) { return path.substr(0, path.rfind('/')); }

std::string outcome(const util::Status& status) { return status ? "ok" : status.error().message(); }
std::string outcome(const process::Ended& ended) { return outcome(ended.status); }

TEST(Process, PassesArgumentsAndEnvironmentOneToOne) {
  testsupport::TempDir tmp;
  const std::string to = "RECORD_TO=" + tmp.file("record");
  ScopedEnv path({{"PATH", "/nonexistent:" + dir_of(kChild)}});
  struct Case {
    const char* name;
    std::string program;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::vector<std::string> want_env;
  };
  const Case cases[] = {
      {"words with blanks, quotes and shell characters stay whole",
       kChild,
       {"a", "b c", "", " lead", "line\nfeed", "*", "$HOME", "'q' \"d\""},
       {to},
       {to}},
      {"found on PATH; argv[0] is the name as given",
       "record_child",
       {"x"},
       {to, "PATH=/elsewhere"},
       {to, "PATH=/elsewhere"}},
      {"the last entry of a name wins, where it stands",
       kChild,
       {},
       {"A=1", to, "B=2", "A=3", "NOEQ", "", "=C=1", "B=", "=C=2", "D=x=y"},
       {to, "A=3", "NOEQ", "B=", "=C=2", "D=x=y"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(tmp.file("record").c_str());
    ASSERT_EQ(outcome(process::run({c.program, c.args, c.env})), "ok");
    const Record r = read_record(tmp.file("record"));
    std::vector<std::string> want_argv{c.program};
    want_argv.insert(want_argv.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(r.argv, want_argv);
    EXPECT_EQ(r.env, c.want_env);
    EXPECT_EQ(r.stdin_kind, "null");
    EXPECT_EQ(r.fds, inheritable_fds());
  }
}

TEST(Process, ChildWritesToOurOwnStandardStreams) {
  testsupport::TempDir tmp;
  testsupport::RedirectedStdStreams streams(tmp.file("out"), tmp.file("err"));
  const auto status = process::run({kChild, {}, {"RECORD_SAY=hello there"}});
  streams.restore();

  EXPECT_EQ(outcome(status), "ok");
  EXPECT_EQ(testsupport::read_file(tmp.file("out")), "hello there\n");
  EXPECT_EQ(testsupport::read_file(tmp.file("err")), "err:hello there\n");
}

TEST(Process, ReportsHowTheChildEnded) {
  struct Case {
    std::string env;
    std::string want;
  };
  const Case cases[] = {
      {"RECORD_EXIT=0", "ok"},
      {"RECORD_EXIT=3", "exit status 3"},
      {"RECORD_EXIT=255", "exit status 255"},
      {"RECORD_SIGNAL=" + std::to_string(SIGKILL), "signal: killed"},
      {"RECORD_SIGNAL=" + std::to_string(SIGTERM), "signal: terminated"},
      {"RECORD_SIGNAL=" + std::to_string(SIGSEGV), "signal: segmentation fault"},
      {"RECORD_SIGNAL=" + std::to_string(SIGABRT), "signal: aborted"},
      {"RECORD_SIGNAL=" + std::to_string(SIGPIPE), "signal: broken pipe"},
      {"RECORD_SIGNAL=" + std::to_string(SIGRTMIN + 2),
       "signal: signal " + std::to_string(SIGRTMIN + 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env);
    EXPECT_EQ(outcome(process::run({kChild, {}, {c.env}})), c.want);
  }
}

// The start hook runs once for a child that started, whatever its end, and
// never for one that could not start.
int g_started = 0;
void count_start() { ++g_started; }

TEST(Process, StartHookRunsOnceTheChildHasStarted) {
  struct Case {
    process::Command command;
    int want;
  };
  const Case cases[] = {
      {{kChild, {}, {"RECORD_EXIT=0"}, count_start}, 1},
      {{kChild, {}, {"RECORD_EXIT=3"}, count_start}, 1},
      {{"quorvane-test-no-such-program", {}, {"PATH=/nonexistent"}, count_start}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command.program);
    g_started = 0;
    static_cast<void>(process::run(c.command));
    EXPECT_EQ(g_started, c.want);
  }
}

#if defined(__x86_64__) || defined(__i386__) || defined(__arm__) || defined(__aarch64__)
TEST(SignalText, LinuxNumbering) {
  const char* const want[] = {"hangup",
                              "interrupt",
                              "quit",
                              "illegal instruction",
                              "trace/breakpoint trap",
                              "aborted",
                              "bus error",
                              "floating point exception",
                              "killed",
                              "user defined signal 1",
                              "segmentation fault",
                              "user defined signal 2",
                              "broken pipe",
                              "alarm clock",
                              "terminated",
                              "stack fault",
                              "child exited",
                              "continued",
                              "stopped (signal)",
                              "stopped",
                              "stopped (tty input)",
                              "stopped (tty output)",
                              "urgent I/O condition",
                              "CPU time limit exceeded",
                              "file size limit exceeded",
                              "virtual timer expired",
                              "profiling timer expired",
                              "window changed",
                              "I/O possible",
                              "power failure",
                              "bad system call"};
  for (int n = 1; n <= 31; ++n) EXPECT_EQ(process::signal_text(n), want[n - 1]) << n;
  for (int n : {0, 32, 64, -1}) EXPECT_EQ(process::signal_text(n), "signal " + std::to_string(n));
}
#endif

// Whether the kernel writes a core depends on its settings, so the child is
// first run once by hand to learn what the wait status will say.
TEST(Process, ReportsACoreDump) {
  testsupport::TempDir tmp;
  const std::string env = "RECORD_CORE=" + tmp.path();
  std::vector<char*> argv{const_cast<char*>(kChild.c_str()), nullptr};
  std::vector<char*> envp{const_cast<char*>(env.c_str()), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, kChild.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
  int raw = 0;
  while (::waitpid(pid, &raw, 0) < 0) ASSERT_EQ(errno, EINTR);
  ASSERT_TRUE(WIFSIGNALED(raw));
  if (!WCOREDUMP(raw)) GTEST_SKIP() << "this system writes no core for the child";

  EXPECT_EQ(outcome(process::run({kChild, {}, {env}})), "signal: aborted (core dumped)");
}

TEST(Process, StartFailuresNameTheProgram) {
  testsupport::TempDir tmp;
  ScopedCwd cwd(tmp.path());
  const std::string bin = tmp.file("bin");
  const std::string bin2 = tmp.file("bin2");
  ASSERT_EQ(::mkdir(bin.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(bin2.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((bin + "/adir").c_str(), 0755), 0);
  testsupport::write_file(bin + "/noexec", "#!/bin/sh\nexit 0\n", 0644);
  ASSERT_EQ(::symlink(kChild.c_str(), (bin2 + "/noexec").c_str()), 0);
  testsupport::write_file(bin + "/badformat", "not a program\n", 0755);
  ASSERT_EQ(::symlink(kChild.c_str(), tmp.file("here").c_str()), 0);
  const std::string both = bin + ":" + bin2;

  struct Case {
    const char* name;
    std::string program;
    std::optional<std::string> path;
    std::vector<std::string> env;
    std::vector<std::string> args;
    std::string want;
  };
  const Case cases[] = {
      {"not on PATH",
       "langsmith",
       both,
       {},
       {},
       R"(exec: "langsmith": executable file not found in $PATH)"},
      {"empty name", "", both, {}, {}, R"(exec: "": executable file not found in $PATH)"},
      {"a directory is no candidate",
       "adir",
       both,
       {},
       {},
       R"(exec: "adir": executable file not found in $PATH)"},
      {"a file without execute bits is skipped", "noexec", both, {}, {}, "ok"},
      {"PATH unset",
       "noexec",
       std::nullopt,
       {},
       {},
       R"(exec: "noexec": executable file not found in $PATH)"},
      {"empty PATH has no elements",
       "here",
       "",
       {},
       {},
       R"(exec: "here": executable file not found in $PATH)"},
      {"an empty element means the current directory, which is refused",
       "here",
       bin + "::",
       {},
       {},
       R"(exec: "here": cannot run executable found relative to current directory)"},
      {"a relative element is refused as well",
       "noexec",
       "bin2",
       {},
       {},
       R"(exec: "noexec": cannot run executable found relative to current directory)"},
      {"not an executable",
       "badformat",
       both,
       {},
       {},
       "fork/exec " + bin + "/badformat: exec format error"},
      {"no execute permission",
       bin + "/noexec",
       both,
       {},
       {},
       "fork/exec " + bin + "/noexec: permission denied"},
      {"a directory", bin, both, {}, {}, "fork/exec " + bin + ": permission denied"},
      {"no such file", "./nope", both, {}, {}, "fork/exec ./nope: no such file or directory"},
      {"relative path with a slash runs", "./here", both, {}, {}, "ok"},
      {"NUL in the environment",
       kChild,
       both,
       {"A=1", std::string("B=x\0y", 5)},
       {},
       "exec: environment variable contains NUL"},
      {"NUL in an argument",
       kChild,
       both,
       {},
       {std::string("a\0b", 3)},
       "fork/exec " + kChild + ": invalid argument"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv path({{"PATH", c.path}});
    EXPECT_EQ(outcome(process::run({c.program, c.args, c.env})), c.want);
  }
}

}  // namespace
