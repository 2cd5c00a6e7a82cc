/*
 * Runs a test body as user 65534 when the process is root, and directly otherwise. As root it
 * forks a child that gives up its privileges, collects the body's test results instead of printing
 * them, and writes them to a pipe as text. The parent reads the pipe to its end, reaps the child
 * and raises each non-success result again, so that it counts in the running test. A child that
 * ends abnormally or leaves a truncated report becomes a failure of its own.
 */
#include "support/unprivileged.hpp"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

namespace testsupport {
namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

// Why this process could not become nobody, or empty once it has.
std::string drop_privileges() {
  const auto failed = [](const char* call) {
    return std::string(call) + ": " + std::strerror(errno);
  };
  // The user id goes last, since changing groups needs the privileges it gives up. Setting the
  // real, effective and saved ids together leaves no way back to root.
  if (::setgroups(0, nullptr) != 0) return failed("setgroups");
  if (::setresgid(kNogroup, kNogroup, kNogroup) != 0) return failed("setresgid");
  if (::setresuid(kNobody, kNobody, kNobody) != 0) return failed("setresuid");
  if (::geteuid() != kNobody || ::getegid() != kNogroup) return "the user did not change";
  return "";
}

// A result travels as "<type> <line> <file size> <message size>\n", the
// file name and the message.
void append_result(std::string& out, int type, int line, const std::string& file,
                   const std::string& message) {
  out += std::to_string(type) + " " + std::to_string(line) + " " + std::to_string(file.size()) +
         " " + std::to_string(message.size()) + "\n" + file + message;
}

bool write_all(int fd, const std::string& text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += static_cast<std::size_t>(n);
  }
  return true;
}

[[noreturn]] void run_in_child(const std::function<void()>& body, int fd) {
  // A body that hangs ends with SIGALRM rather than at the test's time-out.
  ::alarm(60);
  ::testing::TestPartResultArray results;
  std::string why;
  {
    // While this object lives, results of this thread go into `results` instead of the child's
    // copy of the running test. Its block ends before the report is built.
    const ::testing::ScopedFakeTestPartResultReporter intercept(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
    why = drop_privileges();
    if (why.empty()) {
      try {
        body();
      } catch (const std::exception& e) {
        ADD_FAILURE() << "exception as user " << kNobody << ": " << e.what();
      } catch (...) {
        ADD_FAILURE() << "unknown exception as user " << kNobody;
      }
    }
  }
  std::string report;
  if (!why.empty()) {
    // A child that could not change its user reports a skip, so the parent's test is skipped, not
    // failed.
    append_result(report, ::testing::TestPartResult::kSkip, __LINE__, __FILE__,
                  "cannot run as user " + std::to_string(kNobody) + " (nobody): " + why);
  }
  for (int i = 0; i < results.size(); ++i) {
    const ::testing::TestPartResult& r = results.GetTestPartResult(i);
    append_result(report, r.type(), r.line_number(), r.file_name() ? r.file_name() : "",
                  r.message());
  }
  ::_exit(write_all(fd, report) ? 0 : 3);
}

// Reports the child's results here; false when the report is cut short.
bool report_results(const std::string& report) {
  std::size_t at = 0;
  while (at < report.size()) {
    const std::size_t eol = report.find('\n', at);
    if (eol == std::string::npos) return false;
    int type = 0, line = 0;
    std::size_t file_size = 0, message_size = 0;
    // Both sizes are checked against the bytes left after the header line, so a truncated record
    // is refused before substr cuts it.
    if (std::sscanf(report.c_str() + at, "%d %d %zu %zu", &type, &line, &file_size,
                    &message_size) != 4 ||
        report.size() - (eol + 1) < file_size + message_size) {
      return false;
    }
    const std::string file = report.substr(eol + 1, file_size);
    const std::string message = report.substr(eol + 1 + file_size, message_size);
    at = eol + 1 + file_size + message_size;
    const auto result_type = static_cast<::testing::TestPartResult::Type>(type);
    if (result_type == ::testing::TestPartResult::kSuccess) continue;
    GTEST_MESSAGE_AT_(file.empty() ? nullptr : file.c_str(), line, message.c_str(), result_type);
  }
  return true;
}

}  // namespace

// As root the body works on a copy of this process's memory: variables it changes keep their old
// values here, and only test results come back.
void run_unprivileged(const std::function<void()>& body) {
  if (::geteuid() != 0) {
    body();
    return;
  }
  int report_pipe[2];
  ASSERT_EQ(::pipe2(report_pipe, O_CLOEXEC), 0) << std::strerror(errno);
  // Flushes every stdio stream so that the child does not inherit buffered text and print it a
  // second time.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0) << std::strerror(errno);
  if (pid == 0) {
    ::close(report_pipe[0]);
    run_in_child(body, report_pipe[1]);
  }
  ::close(report_pipe[1]);
  std::string report;
  char buf[4096];
  // Reading comes before waiting, as a child with a long report would block on a full pipe and
  // never exit.
  for (;;) {
    const ssize_t n = ::read(report_pipe[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    report.append(buf, static_cast<std::size_t>(n));
  }
  ::close(report_pipe[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  const bool whole = report_results(report);
  // Failed expectations in the body do not affect the exit status, which is 0 once the report is
  // written. Anything else means that the body crashed, exited itself or ran into the alarm, or
  // that the report could not be written (status 3).
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !whole) {
    ADD_FAILURE() << "the child running as user " << kNobody << " ended "
                  << (WIFSIGNALED(status) ? "by signal " + std::to_string(WTERMSIG(status))
                                          : "with status " + std::to_string(WEXITSTATUS(status)))
                  << (whole ? "" : ", its report cut short");
  }
}

}  // namespace testsupport
