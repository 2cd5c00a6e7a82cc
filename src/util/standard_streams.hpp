#pragma once

namespace util {

// Makes the standard streams safe to use for the rest of the process; the
// first thing main does.
//  - Descriptors 0, 1 and 2 that are closed are opened on /dev/null (0 for
//    reading, 1 and 2 for writing). Otherwise the first file the run opens
//    would take the number of a closed one, and log lines or the error line
//    would land in it.
//  - SIGPIPE is ignored, so that a write to a pipe whose reader has gone
//    (`quorvane ... | head`) fails with EPIPE instead of ending the process.
//    A child started through process::run still gets SIGPIPE at its default.
void prepare_standard_streams();

}  // namespace util
