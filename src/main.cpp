#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <string>
#include <string_view>
#include <vector>

#include "jsonlog/logger.hpp"
#include "service/cli.hpp"

namespace {

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

int report(const util::Error& error) {
  write_all(STDERR_FILENO, service::errorLine(error.message()));
  return 1;
}

// Ends the process after a run without its exit handlers: those of libcurl
// and OpenSSL only free memory that the system takes back anyway, and cost
// about 2 ms. Everything the run writes has gone out through write(2)
// already. Sanitizer builds exit normally, so that leak checks still run.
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
  jsonlog::install(STDOUT_FILENO, jsonlog::Level::Info);

  service::CLI cli;
  const std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto parsed = service::parseCommandLine(cli, words);
  if (!parsed) return report(parsed.error());
  if (parsed->has_value()) {
    write_all(STDOUT_FILENO, **parsed);
    return 0;
  }

  if (auto status = cli.Run(); !status) end_run(report(status.error()));
  end_run(0);
}
