#pragma once

#include <string>
#include <string_view>

namespace http {

// The certificates of the trusted-certificate directories named by a
// colon-separated list (as SSL_CERT_DIR holds it), as PEM text: every
// certificate block of every file in each directory, in list order and,
// within a directory, in name order. Files need no hash names, so a
// directory holding only "ca.pem" counts. A symbolic link whose target is
// a plain name in the same directory (a hash link that `openssl rehash`
// made) is skipped, since the file it names is read anyway. Directories
// and files that cannot be read are passed over, and anything in a file
// that is not a certificate block is ignored. Empty when nothing is found.
std::string pem_from_directories(std::string_view dir_list);

// The whole trust store when SSL_CERT_DIR names directories: the
// certificate blocks of `cert_file` (SSL_CERT_FILE, or the system's bundle
// when that is unset), then those of the directories. A file that cannot
// be read adds nothing.
std::string trusted_pem(const std::string& cert_file, std::string_view dir_list);

}  // namespace http
