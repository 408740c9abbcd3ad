#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/context.hpp"
#include "base/duration.hpp"
#include "base/result.hpp"

namespace korvane::base {

// Sets libcurl up for the whole process. Call it from main before any thread
// exists; later calls do nothing. Clients call it as well, which covers
// programs (tests, tools) that never call it themselves.
void InitHttpClientLibrary();

struct HttpClientOptions {
  // Limit of one whole exchange, response body included.
  Duration timeout = std::chrono::seconds(30);
  // PEM bundle trusted in addition to the system store; empty for the system store only.
  std::string ca_file;
  // False: no proxy at all, whatever the environment says.
  bool use_environment_proxy = true;
  // False: every request on a fresh connection, closed after the exchange.
  bool reuse_connections = true;
  // Bodies larger than this are refused by Do instead of being buffered.
  size_t max_response_bytes = 8u << 20;
  // Redirects followed (HTTPS targets only); 0 follows none.
  int max_redirects = 0;
};

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpRequest {
  std::string method;  // "GET", "POST", ...
  std::string url;
  std::vector<HttpHeader> headers;
  std::optional<std::string> body;
};

struct HttpResponse {
  int64_t status_code = 0;
  std::string body;
  // The Retry-After header's value as sent (at most kMaxRetryAfterLength
  // bytes), empty when there is none.
  std::string retry_after;
};

inline constexpr size_t kMaxRetryAfterLength = 64;

// Marks an error of Do whose response body was larger than allowed. The
// error's text names the limit and never the words "timeout" or
// "connection", so callers that sort errors by those words do not mistake it
// for a network failure.
struct ResponseTooLarge {
  size_t limit = 0;
};

// Receives a streamed response body piece by piece; returning false aborts
// the transfer.
using BodySink = std::function<bool(std::span<const uint8_t>)>;

// An HTTP(S) client on libcurl with certificate and host-name verification
// always on. Every call ends when its exchange ends, its time limit passes or
// `ctx` is done, whichever comes first; a cancelled or expired context gives
// that context's own error. Transport failures give texts that contain
// "timeout" when the time limit passed and "connection" when no connection
// could be made or kept. Safe for concurrent calls.
class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options);

  // The whole exchange, body read in full, whatever the status code.
  Result<HttpResponse> Do(const ContextPtr& ctx, const HttpRequest& request) const;

  // The exchange with the body handed to `sink` as it arrives; gives the
  // status code.
  Result<int64_t> Stream(const ContextPtr& ctx, const HttpRequest& request,
                         const BodySink& sink) const;

  const HttpClientOptions& Options() const { return options_; }

 private:
  struct IdleHandles;

  struct Head {
    int64_t status_code = 0;
    std::string retry_after;
  };
  Result<Head> Perform(const ContextPtr& ctx, const HttpRequest& request, const BodySink& sink,
                       std::optional<size_t> body_limit) const;

  HttpClientOptions options_;
  std::shared_ptr<IdleHandles> idle_;
};

}  // namespace korvane::base
