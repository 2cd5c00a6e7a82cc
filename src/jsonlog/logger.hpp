#pragma once

#include <initializer_list>
#include <string_view>

namespace jsonlog {

enum class Level { Debug = -4, Info = 0, Warn = 4, Error = 8 };

struct Attr {
  std::string_view key;
  std::string_view value;
};

// Writes records at or above `min_level` as one JSON line each to `fd`:
// {"time":...,"level":...,"msg":...,<attrs in order>}\n, with a single
// write(2) per line under a lock.
void install(int fd = 1, Level min_level = Level::Info);

void log(Level level, std::string_view msg, std::initializer_list<Attr> attrs = {});
inline void info(std::string_view msg, std::initializer_list<Attr> attrs = {}) {
  log(Level::Info, msg, attrs);
}
inline void error(std::string_view msg, std::initializer_list<Attr> attrs = {}) {
  log(Level::Error, msg, attrs);
}

}  // namespace jsonlog
