#include "http/trust.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

namespace http {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEnd = "-----END CERTIFICATE-----";

// A link such as "5ed36f99.0 -> ca.pem": its target is another entry of the
// same directory.
bool is_same_directory_link(const fs::directory_entry& entry) {
  std::error_code ec;
  if (!entry.is_symlink(ec)) return false;
  const fs::path target = fs::read_symlink(entry.path(), ec);
  return !ec && target.native().find('/') == std::string::npos;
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

void append_file(const fs::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  append_certificates(text, out);
}

void append_directory(const fs::path& dir, std::string& out) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  std::vector<fs::directory_entry> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    entries.push_back(*it);
  }
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
  for (const auto& entry : entries) {
    if (is_same_directory_link(entry)) continue;
    if (!entry.is_regular_file(ec)) continue;  // follows other links
    append_file(entry.path(), out);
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
    if (!dir.empty()) append_directory(fs::path(std::string(dir)), out);
    start = colon + 1;
  }
  return out;
}

std::string trusted_pem(const std::string& cert_file, std::string_view dir_list) {
  std::string out;
  if (!cert_file.empty()) append_file(fs::path(cert_file), out);
  return out + pem_from_directories(dir_list);
}

}  // namespace http
