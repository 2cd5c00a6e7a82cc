#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "jsonlog/logger.hpp"
#include "service/cli.hpp"
#include "util/file.hpp"
#include "util/standard_streams.hpp"
#include "util/termination.hpp"

namespace {

constexpr std::string_view kOutOfMemory = "out of memory";

// Prints the error line. The status is 1, or 128 plus the number of the
// termination signal that stopped the run, as a shell reports a program
// that the signal ended.
int report(const util::Error& error) {
  static_cast<void>(util::write_all(STDERR_FILENO, service::error_line(error.message())));
  const int caught = util::termination_signal();
  return caught != 0 ? 128 + caught : 1;
}

int run(int argc, char** argv) {
  jsonlog::install(STDOUT_FILENO, jsonlog::Level::Info);

  // The tool's variables are read once, here: the flags' fallbacks and the
  // run's settings come from this one reading.
  const service::Environment environment = service::Environment::read();
  service::CLI cli;
  const std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto parsed = service::parse_command_line(cli, words, environment);
  if (!parsed) return report(parsed.error());
  if (parsed->has_value()) {
    static_cast<void>(util::write_all(STDOUT_FILENO, **parsed));
    return 0;
  }

  if (auto status = service::Run(cli, environment); !status) return report(status.error());
  return 0;
}

// By the time an allocation failure gets here the stack is unwound and
// what it held is free again, so the error line can usually be built; if
// not, its fixed form goes out.
int report_out_of_memory() {
  try {
    return report(util::Error(std::string(kOutOfMemory)));
  } catch (const std::bad_alloc&) {
    static_cast<void>(util::write_all(STDERR_FILENO, "quorvane: error: out of memory\n"));
    return 1;
  }
}

// Ends the process without its exit handlers: those of libcurl and OpenSSL
// only free memory that the system takes back anyway, and cost about 2 ms.
// Everything the run writes has gone out through write(2) already.
// Sanitizer builds exit normally, so that leak checks still run.
[[noreturn]] void end_run(int status) {
#if defined(__SANITIZE_ADDRESS__)
  std::exit(status);
#else
  std::fflush(nullptr);
  _exit(status);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  util::prepare_standard_streams();
  // From the start to the end: a cancelled job stops at the next safe
  // point, with its error line, rather than part-way through a request.
  util::catch_termination_signals();
  // Running out of memory (or, on 32-bit systems, of address space for one
  // buffer) ends the run like any other failure.
  int status = 1;
  try {
    status = run(argc, argv);
  } catch (const std::bad_alloc&) {
    status = report_out_of_memory();
  } catch (const std::length_error&) {
    status = report_out_of_memory();
  }
  end_run(status);
}
