#include <ares.h>
#include <curl/curl.h>

#include <atomic>

#include "http/curl_lib.hpp"
#include "http/resolver_conf.hpp"
#include "util/env.hpp"
#include "util/file.hpp"

// libcurl makes its c-ares channel through this function (the link wraps
// it: --wrap=ares_init_options). c-ares would otherwise wait 5 s, then 10,
// 20 and 40 s, for a name server that never answers, so that the connect
// bound (30 s) ran out first; the C library's timing ends such a lookup
// as a failed one (5 s, then 10 s: c-ares doubles the wait of each round)
// and still takes what resolv.conf and RES_OPTIONS say.
extern "C" int __real_ares_init_options(ares_channel* channel, struct ares_options* options,
                                        int optmask);
extern "C" int __wrap_ares_init_options(ares_channel* channel, struct ares_options* options,
                                        int optmask) {
  const http::ResolverTiming timing = http::resolver_timing(
      util::read_file("/etc/resolv.conf").value_or(""), util::getenv_or_empty("RES_OPTIONS"));
  struct ares_options with_timing {};
  if (options != nullptr) with_timing = *options;
  with_timing.timeout = timing.timeout_seconds * 1000;
  with_timing.tries = timing.attempts;
  return __real_ares_init_options(channel, &with_timing,
                                  optmask | ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES);
}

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

// libcurl is part of the executable: nothing to load, but its
// initialisation (OpenSSL's above all, about half a millisecond) is done
// here, on the caller's thread while the command runs, rather than at the
// first request once the command has ended.
namespace {
constinit std::atomic<CURL*> g_prepared{nullptr};
}  // namespace

void preload_curl() {
  static const bool prepared = [] {
    auto lib = curl_lib();
    // The first request's handle, made now rather than after the command
    // (c-ares reads resolv.conf for it).
    if (lib && (*lib)->init_failure == nullptr) g_prepared.store((*lib)->easy_init());
    return true;
  }();
  static_cast<void>(prepared);
}

CURL* take_prepared_handle() { return g_prepared.exchange(nullptr); }

void await_curl_preload() {}

util::Result<const CurlLib*> curl_lib() {
  static const CurlLib lib = linked();
  return &lib;
}

bool curl_has_built_in_ca_store() {
  // Static data, read without curl_global_init.
  const curl_version_info_data* info = ::curl_version_info(CURLVERSION_NOW);
  return info != nullptr && (info->cainfo != nullptr || info->capath != nullptr);
}

}  // namespace http
