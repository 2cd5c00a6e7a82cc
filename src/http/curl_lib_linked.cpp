#include <curl/curl.h>

#include "http/curl_lib.hpp"

namespace http {
namespace {

CurlLib linked() {
  CurlLib l{};
  l.global_init = &::curl_global_init;
  l.easy_init = &::curl_easy_init;
  l.easy_cleanup = &::curl_easy_cleanup;
  l.easy_reset = &::curl_easy_reset;
  l.easy_setopt = &::curl_easy_setopt;
  l.easy_getinfo = &::curl_easy_getinfo;
  l.easy_perform = &::curl_easy_perform;
  l.easy_strerror = &::curl_easy_strerror;
  l.slist_append = &::curl_slist_append;
  l.slist_free_all = &::curl_slist_free_all;
  l.url = &::curl_url;
  l.url_cleanup = &::curl_url_cleanup;
  l.url_set = &::curl_url_set;
  l.url_get = &::curl_url_get;
  l.url_strerror = &::curl_url_strerror;
  l.free = &::curl_free;
  // On the caller's thread, so no other thread can be inside OpenSSL's
  // set-up should the process end meanwhile.
  const CURLcode rc = l.global_init(CURL_GLOBAL_DEFAULT);
  if (rc != CURLE_OK) l.init_failure = l.easy_strerror(rc);
  return l;
}

}  // namespace

// libcurl is part of the executable: nothing to load ahead of the first
// request, and its initialisation (well under a millisecond) waits for it.
void preload_curl() {}

void await_curl_preload() {}

util::Result<const CurlLib*> curl_lib() {
  static const CurlLib lib = linked();
  return &lib;
}

const CurlLib* linked_curl_lib() { return *curl_lib(); }

}  // namespace http
