#include "report/overview.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ArtifactsUrl, TheJobsPageFromGitHubActionsVariables) {
  struct Case {
    std::string server, repository, run_id, want;
  };
  const Case cases[] = {
      {"https://github.com", "o/r", "17", "https://github.com/o/r/actions/runs/17#artifacts"},
      {"https://ghe.example/", "my-org/my.repo_1", "9",
       "https://ghe.example/my-org/my.repo_1/actions/runs/9#artifacts"},
      {"http://127.0.0.1:8080", "o/r", "1", "http://127.0.0.1:8080/o/r/actions/runs/1#artifacts"},
      // Owner and name stay one path segment each.
      {"https://github.com", "o/r?x=<1>", "17",
       "https://github.com/o/r%3Fx%3D%3C1%3E/actions/runs/17#artifacts"},
      {"https://github.com", "../r", "17", "https://github.com/%2E%2E/r/actions/runs/17#artifacts"},
      {"https://github.com", "o/.", "17", "https://github.com/o/%2E/actions/runs/17#artifacts"},
      {"https://github.com", "o/..r", "17", "https://github.com/o/..r/actions/runs/17#artifacts"},
      // Without all three, or not an address and a number: no link.
      {"", "o/r", "17", ""},
      {"https://github.com", "", "17", ""},
      {"https://github.com", "o/r", "", ""},
      {"https://github.com", "o/r", "17a", ""},
      {"https://github.com", "o", "17", ""},
      {"https://github.com", "o/r/x", "17", ""},
      {"https://github.com", "/r", "17", ""},
      {"javascript:alert(1)//", "o/r", "17", ""},
      {"github.com", "o/r", "17", ""},
      {"https://u:secret@ghe.example", "o/r", "17", ""},
      {"https://ghe.example/a@b", "o/r", "17",
       "https://ghe.example/a@b/o/r/actions/runs/17#artifacts"},
      {"https://git hub.com", "o/r", "17", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server + " " + c.repository + " " + c.run_id);
    EXPECT_EQ(report::artifacts_url(c.server, c.repository, c.run_id), c.want);
  }
}

}  // namespace
