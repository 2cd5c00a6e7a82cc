#pragma once

#include <string>

#include "util/error.hpp"

namespace publish {

// When `path` names a file (GitHub Actions names one in GITHUB_STEP_SUMMARY
// for every step), appends `comment` and a line feed to it, creating it (0644) when
// it is missing. A comment beyond what GitHub shows of a step's summary is
// shortened to fit; where not even the shortened form fits, nothing is
// appended (and a log line says so), since a file past the limit loses the
// step its whole summary. An info line says how many bytes were appended
// ("appended job summary", `bytes`). Concurrent runs of this tool take
// turns; when another writer holds the lock for longer than
// util::AppendFile::kLockWait, the append goes ahead without it and a
// warning line says so. Fails with the file system's error ("open PATH:
// reason", "write PATH: reason"); a failed append leaves the file as it was
// before, unless another writer has appended since.
util::Status append_step_summary(const std::string& path, const std::string& comment);

}  // namespace publish
