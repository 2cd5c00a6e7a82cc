#include "service/summary.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "service/cli.hpp"
#include "support/run_binary.hpp"

namespace {

using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

mode_t mode_of(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

bool is_dir(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Runs every test under the usual file-creation mask so that the modes the
// code asks for are the modes that appear.
class SummaryTest : public ::testing::Test {
 protected:
  void SetUp() override { old_mask_ = ::umask(022); }
  void TearDown() override { ::umask(old_mask_); }

  TempDir tmp_;

 private:
  mode_t old_mask_ = 0;
};

TEST(EnsureTrailingSlashTest, AppendsOnlyWhenMissing) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"", "/"},        {"/", "/"},     {"/results", "/results/"},
      {"out/", "out/"}, {"a//", "a//"}, {"a/b.c", "a/b.c/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(service::EnsureTrailingSlash(c.in), c.want);
  }
}

TEST_F(SummaryTest, CreatesDirectoriesAndFile) {
  struct Case {
    std::string location;     // under the temporary directory
    std::string stored;       // ResultLocation afterwards, under it too
    std::string new_dirs[2];  // directories this call must create
  };
  const Case cases[] = {
      {"/deep/er", "/deep/er/", {"/deep", "/deep/er"}},
      {"/doubled//", "/doubled//", {"/doubled", ""}},
      {"/dotted/./", "/dotted/./", {"/dotted", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    service::CLI cli;
    cli.ResultLocation = tmp_.path() + c.location;
    const std::string page = "<html><body>" + c.location + "</body></html>";
    const auto status = cli.saveResults(page);
    ASSERT_TRUE(status) << status.error().message();
    EXPECT_EQ(cli.ResultLocation, tmp_.path() + c.stored);
    for (const auto& dir : c.new_dirs) {
      if (dir.empty()) continue;
      EXPECT_TRUE(is_dir(tmp_.path() + dir)) << dir;
      EXPECT_EQ(mode_of(tmp_.path() + dir), 0755u) << dir;
    }
    const std::string file = tmp_.path() + c.stored + "summary.html";
    EXPECT_EQ(read_file(file), page);
    EXPECT_EQ(mode_of(file), 0644u);
  }
}

TEST_F(SummaryTest, ReplacesEarlierFileAndKeepsItsBits) {
  const std::string dir = tmp_.path() + "/kept";
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  const std::string file = dir + "/summary.html";
  write_file(file, "an earlier and much longer page", 0600);

  service::CLI cli;
  cli.ResultLocation = dir;
  ASSERT_TRUE(cli.saveResults("short"));
  EXPECT_EQ(read_file(file), "short");
  ASSERT_TRUE(cli.saveResults(""));
  EXPECT_EQ(read_file(file), "");
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(mode_of(dir), 0700u) << "an existing directory keeps its bits";
  EXPECT_EQ(cli.ResultLocation, dir + "/");
}

TEST_F(SummaryTest, RelativeLocationFollowsWorkingDirectory) {
  char old_cwd[4096];
  ASSERT_NE(::getcwd(old_cwd, sizeof old_cwd), nullptr);
  ASSERT_EQ(::chdir(tmp_.path().c_str()), 0);
  service::CLI cli;
  cli.ResultLocation = "out/";
  const auto status = cli.saveResults("page");
  ASSERT_EQ(::chdir(old_cwd), 0);

  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(cli.ResultLocation, "out/");
  EXPECT_EQ(read_file(tmp_.path() + "/out/summary.html"), "page");
}

TEST_F(SummaryTest, EmptyLocationMeansRootDirectory) {
  if (::access("/", W_OK) == 0) GTEST_SKIP() << "this process could write into /";
  service::CLI cli;
  const auto status = cli.saveResults("page");
  EXPECT_EQ(cli.ResultLocation, "/");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "open /summary.html: permission denied");
}

TEST_F(SummaryTest, FailuresNameOperationPathAndReason) {
  const std::string t = tmp_.path();
  write_file(t + "/plain", "x");
  ASSERT_EQ(::mkdir((t + "/html_is_dir").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((t + "/html_is_dir/summary.html").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((t + "/full").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("/dev/full", (t + "/full/summary.html").c_str()), 0);
  ASSERT_EQ(::mkdir((t + "/locked").c_str(), 0555), 0);

  struct Case {
    std::string location, want_error;
    bool needs_permissions;
  };
  const Case cases[] = {
      {t + "/plain", "mkdir " + t + "/plain/: file exists", false},
      {t + "/plain/sub", "mkdir " + t + "/plain: not a directory", false},
      {t + "/html_is_dir", "open " + t + "/html_is_dir/summary.html: is a directory", false},
      {t + "/full", "write " + t + "/full/summary.html: no space left on device", false},
      {t + "/locked/sub", "mkdir " + t + "/locked/sub/: permission denied", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    if (c.needs_permissions && ::geteuid() == 0) continue;  // root passes every check
    service::CLI cli;
    cli.ResultLocation = c.location;
    const auto status = cli.saveResults("<p>page</p>");
    EXPECT_EQ(cli.ResultLocation, c.location + "/") << "amended even on failure";
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), c.want_error);
  }
  EXPECT_EQ(read_file(t + "/plain"), "x");
  EXPECT_FALSE(is_dir(t + "/locked/sub"));
}

}  // namespace
