#include "http/trust.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "util/file.hpp"

namespace http {
namespace {

constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEnd = "-----END CERTIFICATE-----";

// A link such as "5ed36f99.0 -> ca.pem": its target is another entry of the
// same directory.
bool is_same_directory_link(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
  char target[4096];
  const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
  return n > 0 && static_cast<std::size_t>(n) < sizeof target &&
         std::string_view(target, static_cast<std::size_t>(n)).find('/') == std::string_view::npos;
}

bool is_regular_file(const std::string& path) {  // follows links
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Appends every complete certificate block of `text`, each ending in a
// line feed.
void append_certificates(std::string_view text, std::string& out) {
  std::size_t pos = 0;
  while ((pos = text.find(kBegin, pos)) != std::string_view::npos) {
    const std::size_t end = text.find(kEnd, pos + kBegin.size());
    if (end == std::string_view::npos) return;
    out.append(text.substr(pos, end + kEnd.size() - pos));
    out += '\n';
    pos = end + kEnd.size();
  }
}

void append_file(const std::string& path, std::string& out) {
  if (const auto text = util::read_file(path)) append_certificates(*text, out);
}

void append_directory(const std::string& dir, std::string& out) {
  const auto names = util::list_directory(dir);
  if (!names) return;
  const std::string prefix = dir.ends_with('/') ? dir : dir + '/';
  for (const auto& name : *names) {
    const std::string path = prefix + name;
    if (is_same_directory_link(path) || !is_regular_file(path)) continue;
    append_file(path, out);
  }
}

}  // namespace

std::string pem_from_directories(std::string_view dir_list) {
  std::string out;
  std::size_t start = 0;
  while (start <= dir_list.size()) {
    std::size_t colon = dir_list.find(':', start);
    if (colon == std::string_view::npos) colon = dir_list.size();
    const std::string_view dir = dir_list.substr(start, colon - start);
    if (!dir.empty()) append_directory(std::string(dir), out);
    start = colon + 1;
  }
  return out;
}

std::string trusted_pem(const std::string& cert_file, std::string_view dir_list) {
  std::string out;
  if (!cert_file.empty()) append_file(cert_file, out);
  return out + pem_from_directories(dir_list);
}

}  // namespace http
