#pragma once

#include <memory>

#include "http/curl_lib.hpp"

namespace http {

// A libcurl URL handle, released through the loaded library's table.
struct CurlUrlDeleter {
  const CurlLib* curl;
  void operator()(CURLU* u) const { curl->url_cleanup(u); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

// A new, empty URL handle; null when libcurl is out of memory.
inline CurlUrl make_curl_url(const CurlLib& curl) {
  return CurlUrl(curl.url(), CurlUrlDeleter{&curl});
}

}  // namespace http
