/*
 * Performs HTTP exchanges with libcurl, each one blocking its calling thread until it ends, fails
 * or is cancelled. An exchange checks the address, sets up an easy handle of its own, attaches it
 * to a multi handle borrowed from a shared pool, and drives the transfer in a loop that a stop
 * request can wake. Meanwhile curl's callbacks fill an Exchange, either collecting the body or
 * passing it on in chunks. Exceptions raised in those callbacks are stored there and thrown again
 * from the loop, since they must not unwind through curl's C code.
 */
#include "shell/curl_transport.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "core/http_response.h"
#include "core/http_url.h"
#include "shell/curl_library.h"

namespace vetrolog::shell {
namespace {

using core::HttpHeaders;
using core::TransportRequest;
using core::TransportResponse;

// Limits the handles waiting in the pool, not the exchanges running at once: take() makes a new
// handle whenever none is idle.
constexpr std::size_t kIdleMultiHandles = 8;

struct EasyDeleter {
  void operator()(CURL* easy) const { libcurl().easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { libcurl().multi_cleanup(multi); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { libcurl().slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

// The static runs global_init once, even when several threads arrive together, and keeps its
// result, so a failure is reported to every later request without another attempt. If libcurl()
// itself throws, the static stays unset and the next call tries again.
void initialiseCurlOnce() {
  static const CURLcode result = libcurl().global_init(CURL_GLOBAL_DEFAULT);
  if (result != CURLE_OK) {
    throw std::runtime_error(
        fmt::format("The HTTP library could not start: {}", libcurl().easy_strerror(result)));
  }
}

// Multi handles keep their connection cache, so handing them on lets later
// exchanges with the same server skip the connect and TLS handshake.
class MultiPool {
 public:
  MultiHandle take() {
    {
      std::scoped_lock lock(mutex_);
      if (!idle_.empty()) {
        MultiHandle multi = std::move(idle_.back());
        idle_.pop_back();
        return multi;
      }
    }
    // Created outside the lock, so other threads can use the pool meanwhile.
    MultiHandle multi(libcurl().multi_init());
    if (!multi) throw std::runtime_error("The HTTP library could not start a transfer.");
    return multi;
  }

  void give(MultiHandle multi) {
    std::scoped_lock lock(mutex_);
    // A handle beyond the limit is not stored; it is freed with the parameter, which closes its
    // cached connections.
    if (idle_.size() < kIdleMultiHandles) idle_.push_back(std::move(multi));
  }

 private:
  std::mutex mutex_;
  std::vector<MultiHandle> idle_;
};

MultiPool& multiPool() {
  static MultiPool pool;
  return pool;
}

// A multi handle borrowed from the pool for one exchange.
class MultiLease {
 public:
  MultiLease() : multi_(multiPool().take()) {}
  MultiLease(const MultiLease&) = delete;
  MultiLease& operator=(const MultiLease&) = delete;
  // Runs after a failed or cancelled exchange too. The easy handle must be detached by then, or
  // the next borrower would get a multi handle that still refers to it.
  ~MultiLease() { multiPool().give(std::move(multi_)); }
  CURLM* get() const { return multi_.get(); }

 private:
  MultiHandle multi_;
};

// The easy handle is part of the multi handle while it exists.
class Attachment {
 public:
  Attachment(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) {
    if (libcurl().multi_add_handle(multi_, easy_) != CURLM_OK) {
      throw std::runtime_error("The HTTP library could not start a transfer.");
    }
  }
  Attachment(const Attachment&) = delete;
  Attachment& operator=(const Attachment&) = delete;
  // Does not run when the constructor throws, so only a handle that was really added is removed.
  ~Attachment() { libcurl().multi_remove_handle(multi_, easy_); }

 private:
  CURLM* multi_;
  CURL* easy_;
};

// Accepts the characters HTTP allows in methods and header names. Blanks, colons and line breaks
// are refused: "X-Id" passes, "X Id" does not.
bool isToken(std::string_view text) {
  constexpr std::string_view kTokenSymbols = "!#$%&'*+-.^_`|~";
  return !text.empty() && std::all_of(text.begin(), text.end(), [&](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) ||
           kTokenSymbols.find(c) != std::string_view::npos;
  });
}

HeaderList buildHeaderList(const HttpHeaders& headers) {
  HeaderList list;
  const auto append = [&list](const std::string& line) {
    curl_slist* grown = libcurl().slist_append(list.get(), line.c_str());
    if (!grown) throw std::bad_alloc();
    // slist_append returns the head of the list, normally the same pointer as before. Ownership is
    // given up first, because reset() alone would free the very list it is about to hold. When
    // appending fails, `list` still owns the earlier entries.
    static_cast<void>(list.release());
    list.reset(grown);
  };
  for (const auto& [name, value] : headers) {
    if (!isToken(name)) throw std::runtime_error(fmt::format("Invalid header name \"{}\".", name));
    // The length 3 makes the NUL part of the search set. A line break would start another header,
    // and a NUL would cut the value short at c_str().
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      throw std::runtime_error(fmt::format("Invalid value of the header \"{}\".", name));
    }
    // An empty Origin is left out altogether, while other empty headers are still sent.
    if (core::sameHeaderName(name, "Origin") && value.empty()) continue;
    // "Name;" is how curl sends a header whose value is empty.
    append(value.empty() ? name + ";" : name + ": " + value);
  }
  // No "Expect: 100-continue" round trip before larger bodies.
  append("Expect:");
  return list;
}

// Statuses whose response has no body to read.
bool hasNoBody(long status) {
  return status == 101 || status == 103 || status == 204 || status == 205 || status == 304;
}

std::string_view trimLine(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ' ||
                           line.back() == '\t')) {
    line.remove_suffix(1);
  }
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  return line;
}

// The state of one exchange that curl's callbacks fill in.
struct Exchange {
  CURL* easy = nullptr;
  const TransportRequest* request = nullptr;
  TransportResponse response;
  bool started = false;
  // The first thing to check after curl returns: it holds the real cause, where curl reports only
  // an aborted transfer.
  std::exception_ptr callbackError;

  long status() const {
    long status = 0;
    libcurl().easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    return status;
  }

  // Only a 2xx answer goes to onChunk. The body of any other status is collected in the response,
  // even for a streaming request, so the caller can still read an error text.
  bool streams() const {
    const long code = status();
    return request->onChunk && code >= 200 && code <= 299;
  }

  // Calls onStart at most once and before the first chunk. The flag is set first, so an onStart
  // that throws is not called again.
  void start() {
    if (started) return;
    started = true;
    if (!request->onStart) return;
    curl_off_t length = -1;
    // curl reports -1 when the server announced no length, which is passed on as nullopt; 0 is a
    // real length.
    libcurl().easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    request->onStart(length >= 0 ? std::optional<std::uint64_t>(length) : std::nullopt);
  }
};

// curl hands over the headers of the final response itself (finalHeaders);
// only the reason phrase of each status line is read here.
std::size_t onHeaderLine(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::string_view line(data, size * count);
  try {
    if (line.starts_with("HTTP/")) {
      // A new response begins (after a redirect or an interim answer).
      exchange.response.statusText.clear();
      // In "HTTP/1.1 404 Not Found" the blanks are at 8 and 12, so the text from 13 on is "Not
      // Found". A status line without a second blank leaves the text empty.
      const auto firstBlank = line.find(' ');
      const auto secondBlank =
          firstBlank == std::string_view::npos ? firstBlank : line.find(' ', firstBlank + 1);
      if (secondBlank != std::string_view::npos) {
        exchange.response.statusText = std::string(trimLine(line.substr(secondBlank + 1)));
      }
    }
    return size * count;
  } catch (...) {
    exchange.callbackError = std::current_exception();
    // Taking fewer bytes than were offered makes curl abort the transfer.
    return 0;
  }
}

// The headers of the last response, after redirects and interim answers, in
// the order they came.
HttpHeaders finalHeaders(CURL* easy) {
  HttpHeaders headers;
  // The -1 selects the last request of a redirect chain. Name and value are copied before the next
  // call, as the returned struct is only valid until then.
  for (curl_header* header = libcurl().easy_nextheader(easy, CURLH_HEADER, -1, nullptr); header;
       header = libcurl().easy_nextheader(easy, CURLH_HEADER, -1, header)) {
    headers.emplace_back(header->name, header->value);
  }
  return headers;
}

std::size_t onBodyData(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::size_t length = size * count;
  try {
    // The data is dropped but reported as taken, since a smaller count would abort the transfer.
    if (hasNoBody(exchange.status())) return length;
    if (exchange.streams()) {
      exchange.start();
      exchange.request->onChunk(data, length);
    } else {
      // Compared by subtraction so that no sum can overflow. The difference cannot wrap either,
      // because the collected body never grows past the limit.
      if (length > core::kMaxBodyBytes - exchange.response.body.size()) {
        throw std::runtime_error(fmt::format("The answer from {} is larger than {} MiB.",
                                             core::hostOf(exchange.request->url),
                                             core::kMaxBodyBytes >> 20));
      }
      exchange.response.body.append(data, length);
    }
    return length;
  } catch (...) {
    exchange.callbackError = std::current_exception();
    return CURL_WRITEFUNC_ERROR;
  }
}

std::string schemeOf(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos) return {};
  std::string scheme(url.substr(0, colon));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return scheme;
}

// Only http and https addresses go out. The library refuses other schemes
// itself, but it guesses one for an address that names none.
void requireWebAddress(const std::string& url) {
  const auto separator = url.find("://");
  const std::string scheme =
      separator == std::string::npos ? std::string() : schemeOf(url.substr(0, separator + 1));
  if (scheme.empty() ||
      scheme.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789+-.") != std::string::npos) {
    throw std::runtime_error("Refused an address without http:// or https://.");
  }
  if (scheme != "http" && scheme != "https") {
    throw std::runtime_error(
        fmt::format("Refused a \"{}\" address: only http and https are allowed.", scheme));
  }
}

std::string failureMessage(CURLcode code, const char* errorBuffer, CURL* easy,
                           const std::string& requestUrl) {
  if (code == CURLE_UNSUPPORTED_PROTOCOL) {
    long redirects = 0;
    libcurl().easy_getinfo(easy, CURLINFO_REDIRECT_COUNT, &redirects);
    char* effective = nullptr;
    libcurl().easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
    // After a redirect the address to blame is the one curl was led to, not the one the caller
    // asked for.
    const std::string refused = schemeOf(redirects > 0 && effective ? effective : requestUrl);
    if (redirects > 0) {
      return fmt::format("Refused a redirect to a \"{}\" address: only http and https are allowed.",
                         refused);
    }
    return fmt::format("Refused a \"{}\" address: only http and https are allowed.", refused);
  }
  const std::string general = libcurl().easy_strerror(code);
  // The buffer starts zero-filled, so the detail is empty when curl wrote nothing into it.
  const std::string detail = errorBuffer;
  // The library says this twice in other words ("Couldn't resolve host name: Could not resolve
  // host: …"); once, with the name, is enough.
  if (code == CURLE_COULDNT_RESOLVE_HOST) {
    char* effective = nullptr;
    libcurl().easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
    return fmt::format("Could not find the host {}.",
                       core::hostOf(effective ? effective : requestUrl));
  }
  // An answer that breaks off is said in plain words, with whose it was.
  if (code == CURLE_PARTIAL_FILE || code == CURLE_GOT_NOTHING || code == CURLE_RECV_ERROR) {
    char* effective = nullptr;
    libcurl().easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
    const std::string host = core::hostOf(effective ? effective : requestUrl);
    if (code == CURLE_GOT_NOTHING) {
      return fmt::format("{} closed the connection without answering.", host);
    }
    const std::string text = fmt::format("The answer from {} was cut off before its end", host);
    return detail.empty() ? text + "." : fmt::format("{} ({}).", text, detail);
  }
  if (detail.empty()) return general;
  // When the detail already contains the general text, joining the two would say it twice.
  if (detail.find(general) != std::string::npos) return detail;
  return general + ": " + detail;
}

// easy_setopt is a C variadic function, so `value` must already have the exact type the option
// reads: 1L rather than 1 for a long, curl_off_t for the large sizes.
void setOption(CURL* easy, CURLoption option, auto value) {
  const CURLcode result = libcurl().easy_setopt(easy, option, value);
  if (result != CURLE_OK) {
    throw std::runtime_error(
        fmt::format("The HTTP request could not be prepared: {}", libcurl().easy_strerror(result)));
  }
}

void setMethodAndBody(CURL* easy, const TransportRequest& request) {
  const std::string& method = request.method;
  if (!isToken(method)) throw std::runtime_error(fmt::format("Invalid method \"{}\".", method));
  const bool getOrHead = method == "GET" || method == "HEAD";
  if (getOrHead && request.body) {
    throw std::runtime_error(fmt::format("A {} request cannot have a body.", method));
  }
  if (method == "GET") {
    setOption(easy, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    setOption(easy, CURLOPT_NOBODY, 1L);
  } else {
    const std::string& body = request.body ? *request.body : std::string();
    // Setting the post fields is what makes curl send a POST, so a POST without a body gets an
    // empty one of length 0.
    if (request.body || method == "POST") {
      // The size must come before the copy, which relies on it; otherwise curl would measure the
      // body as a C string and stop at the first NUL.
      setOption(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      setOption(easy, CURLOPT_COPYPOSTFIELDS, body.c_str());
    }
    // Only replaces the method's name: a PUT with a body is sent like a POST, a DELETE without one
    // like a GET.
    if (method != "POST") setOption(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
}

}  // namespace

TransportResponse curlExchange(const TransportRequest& request, std::stop_token stop,
                               std::string_view userAgent) {
  if (stop.stop_requested()) throw core::RequestCancelled();
  requireWebAddress(request.url);
  initialiseCurlOnce();

  // Declared before the handle, so that they outlive it.
  char errorBuffer[CURL_ERROR_SIZE] = {};
  Exchange exchange;
  exchange.request = &request;
  EasyHandle easyHandle(libcurl().easy_init());
  if (!easyHandle) throw std::runtime_error("The HTTP library could not start a transfer.");
  CURL* easy = easyHandle.get();
  exchange.easy = easy;

  const HeaderList headers = buildHeaderList(request.headers);
  // A string_view need not end in a NUL, which curl's C interface requires.
  const std::string agent(userAgent);
  setOption(easy, CURLOPT_URL, request.url.c_str());
  // Both limits are needed: this one covers the first address, the next one every address a
  // redirect leads to.
  setOption(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  setOption(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  setOption(easy, CURLOPT_FOLLOWLOCATION, 1L);
  setOption(easy, CURLOPT_MAXREDIRS, 20L);
  setOption(easy, CURLOPT_NOSIGNAL, 1L);
  setOption(easy, CURLOPT_ACCEPT_ENCODING, "");
  setOption(easy, CURLOPT_ERRORBUFFER, errorBuffer);
  // curl keeps only the pointer, so `headers` must live until the transfer is over; the same holds
  // for the error buffer above.
  setOption(easy, CURLOPT_HTTPHEADER, headers.get());
  if (!core::hasHeader(request.headers, "User-Agent"))
    setOption(easy, CURLOPT_USERAGENT, agent.c_str());
  setMethodAndBody(easy, request);
  setOption(easy, CURLOPT_HEADERFUNCTION, &onHeaderLine);
  setOption(easy, CURLOPT_HEADERDATA, &exchange);
  setOption(easy, CURLOPT_WRITEFUNCTION, &onBodyData);
  setOption(easy, CURLOPT_WRITEDATA, &exchange);

  // The order of these three objects matters, as they are destroyed in reverse. First the stop
  // callback goes, waiting for a wakeup running on another thread, then the easy handle is
  // detached, and only then does the multi handle return to the pool.
  const MultiLease multi;
  const Attachment attachment(multi.get(), easy);
  // Wakes the poll below from the thread that asks to stop.
  const std::stop_callback wakeOnStop(stop, [&multi] { libcurl().multi_wakeup(multi.get()); });

  int running = 1;
  while (running > 0) {
    if (stop.stop_requested()) throw core::RequestCancelled();
    CURLMcode state = libcurl().multi_perform(multi.get(), &running);
    if (state == CURLM_OK && running > 0) {
      // Sleeps until there is network activity, a wakeup, or one second has passed. A wakeup left
      // over in a reused handle merely ends the wait early, and the loop goes round again.
      state = libcurl().multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
    }
    if (exchange.callbackError) std::rethrow_exception(exchange.callbackError);
    if (state != CURLM_OK) {
      throw std::runtime_error(
          fmt::format("The HTTP transfer failed: {}", libcurl().multi_strerror(state)));
    }
  }
  // A stop that arrives during the last step still counts as a cancellation, even if the answer is
  // complete.
  if (stop.stop_requested()) throw core::RequestCancelled();

  CURLcode result = CURLE_OK;
  int queued = 0;
  // No running transfer only means that it ended; whether it succeeded is told by its message in
  // the queue.
  while (const CURLMsg* message = libcurl().multi_info_read(multi.get(), &queued)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
      result = message->data.result;
    }
  }
  if (exchange.callbackError) std::rethrow_exception(exchange.callbackError);
  if (result != CURLE_OK) {
    throw std::runtime_error(failureMessage(result, errorBuffer, easy, request.url));
  }

  exchange.response.status = static_cast<int>(exchange.status());
  exchange.response.headers = finalHeaders(easy);
  // A 2xx answer with an empty body never reaches onBodyData, so onStart is called here; after a
  // chunk this does nothing.
  if (exchange.streams()) exchange.start();
  char* effective = nullptr;
  libcurl().easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
  // The effective address belongs to the easy handle and is copied before that handle is freed.
  exchange.response.url = effective ? effective : request.url;
  return std::move(exchange.response);
}

core::Transport curlTransport(std::string userAgent) {
  // The returned function owns the agent string, which curlExchange only views during the call.
  // Calls may overlap, since each has its own handles and the pool is locked.
  return [userAgent = std::move(userAgent)](const TransportRequest& request, std::stop_token stop) {
    return curlExchange(request, stop, userAgent);
  };
}

}  // namespace vetrolog::shell
