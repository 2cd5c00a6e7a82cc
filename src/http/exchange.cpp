#include "http/exchange.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>

#include "http/body_buffer.hpp"
#include "http/curl_lib.hpp"
#include "http/trust.hpp"
#include "util/ascii.hpp"
#include "util/memory.hpp"
#include "util/termination.hpp"

namespace http {
namespace {

class HeaderList {
 public:
  explicit HeaderList(const CurlLib& curl) : curl_(curl) {}
  ~HeaderList() { curl_.slist_free_all(list_); }
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;

  bool add(const std::string& line) {
    curl_slist* next = curl_.slist_append(list_, line.c_str());
    if (next == nullptr) return false;
    list_ = next;
    return true;
  }
  curl_slist* get() const { return list_; }

 private:
  const CurlLib& curl_;
  curl_slist* list_ = nullptr;
};

bool has_header(const std::vector<Header>& headers, std::string_view name) {
  for (const auto& h : headers) {
    if (util::ascii_iequals(h.name, name)) return true;
  }
  return false;
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// What arrives while one hop is read.
struct ReadState {
  std::string_view method;
  std::size_t max_body = 0;
  Response response;
  int block_status = 0;
  bool head_done = false;  // the final (non-1xx) header block is complete
  bool discard_body = false;
  bool out_of_memory = false;  // a callback could not store what arrived
  bool too_large = false;      // the body would pass max_body
  // The body goes to `gathered` unless its room in the response was
  // reserved for its announced length.
  bool gathering = true;
  BodyBuffer gathered;
};

// "64 MiB", "12 KiB" or "1000 bytes".
std::string size_text(std::size_t n) {
  if (n != 0 && n % kMiB == 0) return std::to_string(n / kMiB) + " MiB";
  if (n != 0 && n % 1024 == 0) return std::to_string(n / 1024) + " KiB";
  return std::to_string(n) + " bytes";
}

// The length a Content-Length header announces for a body that arrives as
// it is (no content encoding), if it does and the number is readable.
std::optional<unsigned long long> announced_length(const Response& response) {
  const auto encoding = response.header("Content-Encoding");
  if (encoding && !encoding->empty() && !util::ascii_iequals(*encoding, "identity")) {
    return std::nullopt;
  }
  const auto length = response.header("Content-Length");
  if (!length || length->empty() || length->size() > 18) return std::nullopt;
  unsigned long long n = 0;
  for (const char ch : *length) {
    if (ch < '0' || ch > '9') return std::nullopt;
    n = n * 10 + static_cast<unsigned>(ch - '0');
  }
  return n;
}

int status_of(std::string_view line) {
  // "HTTP/1.1 200 OK", "HTTP/2 200"
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos || space + 4 > line.size()) return 0;
  int code = 0;
  for (std::size_t i = space + 1; i < space + 4; ++i) {
    if (line[i] < '0' || line[i] > '9') return 0;
    code = code * 10 + (line[i] - '0');
  }
  return code;
}

// Makes room for the whole body when its length is announced (`n`), so
// that reading a large answer does not copy it while it grows.
// False when that room cannot be had.
bool reserve_body(Response& response, unsigned long long n) {
  // An announced length is only a hint: a body that cannot have its room
  // up front still grows as it arrives.
  if (n > response.body.max_size() || n > std::size_t(-1) / 2) return false;
  try {
    response.body.reserve(static_cast<std::size_t>(n));
  } catch (const std::exception&) {
    return false;
  }
  util::advise_huge_pages(response.body.data(), response.body.capacity());
  return true;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* st = static_cast<ReadState*>(user);
  const std::size_t n = size * count;
  if (st->head_done) return n;  // trailers of a chunked body
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    st->response.headers.clear();
    st->block_status = status_of(line);
  } else if (line.empty()) {
    if (st->block_status >= 200) {
      st->head_done = true;
      st->response.status = st->block_status;
      const auto location = st->response.header("Location");
      st->discard_body =
          follows_redirect(st->block_status, st->method) && location && !location->empty();
      if (!st->discard_body) {
        const auto length = announced_length(st->response);
        // A body announced longer than the bound is not read at all.
        if (length && *length > st->max_body) {
          st->too_large = true;
          return 0;
        }
        st->gathering = !length || !reserve_body(st->response, *length);
      }
    }
  } else if ((line.front() == ' ' || line.front() == '\t') && !st->response.headers.empty()) {
    auto& value = st->response.headers.back().value;
    const std::string_view more = trim_ows(line);
    if (!value.empty() && !more.empty()) value += ' ';
    value += more;
  } else {
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      st->response.headers.push_back(Header{std::string(line.substr(0, colon)),
                                            std::string(trim_ows(line.substr(colon + 1)))});
    }
  }
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* st = static_cast<ReadState*>(user);
  // A redirect's own body is not wanted: stop reading it.
  if (st->discard_body) return 0;
  const std::size_t n = size * count;
  std::string& body = st->response.body;
  const std::size_t have = st->gathering ? st->gathered.size() : body.size();
  if (n > st->max_body - have) {
    st->too_large = true;
    // What was read is of no use now.
    st->gathered.clear();
    std::string().swap(body);
    return 0;
  }
  if (!st->gathering) {
    body.append(data, n);  // within the room reserved for the announced length
  } else if (!st->gathered.append(data, n)) {
    st->out_of_memory = true;
    st->gathered.clear();
    return 0;
  }
  return n;
}

// libcurl is C, so nothing may unwind through it: an allocation failure in
// a callback stops the transfer (a short count does) and is reported once
// curl has returned.
template <std::size_t (*Read)(char*, std::size_t, std::size_t, void*)>
std::size_t guarded(char* data, std::size_t size, std::size_t count, void* user) {
  try {
    return Read(data, size, count, user);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  auto* st = static_cast<ReadState*>(user);
  st->out_of_memory = true;
  // What was read is of no use now.
  st->gathered.clear();
  std::string().swap(st->response.body);
  return 0;
}

// Called by libcurl while a transfer goes on (at least about once a
// second, also while nothing arrives): a caught termination signal ends it.
int on_progress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return util::termination_signal() != 0 ? 1 : 0;
}

// A duration for curl's *_MS options: at least 1 (0 would mean no bound),
// at most what a long holds.
long milliseconds_option(std::chrono::milliseconds d) {
  return static_cast<long>(
      std::clamp<std::chrono::milliseconds::rep>(d.count(), 1, std::numeric_limits<long>::max()));
}

bool starts_with_icase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && util::ascii_iequals(text.substr(0, prefix.size()), prefix);
}

// False only for a plain http:// hop that goes direct or through a proxy
// that is not reached over TLS.
bool uses_tls(const Hop& hop) {
  return !starts_with_icase(hop.url, "http:") || starts_with_icase(hop.proxy, "https:");
}

// How a transfer that ended with `rc` failed. `resolved` tells whether the
// name of the server (or proxy) was found, `on_its_way` whether the
// connection was set up (proxy tunnel and TLS included), so that the
// request had started to go out.
Fault fault_of(CURLcode rc, long os_errno, bool resolved, bool on_its_way) {
  switch (rc) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
      return on_its_way ? Fault::dropped : Fault::unsent;
    case CURLE_OPERATION_TIMEDOUT:
      // While the name was looked up, this is a name server that does not
      // answer: a failed lookup, as when the resolver gives up by itself
      // ("Could not resolve host"), not sent again. Before the connection
      // was up it is the connect bound; after it, the stall bound: a
      // server that trickles is not retried.
      if (!resolved) return Fault::lasting;
      return on_its_way ? Fault::lasting : Fault::unsent;
    case CURLE_GOT_NOTHING:   // closed before any answer
    case CURLE_PARTIAL_FILE:  // closed before the whole body
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:  // the stream or the connection was reset
      return Fault::dropped;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      return os_errno == ECONNRESET || os_errno == EPIPE ? Fault::dropped : Fault::lasting;
    default:
      return Fault::lasting;
  }
}

}  // namespace

bool follows_redirect(int status, std::string_view method) {
  if (status == 307 || status == 308) return true;
  if (status == 301 || status == 302 || status == 303) return method == "GET" || method == "HEAD";
  return false;
}

struct Exchange::Impl {
  const CurlLib* curl = nullptr;
  CURL* easy = nullptr;
  Fault fault = Fault::lasting;
};

Exchange::Exchange(const CurlLib& curl) : impl_(std::make_unique<Impl>()) {
  impl_->curl = &curl;
  if (curl.init_failure == nullptr) {
    impl_->easy = take_prepared_handle();
    if (impl_->easy == nullptr) impl_->easy = curl.easy_init();
  }
}

Exchange::~Exchange() {
  if (impl_->easy != nullptr) impl_->curl->easy_cleanup(impl_->easy);
}

Fault Exchange::fault() const { return impl_->fault; }

util::Result<HopAnswer> Exchange::perform(const Hop& hop) {
  impl_->fault = Fault::lasting;
  const CurlLib& curl = *impl_->curl;
  if (curl.init_failure != nullptr) return util::fail(curl.init_failure);
  CURL* c = impl_->easy;
  if (c == nullptr) return util::fail("out of memory");
  curl.easy_reset(c);

  HeaderList lines(curl);
  bool ok = true;
  for (const auto& h : *hop.headers) {
    // Values go out without surrounding blanks; "Name;" is curl's form of
    // a header with an empty value ("Name:" would remove the header).
    const std::string_view value = trim_ows(h.value);
    ok = ok && lines.add(value.empty() ? h.name + ";" : h.name + ": " + std::string(value));
  }
  // Keep libcurl from adding headers of its own.
  if (!has_header(*hop.headers, "Accept")) ok = ok && lines.add("Accept:");
  if (!has_header(*hop.headers, "Expect")) ok = ok && lines.add("Expect:");
  if (!has_header(*hop.headers, "Content-Type")) ok = ok && lines.add("Content-Type:");
  if (!ok) return util::fail("out of memory");

  char errbuf[CURL_ERROR_SIZE];
  errbuf[0] = '\0';
  ReadState st;
  st.method = hop.method;
  st.max_body = hop.max_body;
  const std::string method(hop.method);

  curl.easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl.easy_setopt(c, CURLOPT_URL, hop.url.c_str());
  curl.easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl.easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl.easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);
  curl.easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  curl.easy_setopt(c, CURLOPT_HTTPHEADER, lines.get());
  curl.easy_setopt(c, CURLOPT_PROXY, hop.proxy.c_str());
  curl.easy_setopt(c, CURLOPT_NOPROXY, "");
  curl.easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl.easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl.easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl.easy_setopt(c, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  curl.easy_setopt(c, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  // The blob of SSL_CERT_DIR's certificates is read, and the system's store
  // looked for, only for a hop that uses TLS.
  if (auto trusted = set_ca_store(curl, c, uses_tls(hop)); !trusted)
    return util::fail(trusted.error());
  curl.easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, milliseconds_option(hop.time.connect));
  curl.easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl.easy_setopt(c, CURLOPT_LOW_SPEED_TIME,
                   static_cast<long>(std::clamp<std::chrono::seconds::rep>(
                       hop.time.stall.count(), 1, std::numeric_limits<long>::max())));
  curl.easy_setopt(c, CURLOPT_TIMEOUT_MS, milliseconds_option(hop.time.total));
  curl.easy_setopt(c, CURLOPT_HEADERFUNCTION, guarded<on_header>);
  curl.easy_setopt(c, CURLOPT_HEADERDATA, &st);
  curl.easy_setopt(c, CURLOPT_WRITEFUNCTION, guarded<on_body>);
  curl.easy_setopt(c, CURLOPT_WRITEDATA, &st);
  curl.easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl.easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  // Larger reads than the default 16 KiB: fewer calls for large answers.
  curl.easy_setopt(c, CURLOPT_BUFFERSIZE, 256L * 1024L);

  if (method == "POST" || hop.with_body) {
    curl.easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.body.size()));
    // A null POSTFIELDS would make curl read the body from standard input.
    curl.easy_setopt(c, CURLOPT_POSTFIELDS, hop.body.empty() ? "" : hop.body.data());
    if (method != "POST") curl.easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method == "HEAD") {
    curl.easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (method == "GET") {
    curl.easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else {
    curl.easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  const CURLcode rc = curl.easy_perform(c);
  if (st.gathering && st.gathered.size() > 0) {
    try {
      st.gathered.move_into(st.response.body);
    } catch (const std::bad_alloc&) {
      st.out_of_memory = true;
      st.gathered.clear();
    } catch (const std::length_error&) {
      st.out_of_memory = true;
      st.gathered.clear();
    }
  }
  // The reason as curl tells it; its buffer holds the more precise text.
  const std::string reason = st.out_of_memory ? std::string("out of memory")
                             : st.too_large   ? "answer body larger than " + size_text(st.max_body)
                             : rc == CURLE_ABORTED_BY_CALLBACK ? std::string(util::kStoppedBySignal)
                             : errbuf[0] != '\0'               ? std::string(errbuf)
                                                 : std::string(curl.easy_strerror(rc));
  if (rc != CURLE_OK && !st.out_of_memory) {
    long os_errno = 0;
    curl_off_t namelookup = 0;
    curl_off_t pretransfer = 0;
    curl.easy_getinfo(c, CURLINFO_OS_ERRNO, &os_errno);
    // Each is at least a microsecond once reached, 0 before.
    curl.easy_getinfo(c, CURLINFO_NAMELOOKUP_TIME_T, &namelookup);
    curl.easy_getinfo(c, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
    impl_->fault = fault_of(rc, os_errno, namelookup > 0, pretransfer > 0);
  }
  // The handle (and its cached connections) outlives this call's buffers.
  curl.easy_reset(c);
  if (!st.head_done) {
    return util::fail(rc == CURLE_OK ? std::string("no response received") : reason);
  }

  HopAnswer answer;
  if (st.discard_body) {
    answer.location = st.response.header("Location");
    st.response.body.clear();
  } else if (rc != CURLE_OK || st.out_of_memory) {
    st.response.body_error = util::Error(reason);
  }
  answer.response = std::move(st.response);
  return answer;
}

}  // namespace http
