#include "http/pem.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <initializer_list>
#include <optional>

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

constexpr unsigned char kSequence = 0x30;
constexpr unsigned char kBitString = 0x03;
constexpr unsigned char kInteger = 0x02;
constexpr unsigned char kVersionTag = 0xA0;  // [0], constructed
constexpr int kMaxDepth = 32;

// One DER element at the front of `in`: its tag and content, `in` moved
// past it. False for a length that is not DER's definite form or runs past
// the end.
bool next_element(std::string_view& in, unsigned char& tag, std::string_view& content) {
  if (in.size() < 2) return false;
  tag = static_cast<unsigned char>(in[0]);
  // Tags past 30 take more bytes; certificates do not use them.
  if ((tag & 0x1F) == 0x1F) return false;
  std::size_t length = static_cast<unsigned char>(in[1]);
  std::size_t head = 2;
  if (length & 0x80) {
    const std::size_t bytes = length & 0x7F;
    if (bytes == 0 || bytes > 4 || in.size() < 2 + bytes) return false;
    length = 0;
    for (std::size_t i = 0; i < bytes; ++i) {
      length = length << 8 | static_cast<unsigned char>(in[2 + i]);
    }
    head += bytes;
  }
  if (length > in.size() - head) return false;
  content = in.substr(head, length);
  in.remove_prefix(head + length);
  return true;
}

// Every element of `in`, and of each constructed one within, fills its
// parent exactly.
bool well_formed(std::string_view in, int depth) {
  if (depth > kMaxDepth) return false;
  while (!in.empty()) {
    unsigned char tag = 0;
    std::string_view content;
    if (!next_element(in, tag, content)) return false;
    if ((tag & 0x20) && !well_formed(content, depth + 1)) return false;
  }
  return true;
}

// The value of a base64 digit, or -1.
int base64_digit_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool is_pem_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The bytes that standard base64 text (RFC 4648, "+/" and "=" padding)
// stands for, as PEM writes it: white space anywhere is passed over; the
// padding may only end the text, and the text must fill whole groups of
// four. Nothing for any other character or a text cut short.
std::optional<std::string> base64_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t group = 0;
  int filled = 0;   // digits in `group`
  int padding = 0;  // "=" seen
  for (const char c : text) {
    if (is_pem_space(c)) continue;
    if (c == '=') {
      // "xx==" or "xxx=": padding only after two or three digits.
      if (filled + padding < 2 || ++padding > 2) return std::nullopt;
      continue;
    }
    const int value = base64_digit_value(c);
    if (value < 0 || padding > 0) return std::nullopt;
    group = group << 6 | static_cast<std::uint32_t>(value);
    if (++filled == 4) {
      out.push_back(static_cast<char>(group >> 16));
      out.push_back(static_cast<char>(group >> 8 & 0xFF));
      out.push_back(static_cast<char>(group & 0xFF));
      group = 0;
      filled = 0;
    }
  }
  if (padding > 0) {
    if (filled + padding != 4) return std::nullopt;
    if (filled == 2) {
      out.push_back(static_cast<char>(group >> 4));
    } else {
      out.push_back(static_cast<char>(group >> 10));
      out.push_back(static_cast<char>(group >> 2 & 0xFF));
    }
    return out;
  }
  if (filled != 0) return std::nullopt;
  return out;
}

bool decodes(std::string_view body) {
  const std::optional<std::string> der = base64_decode(body);
  return der && is_certificate_der(*der);
}

// Appends every complete certificate block of the file's `text` that
// decodes, each ending in a line feed; a warning names the file when some
// do not.
void append_certificates(const std::string& path, std::string_view text, Pem& out) {
  std::size_t pos = 0;
  int seen = 0;
  int skipped = 0;
  while ((pos = text.find(kBegin, pos)) != std::string_view::npos) {
    const std::size_t end = text.find(kEnd, pos + kBegin.size());
    if (end == std::string_view::npos) break;
    ++seen;
    if (decodes(text.substr(pos + kBegin.size(), end - pos - kBegin.size()))) {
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

void append_file(const std::string& path, Pem& out) {
  if (const auto text = util::read_file(path)) append_certificates(path, *text, out);
}

void append_directory(const std::string& dir, Pem& out) {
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

// Whether `in` begins with elements of the tags `want`, in order; `in`
// moved past them.
bool starts_with_tags(std::string_view& in, std::initializer_list<unsigned char> want) {
  for (const unsigned char expected : want) {
    unsigned char tag = 0;
    std::string_view content;
    if (!next_element(in, tag, content) || tag != expected) return false;
  }
  return true;
}

bool is_certificate_der(std::string_view der) {
  std::string_view in = der;
  unsigned char tag = 0;
  std::string_view certificate;
  if (!next_element(in, tag, certificate) || tag != kSequence || !in.empty()) return false;
  std::string_view parts = certificate;
  std::string_view tbs;
  if (!next_element(parts, tag, tbs) || tag != kSequence) return false;
  if (!starts_with_tags(parts, {kSequence, kBitString}) || !parts.empty()) return false;
  // The signed part: [0] version (may be left out), serial number,
  // signature algorithm, issuer, validity, subject, public key, then
  // optional parts. A certificate list (CRL) has the outer form too, but
  // not this.
  std::string_view fields = tbs;
  if (!fields.empty() && static_cast<unsigned char>(fields[0]) == kVersionTag) {
    if (!starts_with_tags(fields, {kVersionTag})) return false;
  }
  if (!starts_with_tags(fields, {kInteger, kSequence, kSequence, kSequence, kSequence, kSequence}))
    return false;
  return well_formed(certificate, 1);
}

Pem pem_from_directories(std::string_view dir_list) {
  Pem out;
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

Pem trusted_pem(const std::string& cert_file, std::string_view dir_list) {
  Pem out;
  if (!cert_file.empty()) append_file(cert_file, out);
  Pem dirs = pem_from_directories(dir_list);
  out.text += dirs.text;
  out.warnings.insert(out.warnings.end(), dirs.warnings.begin(), dirs.warnings.end());
  return out;
}

bool holds_certificate(const std::string& path) {
  const auto text = util::read_file(path);
  return text && text->find(kBegin) != std::string::npos;
}

}  // namespace http
