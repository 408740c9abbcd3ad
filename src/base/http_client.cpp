/*
 * Runs HTTP(S) exchanges on libcurl. Perform builds an easy handle from the request and the client
 * options, attaches it to a multi handle taken from the shared IdleHandles pool, and drives it
 * with RunTransfer until it ends or the context is done. Do calls Perform with a sink that buffers
 * the body up to max_response_bytes; Stream passes the caller's sink with no limit. Multi handles
 * go back to the pool only when connections may be reused, so their connection caches serve later
 * calls.
 */
#include "base/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

namespace korvane::base {
namespace {

// Upper bound of one wait for socket activity; cancellation and libcurl's own
// timers wake the wait earlier.
constexpr int kPollLimitMs = 1000;
// Multi handles (with their connection caches) kept for later calls.
constexpr size_t kMaxIdleHandles = 4;

struct EasyCleanup {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct HeaderListCleanup {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;
using HeaderList = std::unique_ptr<curl_slist, HeaderListCleanup>;

// libcurl treats any return other than `length` as a refusal and stops the transfer with
// CURLE_WRITE_ERROR, which TransferError reports as a refused body.
size_t DeliverBody(char* data, size_t size, size_t count, void* user) {
  const auto& sink = *static_cast<const BodySink*>(user);
  const size_t length = size * count;
  // An exception must not unwind through libcurl's C frames; it refuses the
  // body instead.
  try {
    return sink(std::span(reinterpret_cast<const uint8_t*>(data), length)) ? length : 0;
  } catch (...) {
    return 0;
  }
}

// On success the returned head may be the very pointer the list already owns; releasing first
// keeps reset from freeing it. On failure the list stays owned and untouched.
Status AppendHeader(HeaderList& list, const std::string& line) {
  curl_slist* extended = curl_slist_append(list.get(), line.c_str());
  if (extended == nullptr) return Fail("http client: out of memory for request headers");
  list.release();
  list.reset(extended);
  return {};
}

Result<HeaderList> BuildHeaders(const HttpRequest& request) {
  HeaderList list;
  for (const auto& header : request.headers) {
    if (auto status = AppendHeader(list, fmt::format("{}: {}", header.name, header.value));
        !status) {
      return Fail(status.error());
    }
  }
  // Without this libcurl asks larger POST bodies to wait for "100 Continue",
  // which some servers never send.
  if (auto status = AppendHeader(list, "Expect:"); !status) return Fail(status.error());
  return list;
}

// CURLOPT_POSTFIELDS does not copy the body, so request.body must outlive the transfer, which ends
// before Perform returns. With a body, a method such as PUT sends that body under the custom
// method name.
void SetMethodAndBody(CURL* easy, const HttpRequest& request) {
  if (request.body) {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body->data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body->size()));
    if (request.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
}

void SetTransportOptions(CURL* easy, const HttpClientOptions& options) {
  // Keeps libcurl from using signals for its timeouts, which concurrent calls from several threads
  // require.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  // Only the bundle file is replaced: libcurl keeps the system certificate
  // folder (CURLOPT_CAPATH), so the extra bundle adds to the system store.
  if (!options.ca_file.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, options.ca_file.c_str());
  // An empty proxy string makes libcurl ignore the proxy environment variables.
  if (!options.use_environment_proxy) curl_easy_setopt(easy, CURLOPT_PROXY, "");
  if (!options.reuse_connections) {
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
  }
  if (options.timeout > Duration::zero()) {
    // Rounded up, so a sub-millisecond limit gives 1 ms rather than 0, which libcurl reads as no
    // limit; 1.2 ms becomes 2.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(options.timeout).count();
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(ms));
  }
  if (options.max_redirects > 0) {
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, static_cast<long>(options.max_redirects));
    // Redirect targets must be https, even when the first request used http.
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  }
}

bool IsConnectionFailure(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_SSL_CONNECT_ERROR:
      return true;
    default:
      return false;
  }
}

Error TooLargeError(size_t limit) {
  return Error::WithPayload(fmt::format("response body larger than the {}-byte limit", limit),
                            ResponseTooLarge{limit});
}

// `detail_buffer` is the transfer's CURLOPT_ERRORBUFFER; when libcurl left it empty, the code's
// generic text is used instead. These wordings keep the header's "timeout" and "connection"
// promise.
Error TransferError(CURLcode code, const char* detail_buffer, const HttpClientOptions& options) {
  const std::string detail = detail_buffer[0] != '\0' ? detail_buffer : curl_easy_strerror(code);
  if (code == CURLE_OPERATION_TIMEDOUT) {
    return Error(fmt::format("request timeout after {}: {}", FormatDuration(options.timeout), detail));
  }
  if (IsConnectionFailure(code)) return Error(fmt::format("connection failed: {}", detail));
  if (code == CURLE_WRITE_ERROR) return Error("response body refused by its receiver");
  return Error(detail);
}

// The last response's Retry-After header, cut to a bounded length.
std::string RetryAfterOf(CURL* easy) {
  curl_header* header = nullptr;
  if (curl_easy_header(easy, "Retry-After", 0, CURLH_HEADER, -1, &header) != CURLHE_OK) return {};
  // Index -1 asks for the last request only, so headers of followed redirects are ignored.
  return std::string(header->value).substr(0, kMaxRetryAfterLength);
}

// Runs the transfer in `multi` until it ends or `ctx` is done. Gives
// libcurl's result code, or the context's error.
Result<CURLcode> RunTransfer(const ContextPtr& ctx, CURLM* multi) {
  // Cancellation calls curl_multi_wakeup, so a pending curl_multi_poll returns at once instead of
  // after up to kPollLimitMs. `wake` is held until the function returns.
  auto wake = ctx->OnCancel([multi] { curl_multi_wakeup(multi); });
  int running = 1;
  while (running > 0 && !ctx->IsDone()) {
    CURLMcode status = curl_multi_perform(multi, &running);
    // Polls only while the transfer still runs; once perform reports zero running, the loop ends.
    if (status == CURLM_OK && running > 0) {
      status = curl_multi_poll(multi, nullptr, 0, kPollLimitMs, nullptr);
    }
    if (status != CURLM_OK) {
      return Fail(fmt::format("http client: {}", curl_multi_strerror(status)));
    }
  }
  if (auto err = ctx->Err()) return Fail(*err);
  int queued = 0;
  // Other kinds of messages may be queued; only CURLMSG_DONE carries the transfer's result.
  while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
    if (message->msg == CURLMSG_DONE) return message->data.result;
  }
  return Fail("http client: transfer ended without a result");
}

}  // namespace

void InitHttpClientLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Multi handles between calls. A multi handle owns the connection cache, so
// keeping a few lets later requests reuse connections when that is allowed;
// a client that reuses none keeps none, since each also holds a socket pair
// of its own, which would stay open for nothing after a burst of requests.
struct HttpClient::IdleHandles {
  std::mutex mutex;
  std::vector<CURLM*> handles;

  ~IdleHandles() {
    for (CURLM* handle : handles) curl_multi_cleanup(handle);
  }

  // The lock covers only the list. A new multi handle is created outside it and may be null if
  // libcurl fails.
  CURLM* Take() {
    {
      std::lock_guard lock(mutex);
      if (!handles.empty()) {
        CURLM* handle = handles.back();
        handles.pop_back();
        return handle;
      }
    }
    return curl_multi_init();
  }

  // Beyond kMaxIdleHandles, the handle is freed instead of kept.
  void Give(CURLM* handle) {
    {
      std::lock_guard lock(mutex);
      if (handles.size() < kMaxIdleHandles) {
        handles.push_back(handle);
        return;
      }
    }
    curl_multi_cleanup(handle);
  }
};

HttpClient::HttpClient(HttpClientOptions options)
    : options_(std::move(options)), idle_(std::make_shared<IdleHandles>()) {
  InitHttpClientLibrary();
}

Result<HttpClient::Head> HttpClient::Perform(const ContextPtr& ctx, const HttpRequest& request,
                                             const BodySink& sink,
                                             std::optional<size_t> body_limit) const {
  if (auto err = ctx->Err()) return Fail(*err);
  EasyHandle easy(curl_easy_init());
  if (!easy) return Fail("http client: cannot create a transfer");
  auto headers = BuildHeaders(request);
  if (!headers) return Fail(headers.error());

  // libcurl writes failure details into `detail` during the transfer; the buffer stays valid
  // because the transfer ends inside this function.
  char detail[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(easy.get(), CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(easy.get(), CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, headers->get());
  curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, DeliverBody);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &sink);
  if (body_limit) {
    // Refuses at once when the announced length is already too large.
    curl_easy_setopt(easy.get(), CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(*body_limit));
  }
  SetTransportOptions(easy.get(), options_);
  SetMethodAndBody(easy.get(), request);

  CURLM* multi = idle_->Take();
  if (multi == nullptr) return Fail("http client: cannot create a transfer");
  curl_multi_add_handle(multi, easy.get());
  auto code = RunTransfer(ctx, multi);
  // The easy handle is detached before its multi handle is pooled or freed, so a pooled handle
  // carries no finished transfer.
  curl_multi_remove_handle(multi, easy.get());
  if (options_.reuse_connections) {
    idle_->Give(multi);
  } else {
    curl_multi_cleanup(multi);
  }

  if (!code) return Fail(code.error());
  // Only possible when a limit was set, because CURLOPT_MAXFILESIZE_LARGE is set just then. It
  // gets the same error as Do's own size check.
  if (*code == CURLE_FILESIZE_EXCEEDED && body_limit) {
    return Fail(TooLargeError(*body_limit));
  }
  if (*code != CURLE_OK) return Fail(TransferError(*code, detail, options_));
  long status = 0;
  curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
  return Head{static_cast<int64_t>(status), RetryAfterOf(easy.get())};
}

Result<HttpResponse> HttpClient::Do(const ContextPtr& ctx, const HttpRequest& request) const {
  const size_t limit = options_.max_response_bytes;
  HttpResponse response;
  bool too_large = false;
  BodySink collect = [&](std::span<const uint8_t> piece) {
    // The subtraction cannot wrap, since the body never grows past `limit`. With a limit of 10
    // after 8 bytes, a 3-byte piece gives 3 > 2 and is refused.
    if (piece.size() > limit - response.body.size()) {
      too_large = true;
      return false;
    }
    response.body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    return true;
  };
  auto head = Perform(ctx, request, collect, limit);
  // Checked before `head` because the sink's refusal surfaces there as CURLE_WRITE_ERROR, whose
  // text would hide the limit. A done context keeps its own error.
  if (too_large && !ctx->IsDone()) {
    return Fail(TooLargeError(limit));
  }
  if (!head) return Fail(head.error());
  response.status_code = head->status_code;
  response.retry_after = std::move(head->retry_after);
  return response;
}

Result<int64_t> HttpClient::Stream(const ContextPtr& ctx, const HttpRequest& request,
                                   const BodySink& sink) const {
  auto head = Perform(ctx, request, sink, std::nullopt);
  if (!head) return Fail(head.error());
  return head->status_code;
}

}  // namespace korvane::base
