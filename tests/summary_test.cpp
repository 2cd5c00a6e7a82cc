/*
 * Checks publish::saveResults and publish::EnsureTrailingSlash against real directories, links,
 * devices and FIFOs. The usual path is to set ResultLocation on a service::CLI, save a page, then
 * compare the file's bytes, its mode, the names left in the directory and the location string,
 * which saveResults amends in place. Cases that could block, need a resource limit or must run
 * side by side fork a child, which hands its result back as an exit status and error text on a
 * descriptor. Cases that depend on permission checks go through run_unprivileged, because root
 * passes those checks.
 */
#include "publish/summary.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include "service/cli.hpp"
#include "support/run_binary.hpp"
#include "support/scoped_cwd.hpp"
#include "support/unprivileged.hpp"

namespace {

using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

// Uses lstat, so a symbolic link reports its own bits and not its target's. The mask 07777 keeps
// the permission, set-id and sticky bits and drops the file type. A path that cannot be examined
// gives 0, which matches none of the modes expected here.
mode_t mode_of(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// With lstat a symbolic link to a directory does not count as a directory, and a missing path
// gives false.
bool is_dir(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The names in `dir`, sorted, without "." and "..".
std::vector<std::string> entries(const std::string& dir) {
  // A directory that cannot be opened gives the same empty list as one with nothing in it.
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
  }
  // readdir promises no order, so the names are sorted to make comparisons with a fixed list
  // stable.
  std::sort(names.begin(), names.end());
  return names;
}

// Ends a forked child with the outcome of saveResults: status 0, or 1 with
// the error text written to `fd`.
[[noreturn]] void save_in_child(const std::string& location, const std::string& page, int fd) {
  service::CLI cli;
  cli.ResultLocation = location;
  const auto status = publish::saveResults(cli.ResultLocation, page);
  // The child leaves through _exit on each path, so it neither runs the exit handlers nor flushes
  // the stdio buffers it copied from the test process at the fork.
  if (!status) {
    const std::string& text = status.error().message();
    // Status 2 keeps a failed report apart from a failed save, which is 1.
    if (::write(fd, text.data(), text.size()) < 0) ::_exit(2);
  }
  ::_exit(status ? 0 : 1);
}

// Waits for the forked child `pid` (which asked for SIGALRM after a few
// seconds, so that it cannot outlive a broken test) and returns its status.
int wait_child(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    // A signal may interrupt the wait before the child has ended, so only EINTR is retried. Any
    // other error gives -1, which no exit status can equal.
    if (errno != EINTR) return -1;
  }
  // A child killed by a signal maps to 128 plus its number, as in a shell: one ended by SIGALRM,
  // 14 on Linux, gives 142 and so cannot pass for the 0 or 1 of a finished save.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// If the pipe or the fork fails, status stays at -1 and error stays empty, so a test that expects
// 0 or 1 fails.
struct ChildSave {
  int status = -1;  // as wait_child gives it
  std::string error;
};

// saveResults in a forked child, after `prepare` has run there. The child
// ends by SIGALRM after a few seconds, so that a call that waits for ever
// fails the test instead of hanging it.
ChildSave save_in_forked_child(const std::string& location, const std::string& page,
                               void (*prepare)() = nullptr) {
  ChildSave out;
  int report[2];
  if (::pipe(report) != 0) return out;
  const pid_t pid = ::fork();
  if (pid < 0) return out;
  if (pid == 0) {
    ::alarm(5);
    ::close(report[0]);
    // Runs after the alarm is set, so a prepare step that blocks is cut short too.
    if (prepare != nullptr) prepare();
    // Does not return, which keeps the child from going on into the parent's code below.
    save_in_child(location, page, report[1]);
  }
  ::close(report[1]);
  char buf[512];
  // Reads until end of file, which comes only once no process holds the writing end; that is why
  // the parent closes its own copy first. Reading before the wait also means that a child with
  // more text than the pipe holds cannot block for ever while the parent waits for it.
  for (ssize_t n; (n = ::read(report[0], buf, sizeof buf)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    out.error.append(buf, static_cast<std::size_t>(n));
  }
  ::close(report[0]);
  out.status = wait_child(pid);
  return out;
}

// Runs every test under the usual file-creation mask so that the modes the
// code asks for are the modes that appear.
class SummaryTest : public ::testing::Test {
 protected:
  // With mask 022 a request for 0777 appears as 0755 and one for 0666 as 0644, the modes the tests
  // compare with. The mask belongs to the whole process, so TearDown has to put the old one back.
  // Forked children inherit it.
  void SetUp() override { old_mask_ = ::umask(022); }
  void TearDown() override { ::umask(old_mask_); }

  TempDir tmp_;

 private:
  mode_t old_mask_ = 0;
};

// Only a missing slash is added: "a//" keeps both of its slashes, and the empty string becomes
// "/", the root directory.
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
    EXPECT_EQ(publish::EnsureTrailingSlash(c.in), c.want);
  }
}

TEST_F(SummaryTest, CreatesDirectoriesAndFile) {
  struct Case {
    std::string location;     // under the temporary directory
    std::string stored;       // ResultLocation afterwards, under it too
    // An empty string marks an unused slot and is skipped in the loop below.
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
    const auto status = publish::saveResults(cli.ResultLocation, page);
    ASSERT_TRUE(status) << status.error().message();
    // The location changes only by the slash at its end. Doubled slashes and "/./" stay in the
    // string, although the directories made are the plain ones.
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
  // The earlier page is longer than the new one, so any tail left over from it would show in the
  // comparison. Mode 0600 differs from the 0644 that a new file gets, which shows that the bits
  // were carried over.
  write_file(file, "an earlier and much longer page", 0600);

  service::CLI cli;
  cli.ResultLocation = dir;
  ASSERT_TRUE(publish::saveResults(cli.ResultLocation, "short"));
  EXPECT_EQ(read_file(file), "short");
  // An empty page is a valid page: it must empty the file, not leave "short" in place.
  ASSERT_TRUE(publish::saveResults(cli.ResultLocation, ""));
  EXPECT_EQ(read_file(file), "");
  EXPECT_EQ(mode_of(file), 0600u);
  // The earlier pages are gone, whatever name they went by last.
  EXPECT_EQ(entries(dir), std::vector<std::string>{"summary.html"});
  EXPECT_EQ(mode_of(dir), 0700u) << "an existing directory keeps its bits";
  EXPECT_EQ(cli.ResultLocation, dir + "/");
}

TEST_F(SummaryTest, RelativeLocationFollowsWorkingDirectory) {
  service::CLI cli;
  cli.ResultLocation = "out/";
  // Declared outside the block so that the result outlives the change of working directory. The
  // page is then looked up by its absolute path, which shows where "out/" was resolved.
  util::Status status;
  {
    const testsupport::ScopedCwd cwd(tmp_.path());
    status = publish::saveResults(cli.ResultLocation, "page");
  }

  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(cli.ResultLocation, "out/");
  EXPECT_EQ(read_file(tmp_.path() + "/out/summary.html"), "page");
}

TEST_F(SummaryTest, EmptyLocationMeansRootDirectory) {
  testsupport::run_unprivileged([] {
    // Where "/" is writable the save would succeed and leave a page in the real root directory, so
    // the case is skipped before anything is written.
    if (::access("/", W_OK) == 0) GTEST_SKIP() << "this user may write into /";
    service::CLI cli;
    const auto status = publish::saveResults(cli.ResultLocation, "page");
    EXPECT_EQ(cli.ResultLocation, "/");
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), "open /summary.html: permission denied");
  });
}

// The failures as a user without privileges sees them: root would pass the
// locked directory and the read-only file.
void check_failures_name_operation_path_and_reason() {
  // A free function cannot reach the fixture's tmp_, so it makes a directory of its own.
  const TempDir tmp;
  const std::string t = tmp.path();
  write_file(t + "/plain", "x");
  ASSERT_EQ(::mkdir((t + "/html_is_dir").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((t + "/html_is_dir/summary.html").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((t + "/full").c_str(), 0755), 0);
  // Each write to /dev/full fails with ENOSPC while opening it succeeds, so this case reaches the
  // write step and not just the open.
  ASSERT_EQ(::symlink("/dev/full", (t + "/full/summary.html").c_str()), 0);
  ASSERT_EQ(::mkdir((t + "/locked").c_str(), 0555), 0);
  ASSERT_EQ(::mkdir((t + "/readonly").c_str(), 0755), 0);
  write_file(t + "/readonly/summary.html", "kept", 0444);
  ASSERT_EQ(::mkdir((t + "/nowhere").c_str(), 0755), 0);
  // A relative link is resolved from the directory that holds it, so this one leads to
  // missing/page.html under the temporary directory. As "missing" does not exist, the page cannot
  // be created there.
  ASSERT_EQ(::symlink("../missing/page.html", (t + "/nowhere/summary.html").c_str()), 0);
  ASSERT_EQ(::mkdir((t + "/loop").c_str(), 0755), 0);
  // The link names itself, so following it ends in ELOOP.
  ASSERT_EQ(::symlink("summary.html", (t + "/loop/summary.html").c_str()), 0);

  struct Case {
    std::string location, want_error;
  };
  // Each message has the form "operation path: reason". For mkdir the path is the component that
  // failed: the last one carries the added slash, as in "/plain/", while one on the way, as in
  // "/plain/sub", is named without it.
  const Case cases[] = {
      {t + "/plain", "mkdir " + t + "/plain/: file exists"},
      {t + "/plain/sub", "mkdir " + t + "/plain: not a directory"},
      {t + "/html_is_dir", "open " + t + "/html_is_dir/summary.html: is a directory"},
      {t + "/full", "write " + t + "/full/summary.html: no space left on device"},
      {t + "/locked/sub", "mkdir " + t + "/locked/sub/: permission denied"},
      {t + "/readonly", "open " + t + "/readonly/summary.html: permission denied"},
      {t + "/nowhere", "open " + t + "/nowhere/summary.html: no such file or directory"},
      {t + "/loop", "open " + t + "/loop/summary.html: too many levels of symbolic links"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    service::CLI cli;
    cli.ResultLocation = c.location;
    const auto status = publish::saveResults(cli.ResultLocation, "<p>page</p>");
    EXPECT_EQ(cli.ResultLocation, c.location + "/") << "amended even on failure";
    // Leaves the function on failure, so an unexpected success also skips the remaining cases.
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), c.want_error);
  }
  // A failed save must leave what was there before untouched and create nothing in the locked
  // directory.
  EXPECT_EQ(read_file(t + "/plain"), "x");
  EXPECT_EQ(read_file(t + "/readonly/summary.html"), "kept");
  EXPECT_FALSE(is_dir(t + "/locked/sub"));
}

TEST_F(SummaryTest, FailuresNameOperationPathAndReason) {
  testsupport::run_unprivileged(check_failures_name_operation_path_and_reason);
}

TEST_F(SummaryTest, ConcurrentRunsLeaveOneWholePage) {
  // Pages of very different sizes, each with its own first and last bytes,
  // so that a shorter page inside a longer one cannot pass for either.
  constexpr int kWriters = 8;
  constexpr int kRounds = 30;
  std::vector<std::string> pages;
  for (int i = 0; i < kWriters; ++i) {
    // Even writers get small pages and odd ones large: writer 0 has 1000 filler bytes, writer 1
    // has 300000 and writer 7 has 1200000. The digit, filler letter and bracket make each page
    // distinct, so writer 1's is "<1bbb...1>", 300004 bytes long.
    const std::size_t size = (i % 2 == 0 ? 1000u : 150000u) * static_cast<std::size_t>(i + 1);
    pages.push_back("<" + std::to_string(i) + std::string(size, static_cast<char>('a' + i)) +
                    std::to_string(i) + ">");
  }
  const std::string dir = tmp_.path() + "/shared";
  const std::string file = dir + "/summary.html";

  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // The writers wait on one pipe and start together when it closes.
    int gate[2];
    // A new pipe for each round, as the gate is used up once its writing end is closed.
    ASSERT_EQ(::pipe(gate), 0);
    std::vector<pid_t> writers;
    for (int i = 0; i < kWriters; ++i) {
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        ::alarm(20);
        ::close(gate[1]);
        char c;
        // Nothing is ever written to the gate, so this read blocks until end of file. Each child
        // inherits a copy of the writing end and must close it first; one copy left open would
        // hold all the writers back until their alarms.
        while (::read(gate[0], &c, 1) < 0 && errno == EINTR) {
        }
        // Errors go to the test's own standard error, since the parent here collects only the exit
        // statuses.
        save_in_child(dir, pages[static_cast<std::size_t>(i)], STDERR_FILENO);
      }
      writers.push_back(pid);
    }
    ::close(gate[0]);
    ::close(gate[1]);
    // Whatever a reader sees meanwhile is some whole page, or no file yet.
    for (int look = 0; look < 50; ++look) {
      const std::string seen = read_file(file);
      // Only the first round starts without a page. In later rounds the page of the round before
      // must stay visible until it is replaced, so an empty read counts as a failure there.
      if (seen.empty() && round == 0) continue;
      EXPECT_NE(std::find(pages.begin(), pages.end(), seen), pages.end())
          << "a reader saw " << seen.size() << " bytes";
    }
    for (pid_t pid : writers) EXPECT_EQ(wait_child(pid), 0);

    const std::string last = read_file(file);
    EXPECT_NE(std::find(pages.begin(), pages.end(), last), pages.end())
        << "left " << last.size() << " bytes";
    // Eight writers in one directory must leave no temporary names behind.
    EXPECT_EQ(entries(dir), std::vector<std::string>{"summary.html"});
    // One broken round is enough to report; the rest would repeat the same failure.
    if (HasFailure()) break;
  }
}

TEST_F(SummaryTest, FailedWriteKeepsThePreviousPageAndLeavesNothingBehind) {
  // A file-size limit makes the write fail half-way with EFBIG, as a full
  // disk would with ENOSPC: part of the page has gone out by then.
  const std::string big(256 * 1024, 'x');
  struct Case {
    std::string name;
    const char* previous;  // nullptr: no summary.html before the run
  };
  const Case cases[] = {{"replaced", "<html>the previous page</html>"}, {"new", nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = tmp_.path() + "/" + c.name;
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    const std::string file = dir + "/summary.html";
    // Mode 0640 differs from the default 0644, so a file made anew with default bits would be
    // noticed.
    if (c.previous != nullptr) write_file(file, c.previous, 0640);

    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::alarm(20);
      ::close(report[0]);
      // The default action of SIGXFSZ ends the process. Ignored, it lets the write return EFBIG,
      // which saveResults can report.
      std::signal(SIGXFSZ, SIG_IGN);
      // 64 KiB against a page of 256 KiB: a quarter of it fits before the limit is met. It is set
      // after the fork, so the test process itself stays without the limit.
      const rlimit limit{64 * 1024, 64 * 1024};
      // Status 3 sets a failed setup apart from the 0, 1 and 2 that save_in_child uses.
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(3);
      save_in_child(dir, big, report[1]);
    }
    ::close(report[1]);
    std::string error;
    char buf[512];
    for (ssize_t n; (n = ::read(report[0], buf, sizeof buf)) != 0;) {
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      error.append(buf, static_cast<std::size_t>(n));
    }
    ::close(report[0]);

    EXPECT_EQ(wait_child(pid), 1);
    EXPECT_EQ(error, "write " + file + ": file too large");
    if (c.previous != nullptr) {
      EXPECT_EQ(read_file(file), c.previous);
      EXPECT_EQ(mode_of(file), 0640u);
      EXPECT_EQ(entries(dir), std::vector<std::string>{"summary.html"});
    } else {
      // Without an earlier page the directory must end up empty: neither a partial summary.html
      // nor a temporary file may stay.
      EXPECT_EQ(entries(dir), std::vector<std::string>{});
    }
  }
}

TEST_F(SummaryTest, ReplacedFileKeepsItsBitsOwnerAndGroup) {
  const std::string dir = tmp_.path() + "/owned";
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  const std::string file = dir + "/summary.html";
  // An uncommon mode that umask 022 would not give to a new file, so finding it afterwards shows
  // that it was copied or kept.
  write_file(file, "earlier", 0604);
  // Only root can give a file away; others still see the bits kept.
  const bool give_away = ::geteuid() == 0;
  if (give_away) {
    // The two numbers differ from each other, so a mix-up of owner and group would show as well.
    ASSERT_EQ(::chown(file.c_str(), 4321, 8765), 0);
  }

  service::CLI cli;
  cli.ResultLocation = dir;
  ASSERT_TRUE(publish::saveResults(cli.ResultLocation, "later"));
  EXPECT_EQ(read_file(file), "later");
  EXPECT_EQ(mode_of(file), 0604u);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  if (give_away) {
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 8765u);
  } else {
    EXPECT_EQ(st.st_uid, ::geteuid());
  }
}

TEST_F(SummaryTest, WritableFileInALockedDirectoryIsWrittenInPlace) {
  // Root may write into any directory.
  testsupport::run_unprivileged([] {
    const TempDir tmp;
    const std::string dir = tmp.path() + "/locked";
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    write_file(dir + "/summary.html", "an earlier and longer page", 0644);
    // The directory is locked only after the file exists, since creating the file needs write
    // permission there. From then on no temporary file can be made beside it, while the file
    // itself, at 0644, can still be opened for writing by its owner.
    ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);

    service::CLI cli;
    cli.ResultLocation = dir;
    const auto status = publish::saveResults(cli.ResultLocation, "later");
    ASSERT_TRUE(status) << status.error().message();
    // The new page is shorter than the old one, so writing in place must also cut off the rest.
    EXPECT_EQ(read_file(dir + "/summary.html"), "later");
    EXPECT_EQ(entries(dir), std::vector<std::string>{"summary.html"});
  });
}

TEST_F(SummaryTest, SymbolicLinkStaysAndItsTargetGetsThePage) {
  const std::string t = tmp_.path();
  ASSERT_EQ(::mkdir((t + "/out").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((t + "/pages").c_str(), 0755), 0);
  write_file(t + "/pages/kept.html", "earlier", 0600);

  struct Case {
    std::string name;
    // The link's path is taken under the temporary directory; what it holds is stored exactly as
    // given, so a relative text is resolved from the link's own directory.
    std::vector<std::pair<std::string, std::string>> links;  // link, what it holds
    std::string target;                                      // where the page lands
    mode_t want_mode;
  };
  // In "chain", out/summary.html leads to pages/hop, which leads to pages/kept.html. The first
  // three cases keep the 0600 that kept.html was made with, while "dangling" creates fresh.html,
  // which gets the 0644 of a new file.
  const Case cases[] = {
      {"relative", {{"/out/summary.html", "../pages/kept.html"}}, "/pages/kept.html", 0600},
      {"absolute", {{"/out/summary.html", t + "/pages/kept.html"}}, "/pages/kept.html", 0600},
      {"chain",
       {{"/out/summary.html", "../pages/hop"}, {"/pages/hop", "kept.html"}},
       "/pages/kept.html",
       0600},
      {"dangling", {{"/out/summary.html", "../pages/fresh.html"}}, "/pages/fresh.html", 0644},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share out/summary.html, so the link of the case before is removed first; symlink
    // fails with EEXIST on a name already taken.
    for (const auto& [link, to] : c.links) {
      ::unlink((t + link).c_str());
      ASSERT_EQ(::symlink(to.c_str(), (t + link).c_str()), 0);
    }
    service::CLI cli;
    cli.ResultLocation = t + "/out";
    const std::string page = "<p>" + c.name + "</p>";
    const auto status = publish::saveResults(cli.ResultLocation, page);
    ASSERT_TRUE(status) << status.error().message();

    struct stat st {};
    for (const auto& [link, to] : c.links) {
      ASSERT_EQ(::lstat((t + link).c_str(), &st), 0);
      EXPECT_TRUE(S_ISLNK(st.st_mode)) << link << " is still a link";
    }
    EXPECT_EQ(read_file(t + c.target), page);
    EXPECT_EQ(mode_of(t + c.target), c.want_mode);
    EXPECT_EQ(entries(t + "/out"), std::vector<std::string>{"summary.html"});
    // A leftover temporary file could lie beside the target instead of beside the link, so that
    // directory is searched for hidden names too.
    for (const auto& name : entries(t + "/pages")) EXPECT_NE(name.front(), '.') << name;
  }
}

TEST_F(SummaryTest, DeviceAndFifoAreWrittenInPlace) {
  const std::string t = tmp_.path();
  ASSERT_EQ(::mkdir((t + "/null").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("/dev/null", (t + "/null/summary.html").c_str()), 0);
  {
    service::CLI cli;
    cli.ResultLocation = t + "/null";
    const auto status = publish::saveResults(cli.ResultLocation, "<p>gone</p>");
    ASSERT_TRUE(status) << status.error().message();
    struct stat st {};
    // stat follows the link and so looks at the device itself, which must not have been replaced
    // by a regular file.
    ASSERT_EQ(::stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << "/dev/null is still the device";
    EXPECT_EQ(entries(t + "/null"), std::vector<std::string>{"summary.html"});
  }

  ASSERT_EQ(::mkdir((t + "/fifo").c_str(), 0755), 0);
  const std::string fifo = t + "/fifo/summary.html";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // The reader is open first, so the writer's open does not block; the
  // page fits in the pipe's buffer.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  service::CLI cli;
  cli.ResultLocation = t + "/fifo";
  const std::string page = "<p>through the pipe</p>";
  const auto status = publish::saveResults(cli.ResultLocation, page);
  std::string got;
  char buf[256];
  pollfd pfd{reader, POLLIN, 0};
  // Waits at most two seconds for each piece. Once the writer has closed and the pipe is drained,
  // poll reports the hang-up and read gives 0, which ends the loop.
  while (::poll(&pfd, 1, 2000) > 0) {
    const ssize_t n = ::read(reader, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  ::close(reader);
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(got, page);
  struct stat st {};
  // A page put in place by a rename would have turned the FIFO into a regular file.
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(entries(t + "/fifo"), std::vector<std::string>{"summary.html"});
}

TEST_F(SummaryTest, FifoWithoutAReaderFailsAtOnce) {
  // Opening a FIFO for writing would wait until a reader comes, which in a
  // CI job is never.
  const std::string dir = tmp_.path() + "/fifo";
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  const std::string fifo = dir + "/summary.html";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);

  // Done in a child because an open that waits for a reader would hang the test. The alarm would
  // then end the child with status 142, not the 1 expected below.
  const ChildSave saved = save_in_forked_child(dir, "<p>page</p>");
  EXPECT_EQ(saved.status, 1);
  // The text belongs to ENXIO, which a non-blocking open for writing gives on a FIFO that nobody
  // reads.
  EXPECT_EQ(saved.error, "open " + fifo + ": no such device or address");
  struct stat st {};
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(entries(dir), std::vector<std::string>{"summary.html"});
}

// Does nothing; its address serves as a recognisable handler to find again after the save.
void ignore_signal(int) {}

TEST_F(SummaryTest, SignalsHaveTheirEarlierEffectOnceThePageIsWritten) {
  // While the page is written, SIGTERM, SIGINT and SIGHUP at their default
  // first remove its temporary file; afterwards each is as it was, and one
  // that was ignored or caught is never touched.
  struct sigaction caught {};
  caught.sa_handler = ignore_signal;
  sigemptyset(&caught.sa_mask);
  // Each signal gets a different disposition, so the three states (default, caught and ignored)
  // are all covered by one save.
  ASSERT_NE(::signal(SIGTERM, SIG_DFL), SIG_ERR);
  ASSERT_EQ(::sigaction(SIGINT, &caught, nullptr), 0);
  ASSERT_NE(::signal(SIGHUP, SIG_IGN), SIG_ERR);
  sigset_t before;
  // With a null set this only reads the current mask, whatever the first argument is.
  ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, nullptr, &before), 0);

  service::CLI cli;
  cli.ResultLocation = tmp_.path();
  const auto status = publish::saveResults(cli.ResultLocation, "<p>page</p>");

  struct sigaction now {};
  ASSERT_EQ(::sigaction(SIGTERM, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
  ASSERT_EQ(::sigaction(SIGINT, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, ignore_signal);
  ASSERT_EQ(::sigaction(SIGHUP, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, SIG_IGN);
  sigset_t after;
  ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, nullptr, &after), 0);
  // Compares only these three signals: one left blocked after the save would no longer be
  // delivered.
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    EXPECT_EQ(sigismember(&after, sig), sigismember(&before, sig)) << sig;
  }
  ::signal(SIGINT, SIG_DFL);
  ::signal(SIGHUP, SIG_DFL);
  // Comes after the signal checks and the resets above, so a failed save still has its signal
  // state compared and does not leave the changed handlers to later tests.
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(read_file(tmp_.path() + "/summary.html"), "<p>page</p>");
}

}  // namespace
