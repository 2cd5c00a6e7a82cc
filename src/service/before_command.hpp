#pragma once

#include "service/cli.hpp"
#include "service/settings.hpp"
#include "util/error.hpp"

namespace service {

// The settings that would fail the run only after the evaluation (an hour,
// it may be), checked before the command starts: the result directory can
// be created and written, the pull request's address is one the comment
// takes, and the LangSmith API and, when the comment goes out, GitHub's
// API find trusted certificates where they are reached over TLS. Fails
// with the error the run would end with later, and a line under it naming
// the variable to set.
util::Status check_before_command(const CLI& cli, const Settings& settings);

// The same checks for publishing a saved report: the pull request's address
// and GitHub's certificates.
util::Status check_before_publishing(const Settings& settings);

}  // namespace service
