#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace util {

// A file that several writers append to (a CI step's summary: other runs
// of this tool, and whatever else the step runs), open for one append.
//
//   auto file = AppendFile::open(path, 0644);
//   ... room from file->size() ...
//   return file->append(text);
class AppendFile {
 public:
  // Opens `path` for appending, creating it with `create_mode` (less the
  // file-creation mask) when it is missing; a FIFO without a reader fails at
  // once. A regular file is locked (flock, exclusive) until the object is
  // gone, so that appenders which lock it as well, other runs of this tool
  // among them, take turns between reading its size and writing. A lock
  // that another process holds for more than kLockWait is given up on, and
  // the append goes ahead without it (lock_given_up() tells); a file
  // system without locks appends without one. Errors read "open PATH:
  // <reason>".
  static Result<AppendFile> open(const std::string& path, mode_t create_mode);

  // How long open() waits for another holder of the lock.
  static constexpr std::chrono::seconds kLockWait{10};

  AppendFile(AppendFile&& other) noexcept;
  AppendFile& operator=(AppendFile&&) = delete;
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  ~AppendFile();  // closes the file, which releases the lock

  // The length of a regular file now; nothing for a FIFO or a device.
  std::optional<std::uint64_t> size() const;

  // Whether open() went on without the lock because another process held
  // it for all of kLockWait.
  bool lock_given_up() const { return lock_given_up_; }

  // Appends the whole of `text`. When that fails part-way (a full device, a
  // file-size limit), a regular file is cut back to the length it had
  // before, unless another writer has appended to it since: then what is
  // there stays. Nothing is appended once catch_termination_signals() has
  // caught a signal ("write PATH: stopped by a termination signal"), and
  // such a signal ends open()'s wait for the lock. Errors read "write PATH:
  // <reason>" (or ": short write").
  Status append(std::string_view text);

 private:
  AppendFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}

  std::string path_;
  int fd_ = -1;
  bool lock_given_up_ = false;
};

}  // namespace util
