// Termination signals caught for the whole process: noted, never ending it,
// cutting waits short and stopping the file writes that publish a report.
// Each case runs in a child process of its own, since a caught signal
// stays caught for the rest of the process.
#include "util/termination.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "support/run_binary.hpp"
#include "util/append_file.hpp"
#include "util/file.hpp"

namespace {

using testsupport::read_file;
using testsupport::TempDir;

// Runs `body` in a child process and gives back what it wrote to `out`,
// once it has exited with status 0.
std::string in_child(const std::function<void(std::string& out)>& body) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    std::string out;
    body(out);
    static_cast<void>(util::write_all(pipe_fds[1], out));
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) {
    got.append(buf, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    got += "child ended with wait status " + std::to_string(status);
  }
  return got;
}

std::string error_of(const util::Status& status) {
  return status ? std::string("done") : status.error().message();
}

TEST(Termination, ACaughtSignalEndsAWaitAndStopsTheReportsFileWrites) {
  TempDir tmp;
  const std::string page = tmp.file("summary.html");
  const std::string job_summary = tmp.file("step_summary.md");
  testsupport::write_file(page, "earlier page");
  testsupport::write_file(job_summary, "earlier summary\n");

  const std::string got = in_child([&](std::string& out) {
    util::catch_termination_signals();
    out += "before: " + std::to_string(util::termination_signal()) + "\n";
    // Sent from another thread, as the kernel may run the handler on any
    // of the process's threads; before the wait or during it.
    std::thread sender([] { ::kill(::getpid(), SIGTERM); });
    const bool waited = util::wait_unless_terminated(std::chrono::hours(1));
    sender.join();
    out += std::string("wait: ") + (waited ? "whole" : "cut short") + "\n";
    ::kill(::getpid(), SIGINT);  // the first one counts
    out += "signal: " + std::to_string(util::termination_signal()) + "\n";

    out += "page: " + error_of(util::replace_file(page, "new page", 0644)) + "\n";
    auto file = util::AppendFile::open(job_summary, 0644);
    out += "job summary: " + (file ? error_of(file->append("report\n")) : "not opened") + "\n";
  });

  EXPECT_EQ(got,
            "before: 0\n"
            "wait: cut short\n"
            "signal: " +
                std::to_string(SIGTERM) +
                "\n"
                "page: write " +
                page +
                ": stopped by a termination signal\n"
                "job summary: write " +
                job_summary + ": stopped by a termination signal\n");
  EXPECT_EQ(read_file(page), "earlier page");
  EXPECT_EQ(read_file(job_summary), "earlier summary\n");
  EXPECT_EQ(util::list_directory(tmp.path()),
            (std::vector<std::string>{"step_summary.md", "summary.html"}));
}

TEST(Termination, AnIgnoredSignalStaysIgnored) {
  // As under nohup: SIGHUP neither caught nor noted.
  const std::string got = in_child([](std::string& out) {
    ::signal(SIGHUP, SIG_IGN);
    util::catch_termination_signals();
    struct sigaction act {};
    ::sigaction(SIGHUP, nullptr, &act);
    out += act.sa_handler == SIG_IGN ? "ignored\n" : "caught\n";
    ::kill(::getpid(), SIGHUP);
    out += util::wait_unless_terminated(std::chrono::milliseconds(1)) ? "wait whole\n"
                                                                      : "wait cut short\n";
    out += "signal: " + std::to_string(util::termination_signal()) + "\n";
  });
  EXPECT_EQ(got, "ignored\nwait whole\nsignal: 0\n");
}

}  // namespace
