#include "http/pem.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "util/base64.hpp"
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

bool decodes(std::string_view body, const CertificateCheck& check) {
  const std::optional<std::string> der = util::base64_decode(body);
  return der && !der->empty() && (!check || check(*der));
}

// Appends every complete certificate block of the file's `text` that
// decodes, each ending in a line feed; a warning names the file when some
// do not.
void append_certificates(const std::string& path, std::string_view text,
                         const CertificateCheck& check, Pem& out) {
  std::size_t pos = 0;
  int seen = 0;
  int skipped = 0;
  while ((pos = text.find(kBegin, pos)) != std::string_view::npos) {
    const std::size_t end = text.find(kEnd, pos + kBegin.size());
    if (end == std::string_view::npos) break;
    ++seen;
    if (decodes(text.substr(pos + kBegin.size(), end - pos - kBegin.size()), check)) {
      out.text.append(text.substr(pos, end + kEnd.size() - pos));
      out.text += '\n';
    } else {
      ++skipped;
    }
    pos = end + kEnd.size();
  }
  if (skipped > 0) {
    out.warnings.push_back(path + ": " + std::to_string(skipped) + " of " + std::to_string(seen) +
                           " certificates do not decode and are skipped");
  }
}

void append_file(const std::string& path, const CertificateCheck& check, Pem& out) {
  if (const auto text = util::read_file(path)) append_certificates(path, *text, check, out);
}

void append_directory(const std::string& dir, const CertificateCheck& check, Pem& out) {
  const auto names = util::list_directory(dir);
  if (!names) return;
  const std::string prefix = dir.ends_with('/') ? dir : dir + '/';
  for (const auto& name : *names) {
    const std::string path = prefix + name;
    if (is_same_directory_link(path) || !is_regular_file(path)) continue;
    append_file(path, check, out);
  }
}

}  // namespace

Pem pem_from_directories(std::string_view dir_list, const CertificateCheck& check) {
  Pem out;
  std::size_t start = 0;
  while (start <= dir_list.size()) {
    std::size_t colon = dir_list.find(':', start);
    if (colon == std::string_view::npos) colon = dir_list.size();
    const std::string_view dir = dir_list.substr(start, colon - start);
    if (!dir.empty()) append_directory(std::string(dir), check, out);
    start = colon + 1;
  }
  return out;
}

Pem trusted_pem(const std::string& cert_file, std::string_view dir_list,
                const CertificateCheck& check) {
  Pem out;
  if (!cert_file.empty()) append_file(cert_file, check, out);
  Pem dirs = pem_from_directories(dir_list, check);
  out.text += dirs.text;
  out.warnings.insert(out.warnings.end(), dirs.warnings.begin(), dirs.warnings.end());
  return out;
}

bool holds_certificate(const std::string& path) {
  const auto text = util::read_file(path);
  return text && text->find(kBegin) != std::string::npos;
}

}  // namespace http
