#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace util {

// What write_all returns when write(2) accepted nothing without naming an
// error; any other non-zero result is an errno value.
inline constexpr int kShortWrite = -1;

// Writes all of `text` to `fd`, going on after short writes and EINTR.
// Returns 0, the errno value of the write that failed, or kShortWrite.
// Allocates nothing, so it can report even when memory has run out.
int write_all(int fd, std::string_view text);

// open(2) of `path` for writing (`flags` holds O_WRONLY and whatever else
// the caller needs), close-on-exec and retried on EINTR, that never waits
// for a reader: a FIFO that no process has open for reading fails at once
// with ENXIO instead of blocking until one comes. The descriptor returned
// blocks as usual, so that writes to a FIFO with a reader wait for it.
// Returns the descriptor, or -1 with errno set.
int open_for_writing(const std::string& path, int flags, mode_t mode);

// "OP PATH: <reason>" for the errno value `err` (or kShortWrite: "short write").
Error path_error(std::string_view op, const std::string& path, int err);

// Creates the directory `path` and every missing parent with `mode` (less
// the file-creation mask). An existing directory is accepted as it is; an
// existing non-directory fails with "not a directory". Errors read
// "mkdir DIR: <reason>".
Status mkdir_all(const std::string& path, mode_t mode);

// Gives the file `path` the content `text` so that a reader, or a
// concurrent writer, only ever sees the earlier file or the whole new one.
// The text goes to a new file beside the target, which then takes the
// target's name; a failure on the way removes it and leaves the target as
// it was, and so does a SIGTERM, SIGINT or SIGHUP that ends the process
// meanwhile (one at its default disposition: the temporary file is removed
// before the signal takes effect). One that catch_termination_signals()
// caught, before or meanwhile, fails the call the same way ("write PATH:
// stopped by a termination signal"). A symbolic link is followed and the
// file it leads to is replaced, the link staying as it is. An existing file keeps its
// permission bits (and its owner and group where this process may set
// them); a new one gets `create_mode` less the file-creation mask.
// A target that is not a regular file (a device, a FIFO), an existing file
// this process may not write, and an existing file in a directory where no
// new file can be made are opened and written in place instead; a FIFO
// without a reader fails at once ("no such device or address"). Errors
// name `path`, never the temporary file: "open PATH: <reason>",
// "write PATH: <reason>" (or ": short write"), "close PATH: <reason>",
// "rename PATH: <reason>".
Status replace_file(const std::string& path, std::string_view text, mode_t create_mode);

// The whole content of the file `path` (symbolic links followed), or
// nothing when it cannot be opened or read.
std::optional<std::string> read_file(const std::string& path);

// The whole content of the file `path` (symbolic links followed) when it
// holds at most `most` bytes. Errors read "open PATH: <reason>", "read
// PATH: <reason>" and "read PATH: larger than N bytes".
Result<std::string> read_file_at_most(const std::string& path, std::size_t most);

// The names in directory `path` other than "." and "..", in ascending byte
// order, or nothing when it cannot be listed.
std::optional<std::vector<std::string>> list_directory(const std::string& path);

}  // namespace util
