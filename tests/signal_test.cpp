// Signals sent to the tool while the evaluation command runs: passed on to
// the command, which is not left running on its own; before and after it,
// their usual effect.
#include <dirent.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "process/process.hpp"
#include "support/background_run.hpp"
#include "support/github_standin.hpp"
#include "support/loopback_server.hpp"
#include "support/report_job.hpp"
#include "support/run_binary.hpp"
#include "support/scripted_server.hpp"

namespace {

using testsupport::BackgroundRun;
using testsupport::Invocation;
using testsupport::read_file;
using testsupport::TempDir;

const std::string kChild = RECORD_CHILD;

// Waits, for at most ten seconds, until the child has written "waiting".
bool child_waiting(const std::string& record) {
  for (int i = 0; i < 1000; ++i) {
    if (read_file(record).starts_with("waiting\n")) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

Invocation tool_running_child(const TempDir& tmp, const std::string& record) {
  Invocation inv;
  inv.args = {kChild};
  inv.env = {{"PATH", "/usr/bin:/bin"},
             {"RECORD_AWAIT", record},
             {"LANGCHAIN_ENDPOINT", "http://127.0.0.1:9"},
             {"EVALS_RESULT_LOCATION", tmp.path() + "/results"}};
  return inv;
}

TEST(Signals, PassedOnToTheRunningCommand) {
  // A command that exits with status 0 once it has cleaned up still fails
  // the run: the job is being stopped, and what the command recorded is not
  // a finished evaluation. (Were the run to go on, its lookup would meet a
  // closed port and say so.)
  struct Case {
    int sig;
    const char* description;
    bool command_exits_zero;
  };
  const Case cases[] = {{SIGTERM, "terminated", false}, {SIGINT, "interrupt", false},
                        {SIGHUP, "hangup", false},      {SIGTERM, "terminated", true},
                        {SIGINT, "interrupt", true},    {SIGHUP, "hangup", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.description) + (c.command_exits_zero ? ", then exit 0" : ""));
    TempDir tmp;
    const std::string record = tmp.file("record");
    Invocation inv = tool_running_child(tmp, record);
    if (c.command_exits_zero) inv.env["RECORD_AWAIT_EXIT"] = "0";
    BackgroundRun tool(inv);
    ASSERT_TRUE(child_waiting(record));
    ASSERT_EQ(::kill(tool.pid(), c.sig), 0);
    const auto outcome = tool.finish(10000);

    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, std::string("quorvane: error: failed running command: signal: ") +
                               c.description + "\n");
    // Once, from the tool: a kill() names no process group.
    EXPECT_EQ(read_file(record), "waiting\n" + std::to_string(c.sig) + "\n");
  }
}

TEST(Signals, CtrlCInATerminalReachesTheCommandOnce) {
  // The terminal interrupts its whole foreground process group, the command
  // included; passing the signal on as well would interrupt it twice. The
  // run fails also when the command then exits with status 0.
  for (const bool command_exits_zero : {false, true}) {
    SCOPED_TRACE(command_exits_zero ? "exit 0 after the interrupt" : "ended by the interrupt");
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    char name[128];
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    ASSERT_EQ(::ptsname_r(master, name, sizeof name), 0);

    TempDir tmp;
    const std::string record = tmp.file("record");
    BackgroundRun::Options options;
    options.terminal = name;
    Invocation inv = tool_running_child(tmp, record);
    if (command_exits_zero) inv.env["RECORD_AWAIT_EXIT"] = "0";
    BackgroundRun tool(inv, options);
    ASSERT_TRUE(child_waiting(record));
    ASSERT_EQ(::write(master, "\x03", 1), 1);
    const auto outcome = tool.finish(10000);
    ::close(master);

    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "quorvane: error: failed running command: signal: interrupt\n");
    EXPECT_EQ(read_file(record), "waiting\n" + std::to_string(SIGINT) + "\n");
  }
}

TEST(Signals, PassedOnAlsoAsPidOneOfAContainer) {
  // The kernel drops a signal to a PID namespace's first process unless
  // that process handles it, which is how a container's entry point sees
  // `docker stop`.
  TempDir tmp;
  const std::string record = tmp.file("record");
  BackgroundRun::Options options;
  options.pid_namespace = true;
  BackgroundRun container(tool_running_child(tmp, record), options);
  ASSERT_TRUE(child_waiting(record));
  ASSERT_EQ(::kill(container.pid(), SIGTERM), 0);
  const auto outcome = container.finish(10000);

  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "quorvane: error: failed running command: signal: terminated\n");
  EXPECT_EQ(read_file(record), "waiting\n" + std::to_string(SIGTERM) + "\n");
}

struct Termination {
  int sig;
  const char* name;
  const char* description;  // as the error line gives it
};
const Termination kTerminations[] = {{SIGTERM, "SIGTERM", "terminated"},
                                     {SIGINT, "SIGINT", "interrupt"},
                                     {SIGHUP, "SIGHUP", "hangup"}};

std::string interrupted_line(const Termination& t) {
  return std::string("quorvane: error: interrupted by signal: ") + t.description + "\n";
}

TEST(Signals, AfterTheCommandEndedTheyEndTheRequestInProgress) {
  // The command succeeds at once; the lookup that follows is held at the
  // stand-in until the run has ended.
  for (const auto& t : kTerminations) {
    SCOPED_TRACE(t.name);
    std::mutex mu;
    std::condition_variable cv;
    bool asked = false;
    bool released = false;
    testsupport::LoopbackServer langsmith;
    langsmith.server().Get("/api/v1/sessions",
                           [&](const httplib::Request&, httplib::Response& res) {
                             std::unique_lock lock(mu);
                             asked = true;
                             cv.notify_all();
                             cv.wait_for(lock, std::chrono::seconds(30), [&] { return released; });
                             res.set_content("[]", "application/json");
                           });
    langsmith.start();

    TempDir tmp;
    Invocation inv;
    inv.args = {kChild};
    inv.env = {{"PATH", "/usr/bin:/bin"},
               {"LANGCHAIN_ENDPOINT", langsmith.url()},
               {"EVALS_RESULT_LOCATION", tmp.path() + "/results"}};
    BackgroundRun tool(inv);
    {
      std::unique_lock lock(mu);
      ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return asked; }));
    }
    ASSERT_EQ(::kill(tool.pid(), t.sig), 0);
    // Well before the stand-in would answer.
    const auto outcome = tool.finish(20000);
    {
      std::lock_guard lock(mu);
      released = true;
      cv.notify_all();
    }
    EXPECT_EQ(outcome.status, 128 + t.sig);
    EXPECT_EQ(outcome.err, interrupted_line(t));
  }
}

TEST(Signals, AfterTheCommandTheyStopTheRunAtItsNextStepAlsoAsPidOne) {
  // A cancelled job waits no longer, asks nothing more and publishes
  // nothing: neither the page nor the comment. As a container's entry
  // point too, where the kernel would drop a signal without a handler.
  using Reply = testsupport::ScriptedServer::Reply;
  const Reply busy{503, "busy", {{"Retry-After", "30"}}};
  const Reply session{200,
                      R"([{"id":"s-1","name":"exp","tenant_id":"t","reference_dataset_id":"d",)"
                      R"("run_count":3}])",
                      {}};
  struct Case {
    const char* name;
    std::vector<Reply> replies;
    std::optional<std::string> settle;
  };
  const Case cases[] = {
      {"during a Retry-After: 30 wait", {busy, session}, std::nullopt},
      // Reads again after 2 s, 4 s, ... until two reads agree.
      {"while the statistics settle", {session}, "60"},
  };
  for (const bool pid_one : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (pid_one ? ", as PID 1" : ""));
      testsupport::FakeEvaluation job;
      testsupport::ScriptedServer langsmith(c.replies);
      testsupport::GitHubStandIn github;
      Invocation inv = job.invocation("exp", langsmith.url());
      inv.env["QUORVANE_SETTLE"] = c.settle;
      inv.env["GITHUB_TOKEN"] = "ghp_secret";
      inv.env["GITHUB_API_URL"] = github.base();
      inv.env["TORVIN_PROJECT_USERNAME"] = "o";
      inv.env["TORVIN_PROJECT_REPONAME"] = "r";
      inv.env["TORVIN_PULL_REQUEST"] = "https://github.com/o/r/pull/42";
      BackgroundRun::Options options;
      options.pid_namespace = pid_one;
      BackgroundRun tool(inv, options);
      for (int i = 0; i < 1000 && langsmith.requests().empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      ASSERT_EQ(langsmith.requests().size(), 1u);
      ASSERT_EQ(::kill(tool.pid(), SIGTERM), 0);
      // Well before a 30 s wait would have ended by itself.
      const auto outcome = tool.finish(20000);

      EXPECT_EQ(outcome.status, 128 + SIGTERM);
      EXPECT_EQ(outcome.err, interrupted_line(kTerminations[0]));
      if (!c.settle) {
        EXPECT_EQ(langsmith.requests().size(), 1u) << "no retry";
      }
      EXPECT_FALSE(job.summary_written());
      EXPECT_TRUE(github.requests().empty());
    }
  }
}

// A LangSmith answer whose page takes some milliseconds to write.
std::string large_sessions() {
  std::string json = R"([{"id":"s-1","name":"n","feedback_stats":{)";
  for (int i = 0; i < 40000; ++i) {
    if (i > 0) json += ',';
    json += "\"feedback_key_" + std::to_string(i) + "\":{\"n\":1,\"avg\":0.5}";
  }
  return json + "}}]";
}

// The names in `dir` that begin with `prefix`.
std::vector<std::string> names_beginning(const std::string& dir, const std::string& prefix) {
  std::vector<std::string> out;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      if (std::string_view(e->d_name).starts_with(prefix)) out.emplace_back(e->d_name);
    }
    ::closedir(d);
  }
  return out;
}

TEST(Signals, WhileThePageIsWrittenTheyLeaveNoTemporaryFile) {
  // The page goes to a temporary file that then replaces summary.html. The
  // tool is stopped as soon as that file appears; when it is still there
  // (the page not yet complete), the signal comes and the tool resumes. An
  // attempt where the page was done before the stop proves nothing and is
  // made again. A signal inherited as ignored (nohup) stays ignored: the
  // run goes on and writes its page.
  const std::string sessions = large_sessions();
  testsupport::RawServer langsmith(
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
      "Content-Length: " +
      std::to_string(sessions.size()) + "\r\nConnection: close\r\n\r\n" + sessions);

  struct Case {
    Termination signal;
    bool ignored = false;
  };
  const Case cases[] = {
      {kTerminations[0]}, {kTerminations[1]}, {kTerminations[2]}, {kTerminations[2], true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ignored ? "ignored" : "caught");
    SCOPED_TRACE(c.signal.name);
    bool shown = false;
    for (int attempt = 0; attempt < 20 && !shown && !HasFailure(); ++attempt) {
      TempDir tmp;
      const std::string results = tmp.file("results");
      ASSERT_EQ(::mkdir(results.c_str(), 0755), 0);
      const int watch = ::inotify_init1(IN_CLOEXEC);
      ASSERT_GE(watch, 0);
      ASSERT_GE(::inotify_add_watch(watch, results.c_str(), IN_CREATE), 0);

      Invocation inv;
      inv.args = {"--langsmith-experiment-name", "n", "--result-location", results, kChild};
      inv.env = {{"PATH", "/usr/bin:/bin"}, {"LANGCHAIN_ENDPOINT", langsmith.url()}};
      BackgroundRun::Options options;
      if (c.ignored) options.ignored_signals = {c.signal.sig};
      BackgroundRun tool(inv, options);

      // The first file created in the directory is the temporary page.
      std::string temp;
      alignas(inotify_event) char buf[4096];
      pollfd pfd{watch, POLLIN, 0};
      while (temp.empty() && ::poll(&pfd, 1, 20000) > 0) {
        const ssize_t n = ::read(watch, buf, sizeof buf);
        for (ssize_t at = 0; at < n;) {
          const auto* event = reinterpret_cast<const inotify_event*>(buf + at);
          if (event->len > 0 && std::string_view(event->name).starts_with(".summary.html.")) {
            temp = event->name;
          }
          at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
      }
      ASSERT_FALSE(temp.empty()) << "no temporary page was made";
      ASSERT_EQ(::kill(tool.pid(), SIGSTOP), 0);
      // On a busy machine the tool may have finished the page and ended
      // before the stop reached it: that attempt, too, proves nothing.
      siginfo_t info{};
      ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(tool.pid()), &info, WSTOPPED | WEXITED | WNOWAIT),
                0)
          << std::strerror(errno);
      struct stat st {};
      shown = info.si_code == CLD_STOPPED && ::stat((results + "/" + temp).c_str(), &st) == 0;
      if (shown) {
        ASSERT_EQ(::kill(tool.pid(), c.signal.sig), 0);
      }
      ASSERT_EQ(::kill(tool.pid(), SIGCONT), 0);
      const auto outcome = tool.finish(20000);
      ::close(watch);

      if (!shown) {
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        continue;
      }
      EXPECT_EQ(names_beginning(results, ".summary.html."), std::vector<std::string>{});
      if (c.ignored) {
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_THAT(read_file(results + "/summary.html"), ::testing::EndsWith("</html>\n"));
        continue;
      }
      EXPECT_EQ(outcome.status, 128 + c.signal.sig);
      EXPECT_EQ(outcome.err, interrupted_line(c.signal));
      EXPECT_EQ(names_beginning(results, "summary.html"), std::vector<std::string>{})
          << "the page was not complete";
    }
    EXPECT_TRUE(shown) << "every attempt's page was written before the tool could be stopped";
  }
}

// A thread that sends this process signals while the runner waits for its
// command. Like every thread of the tool but the runner's, it blocks the
// signals that the runner passes on: a signal sent to the process then
// waits for the runner's thread, which takes it only once the command's id
// is known. Were this thread to take it while the command was being
// started, the handler would find no command to pass it to.
template <class Body>
std::thread signal_sender(Body body) {
  return std::thread([body] {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&set, sig);
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    body();
  });
}

// The same from inside, where the dispositions can be looked at.
class ForwardingTest : public ::testing::Test {
 protected:
  void TearDown() override { ::signal(SIGHUP, SIG_DFL); }

  TempDir tmp_;
};

TEST_F(ForwardingTest, IgnoredSignalStaysIgnoredAndDispositionsComeBack) {
  // Under nohup SIGHUP is ignored: it must not reach the command either.
  ASSERT_NE(::signal(SIGHUP, SIG_IGN), SIG_ERR);
  const std::string record = tmp_.file("record");
  process::Command command{kChild, {}, {"RECORD_AWAIT=" + record, "RECORD_AWAIT_MS=10000"}};
  std::atomic<bool> sent{false};
  std::thread sender = signal_sender([&] {
    if (!child_waiting(record)) return;
    ::kill(::getpid(), SIGHUP);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::kill(::getpid(), SIGTERM);
    sent = true;
  });
  const auto ended = process::run(command);
  sender.join();
  ASSERT_TRUE(sent);
  ASSERT_FALSE(ended.status);
  EXPECT_EQ(ended.status.error().message(), "signal: terminated");
  EXPECT_EQ(ended.relayed_signal, SIGTERM);
  EXPECT_EQ(read_file(record), "waiting\n" + std::to_string(SIGTERM) + "\n");

  struct sigaction act {};
  ASSERT_EQ(::sigaction(SIGTERM, nullptr, &act), 0);
  EXPECT_EQ(act.sa_handler, SIG_DFL);
  ASSERT_EQ(::sigaction(SIGINT, nullptr, &act), 0);
  EXPECT_EQ(act.sa_handler, SIG_DFL);
  ASSERT_EQ(::sigaction(SIGHUP, nullptr, &act), 0);
  EXPECT_EQ(act.sa_handler, SIG_IGN);
  sigset_t mask;
  ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, nullptr, &mask), 0);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) EXPECT_FALSE(sigismember(&mask, sig)) << sig;
}

TEST_F(ForwardingTest, ARelayedSignalIsToldApartFromOneTheCommandGotElsewhere) {
  // The same text either way; only the runner's result says which it was.
  const std::string record = tmp_.file("record");
  struct Case {
    const char* name;
    std::vector<std::string> env;
    bool signal_the_tool;
    int want_relayed;
  };
  const Case cases[] = {
      {"passed on, then exit 0", {"RECORD_AWAIT=" + record, "RECORD_AWAIT_EXIT=0"}, true, SIGTERM},
      {"passed on, then ended by it", {"RECORD_AWAIT=" + record}, true, SIGTERM},
      {"sent to the command alone", {"RECORD_SIGNAL=" + std::to_string(SIGTERM)}, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(record.c_str());
    std::thread sender = signal_sender([&] {
      if (c.signal_the_tool && child_waiting(record)) ::kill(::getpid(), SIGTERM);
    });
    const auto ended = process::run({kChild, {}, c.env});
    sender.join();
    ASSERT_FALSE(ended.status);
    EXPECT_EQ(ended.status.error().message(), "signal: terminated");
    EXPECT_EQ(ended.relayed_signal, c.want_relayed);
  }
}

}  // namespace
