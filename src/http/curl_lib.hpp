#pragma once

#include <curl/curl.h>

#include "util/error.hpp"

namespace http {

// The libcurl functions this layer calls, bound one of two ways (CMake
// picks the file):
// - curl_lib_dlopen.cpp (the normal build and the Debian package) opens
//   the library at run time, so a process that never sends a request never
//   maps it and its thirty-odd dependencies, and one that will can load it
//   in advance;
// - curl_lib_linked.cpp (the static executable of scripts/build-static) fills the
//   table with the functions linked into the executable.
struct CurlLib {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_reset) easy_reset;
  // Takes the same arguments as curl_easy_setopt(handle, CURLOPT_..., value).
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  // Takes the same arguments as curl_easy_getinfo(handle, CURLINFO_..., out).
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_url) url;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_url_strerror) url_strerror;
  decltype(&::curl_free) free;

  // Set when curl_global_init failed: its reason. Requests fail with it.
  const char* init_failure = nullptr;
};

// Starts opening and initialising libcurl on a thread of its own and
// returns at once. Nothing is sent or written; the outcome waits for the
// first curl_lib() call. Calling it again has no effect. Where libcurl is
// linked in there is nothing to open: it is initialised at once, on the
// caller's thread, so that no other thread can be inside OpenSSL's set-up
// should the process end meanwhile.
void preload_curl();

// Waits until a load that preload_curl() started has finished; returns at
// once when none was started. libcurl's initialisation reads the process's
// environment on the loading thread, so whatever changes that environment
// (setenv, unsetenv) must call this first: the C library's environment is
// not safe to change while another thread reads it.
void await_curl_preload();

// An easy handle made when the library was prepared ahead (by
// preload_curl()), so that the first request after the command does not
// spend its time making one (c-ares reads resolv.conf for it, for one);
// null when there is none or it was taken. The caller owns it.
CURL* take_prepared_handle();

// The library, loading (or initialising) it now unless preload_curl() did;
// fails with the loader's reason (e.g. "libcurl.so.4: cannot open shared
// object file: No such file or directory").
util::Result<const CurlLib*> curl_lib();

// Whether libcurl has a CA store built in, told without loading or
// initialising it: a library opened at run time is taken to have the store
// it was built with (Debian's has); the linked one says so in its version
// information.
bool curl_has_built_in_ca_store();

}  // namespace http
