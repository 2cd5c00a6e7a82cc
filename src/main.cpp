#include <unistd.h>

#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "jsonlog/logger.hpp"
#include "service/cli.hpp"
#include "util/file.hpp"

namespace {

constexpr std::string_view kOutOfMemory = "out of memory";

int report(const util::Error& error) {
  static_cast<void>(util::write_all(STDERR_FILENO, service::errorLine(error.message())));
  return 1;
}

int run(int argc, char** argv) {
  jsonlog::install(STDOUT_FILENO, jsonlog::Level::Info);

  service::CLI cli;
  const std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto parsed = service::parseCommandLine(cli, words);
  if (!parsed) return report(parsed.error());
  if (parsed->has_value()) {
    static_cast<void>(util::write_all(STDOUT_FILENO, **parsed));
    return 0;
  }

  if (auto status = cli.Run(); !status) return report(status.error());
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

}  // namespace

int main(int argc, char** argv) {
  // Running out of memory (or, on 32-bit systems, of address space for one
  // buffer) ends the run like any other failure.
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    return report_out_of_memory();
  } catch (const std::length_error&) {
    return report_out_of_memory();
  }
}
