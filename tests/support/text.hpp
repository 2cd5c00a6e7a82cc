#pragma once

#include <cstddef>
#include <string>

namespace testsupport {

// `text` with every `from` replaced by `to`, left to right; for expected
// texts that name what a test knows only at run time ("{base}", "{port}").
inline std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace testsupport
