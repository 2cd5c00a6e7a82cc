#pragma once

#include <memory>
#include <string>

#include "http/curl_lib.hpp"

namespace http {

// A libcurl URL handle, released through the loaded library's table.
struct CurlUrlDeleter {
  const CurlLib* curl;
  void operator()(CURLU* u) const { curl->url_cleanup(u); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

// A URL handle holding `url` as curl reads it with `flags` (CURLU_...);
// fails with curl's reason.
inline util::Result<CurlUrl> curl_url_of(const CurlLib& curl, const std::string& url,
                                         unsigned int flags) {
  CurlUrl u(curl.url(), CurlUrlDeleter{&curl});
  if (!u) return util::fail("out of memory");
  const CURLUcode rc = curl.url_set(u.get(), CURLUPART_URL, url.c_str(), flags);
  if (rc != CURLUE_OK) return util::fail(curl.url_strerror(rc));
  return u;
}

}  // namespace http
