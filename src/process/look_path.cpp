/*
 * Resolves a bare program name by trying the $PATH elements in order. Each is joined with the name
 * and tested on disk, and the first executable candidate settles the result. An absolute one is
 * returned, while a relative one ends the search with an error, even if a later element would
 * match.
 */
#include "process/look_path.hpp"

#include <sys/stat.h>

#include <string_view>
#include <vector>

#include "util/env.hpp"
#include "util/quote.hpp"

namespace process {
namespace {

// The elements of a colon-separated list; the empty list has no elements.
std::vector<std::string> split_list(const std::string& list) {
  std::vector<std::string> out;
  // Without this, an empty list would yield one empty element, which join() takes as the current
  // directory.
  if (list.empty()) return out;
  std::size_t start = 0;
  while (true) {
    const std::size_t colon = list.find(':', start);
    if (colon == std::string::npos) {
      // A trailing colon leaves an empty last element: "/bin:" gives "/bin" and "".
      out.push_back(list.substr(start));
      return out;
    }
    out.push_back(list.substr(start, colon - start));
    start = colon + 1;
  }
}

// dir/name; an empty dir, like ".", is the current directory.
std::string join(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir == ".") return name;
  std::string out;
  out.reserve(dir.size() + 1 + name.size());
  out.append(dir);
  if (out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

bool is_executable_file(const std::string& path) {
  struct stat st {};
  // Any stat failure just means "not here", so the search moves on; symbolic links are followed.
  if (::stat(path.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

util::Error lookup_error(const std::string& name, std::string_view reason) {
  std::string text = "exec: ";
  text += util::quoted(name);
  text += ": ";
  text += reason;
  return util::Error(std::move(text));
}

}  // namespace

util::Result<std::string> look_path(const std::string& name) {
  // A name with a NUL byte cannot name a file.
  if (name.find('\0') == std::string::npos) {
    for (const std::string& dir : split_list(util::getenv_or_empty("PATH"))) {
      std::string candidate = join(dir, name);
      if (!is_executable_file(candidate)) continue;
      // The candidate is not empty here, since stat fails on an empty path.
      if (candidate.front() != '/') {
        return util::fail(
            lookup_error(name, "cannot run executable found relative to current directory"));
      }
      return candidate;
    }
  }
  return util::fail(lookup_error(name, "executable file not found in $PATH"));
}

}  // namespace process
