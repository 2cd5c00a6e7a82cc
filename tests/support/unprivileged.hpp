#pragma once

#include <functional>

namespace testsupport {

// Runs `body` as a user without privileges, so that permission checks
// apply to it as they do to any CI job's user: CI runs the suite as root,
// and root passes them all.
//
// Not root: `body` runs here, as it is. Root: it runs in a forked child
// that leaves every supplementary group and becomes user and group 65534
// (nobody); the child's failures and skips are reported in this test at
// their own file and line. Files the body needs must be made by the body
// (a TempDir of root's is closed to the child). When the child cannot
// give up root's rights, the test is skipped and says why.
//
//   TEST(Summary, LockedDirectory) {
//     testsupport::run_unprivileged([] {
//       TempDir dir;
//       ...
//       EXPECT_EQ(...);
//     });
//   }
void run_unprivileged(const std::function<void()>& body);

}  // namespace testsupport
