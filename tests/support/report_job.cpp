/*
 * Puts a shell script named langsmith into a temporary directory and builds invocations whose PATH
 * begins with that directory, so that a lookup finds the script first. Script and test talk
 * through files there: `record` shows that the script ran or is waiting, and `results` is where
 * the tool is told to write.
 */
#include "support/report_job.hpp"

#include <sys/stat.h>

#include <chrono>
#include <thread>

namespace testsupport {

FakeEvaluation::FakeEvaluation() {
  ::mkdir(dir.file("bin").c_str(), 0755);
  // The waiting branch overwrites "ran" instead of appending, so the record then starts with
  // "waiting". Its `exec` turns the shell itself into sleep, leaving no extra child behind a
  // signal.
  write_file(dir.file("bin/langsmith"),
             "#!/bin/sh\n"
             "echo ran >> \"$RECORD\"\n"
             "echo evaluation output\n"
             "if [ -n \"$FAKE_WAIT\" ]; then echo waiting > \"$RECORD\"; exec sleep 60; fi\n"
             "exit \"${FAKE_STATUS:-0}\"\n",
             0755);
}

Invocation FakeEvaluation::invocation(const std::string& name, const std::string& endpoint) const {
  Invocation inv;
  inv.args = {"--langsmith-experiment-name",
              name,
              "--result-location",
              dir.file("results"),
              "langsmith",
              "eval",
              "my_eval.py"};
  inv.env = {
      {"PATH", dir.file("bin") + ":/usr/bin:/bin"},
      {"RECORD", dir.file("record")},
      {"LANGCHAIN_ENDPOINT", endpoint},
  };
  return inv;
}

Invocation ReportJob::invocation(const std::string& name) const {
  // The qualified name is needed, as this overload hides the two-argument one of the base class.
  Invocation inv = FakeEvaluation::invocation(name, langsmith.url());
  inv.env["LANGCHAIN_API_KEY"] = "key-1";
  inv.env["GITHUB_TOKEN"] = "ghp_secret";
  inv.env["GITHUB_API_URL"] = github.base();
  inv.env["TORVIN_PROJECT_USERNAME"] = "o";
  inv.env["TORVIN_PROJECT_REPONAME"] = "r";
  inv.env["TORVIN_PULL_REQUEST"] = "https://github.com/o/r/pull/42";
  return inv;
}

std::string FakeEvaluation::summary() const { return read_file(dir.file("results/summary.html")); }

// Tells a missing summary from an empty one; summary() gives "" for both.
bool FakeEvaluation::summary_written() const {
  struct stat st {};
  return ::stat(dir.file("results/summary.html").c_str(), &st) == 0;
}

bool FakeEvaluation::command_ran() const {
  struct stat st {};
  return ::stat(dir.file("record").c_str(), &st) == 0;
}

bool FakeEvaluation::command_waiting() const {
  for (int i = 0; i < 1000; ++i) {
    // The newline in the prefix makes sure that the whole word has been written.
    if (read_file(dir.file("record")).starts_with("waiting\n")) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace testsupport
