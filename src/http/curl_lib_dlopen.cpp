#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "http/curl_lib.hpp"

namespace http {
namespace {

constexpr const char* kLibrary = "libcurl.so.4";

struct Loaded {
  CurlLib lib{};
  std::string failure;  // empty when `lib` is complete
  CURL* prepared = nullptr;
};

template <class F>
bool bind(void* handle, F& slot, const char* name, std::string& failure) {
  void* symbol = ::dlsym(handle, name);
  if (symbol == nullptr) {
    const char* why = ::dlerror();
    failure = why != nullptr ? why : std::string(kLibrary) + ": undefined symbol: " + name;
    return false;
  }
  slot = reinterpret_cast<F>(symbol);
  return true;
}

Loaded load() {
  Loaded out;
  // Loaded for the rest of the process; it is never closed.
  void* handle = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    out.failure = why != nullptr ? why : std::string(kLibrary) + ": cannot be loaded";
    return out;
  }
  CurlLib& l = out.lib;
  std::string& f = out.failure;
  const bool bound =
      bind(handle, l.global_init, "curl_global_init", f) &&
      bind(handle, l.easy_init, "curl_easy_init", f) &&
      bind(handle, l.easy_cleanup, "curl_easy_cleanup", f) &&
      bind(handle, l.easy_reset, "curl_easy_reset", f) &&
      bind(handle, l.easy_setopt, "curl_easy_setopt", f) &&
      bind(handle, l.easy_getinfo, "curl_easy_getinfo", f) &&
      bind(handle, l.easy_perform, "curl_easy_perform", f) &&
      bind(handle, l.easy_strerror, "curl_easy_strerror", f) &&
      bind(handle, l.slist_append, "curl_slist_append", f) &&
      bind(handle, l.slist_free_all, "curl_slist_free_all", f) &&
      bind(handle, l.url, "curl_url", f) && bind(handle, l.url_cleanup, "curl_url_cleanup", f) &&
      bind(handle, l.url_set, "curl_url_set", f) && bind(handle, l.url_get, "curl_url_get", f) &&
      bind(handle, l.url_strerror, "curl_url_strerror", f) && bind(handle, l.free, "curl_free", f);
  if (!bound) return out;
  // OpenSSL, loaded with libcurl, would register its cleanup with atexit()
  // while this thread initialises it. Should the main thread exit in that
  // window (a command that failed at once, in a process that runs its exit
  // handlers), the cleanup would free OpenSSL's locks under this thread,
  // which then hangs or crashes. Initialised first without that handler;
  // the system takes its memory back at exit anyway.
  if (void* init = ::dlsym(handle, "OPENSSL_init_crypto")) {
    constexpr std::uint64_t kNoAtExit = 0x00080000u;  // OPENSSL_INIT_NO_ATEXIT
    reinterpret_cast<int (*)(std::uint64_t, const void*)>(init)(kNoAtExit, nullptr);
  }
  const CURLcode rc = l.global_init(CURL_GLOBAL_DEFAULT);
  if (rc != CURLE_OK) l.init_failure = l.easy_strerror(rc);
  return out;
}

// One load per process, either on the preloading thread or on the first
// caller's.
class Loader {
 public:
  ~Loader() {
    if (thread_.joinable()) thread_.join();
  }

  void start() {
    std::lock_guard<std::mutex> lock(mu_);
    if (started_) return;
    started_ = true;
    // The thread takes no signals: they stay with the rest of the process
    // (the child's runner may be waiting for them).
    sigset_t all;
    sigset_t old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    try {
      thread_ = std::thread([this] {
        result_ = load();
        // The first request's handle, made here rather than after the
        // command.
        if (result_.failure.empty() && result_.lib.init_failure == nullptr)
          result_.prepared = result_.lib.easy_init();
      });
    } catch (...) {
      // No thread to spare: the first request loads the library itself.
      thread_ = std::thread();
      started_ = false;
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }

  void await() {
    std::lock_guard<std::mutex> lock(mu_);
    if (!done_ && thread_.joinable()) {
      thread_.join();
      done_ = true;
    }
  }

  CURL* take_prepared() {
    std::lock_guard<std::mutex> lock(mu_);
    if (!done_) return nullptr;
    return std::exchange(result_.prepared, nullptr);
  }

  const Loaded& get() {
    std::lock_guard<std::mutex> lock(mu_);
    if (!done_) {
      if (thread_.joinable()) {
        thread_.join();
      } else {
        result_ = load();
      }
      started_ = true;
      done_ = true;
    }
    return result_;
  }

 private:
  std::mutex mu_;
  std::thread thread_;
  bool started_ = false;
  bool done_ = false;
  Loaded result_;
};

Loader& loader() {
  static Loader instance;
  return instance;
}

}  // namespace

void preload_curl() { loader().start(); }

void await_curl_preload() { loader().await(); }

CURL* take_prepared_handle() { return loader().take_prepared(); }

util::Result<const CurlLib*> curl_lib() {
  const Loaded& loaded = loader().get();
  if (!loaded.failure.empty()) return util::fail(loaded.failure);
  return &loaded.lib;
}

bool curl_has_built_in_ca_store() { return true; }

}  // namespace http
