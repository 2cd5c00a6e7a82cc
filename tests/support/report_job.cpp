#include "support/report_job.hpp"

#include <sys/stat.h>

#include <chrono>
#include <thread>

namespace testsupport {

ReportJob::ReportJob() {
  ::mkdir(dir.file("bin").c_str(), 0755);
  write_file(dir.file("bin/langsmith"),
             "#!/bin/sh\n"
             "echo ran >> \"$RECORD\"\n"
             "echo evaluation output\n"
             "if [ -n \"$FAKE_WAIT\" ]; then echo waiting > \"$RECORD\"; exec sleep 60; fi\n"
             "exit \"${FAKE_STATUS:-0}\"\n",
             0755);
}

Invocation ReportJob::invocation(const std::string& name) const {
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
      {"LANGCHAIN_ENDPOINT", langsmith.url()},
      {"LANGCHAIN_API_KEY", "key-1"},
      {"GITHUB_TOKEN", "ghp_secret"},
      {"GITHUB_API_URL", github.base()},
      {"TORVIN_PROJECT_USERNAME", "o"},
      {"TORVIN_PROJECT_REPONAME", "r"},
      {"TORVIN_PULL_REQUEST", "https://github.com/o/r/pull/42"},
  };
  return inv;
}

std::string ReportJob::summary() const { return read_file(dir.file("results/summary.html")); }

bool ReportJob::summary_written() const {
  struct stat st {};
  return ::stat(dir.file("results/summary.html").c_str(), &st) == 0;
}

bool ReportJob::command_ran() const {
  struct stat st {};
  return ::stat(dir.file("record").c_str(), &st) == 0;
}

bool ReportJob::command_waiting() const {
  for (int i = 0; i < 1000; ++i) {
    if (read_file(dir.file("record")).starts_with("waiting\n")) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace testsupport
