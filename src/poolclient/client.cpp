#include "poolclient/client.hpp"

#include "base/logger.hpp"
#include "base/text.hpp"
#include "poolclient/pool_api_error.hpp"

namespace korvane::poolclient {
namespace {

base::HttpClientOptions PoolHttpOptions(const Config& config) {
  base::HttpClientOptions options;
  options.timeout = config.Timeout;
  options.ca_file = config.CAFile;
  options.use_environment_proxy = false;
  options.reuse_connections = false;
  return options;
}

}  // namespace

Client::Client(const Config& config)
    : baseURL(config.BaseURL),
      httpClient(PoolHttpOptions(config)),
      workerPK(config.WorkerPK),
      workerName(config.WorkerName),
      minerName(config.MinerName) {}

std::shared_ptr<Client> NewClient(const Config& config) { return std::make_shared<Client>(config); }

base::Result<Response> Client::makeRequest(const base::ContextPtr& ctx, const std::string& method,
                                           const std::string& path,
                                           const std::optional<std::string>& body) const {
  const std::string url = baseURL + path;
  if (body) base::log::Debug("Request body: {}", *body);
  base::HttpRequest request{method,
                            url,
                            {{"Content-Type", "application/json"},
                             {"User-Agent", "korvane-miner/1.0"}},
                            body};
  base::log::Debug("Making {} request to {}", method, base::Clip(url));
  auto answer = httpClient.Do(ctx, request);
  if (!answer) {
    // The exchange went through but its body was refused: that is a failure
    // to read the body, not of the request.
    if (answer.error().As<base::ResponseTooLarge>() != nullptr) {
      return Response{0, {}, answer.error(), {}};
    }
    return base::Fail(base::Error::Wrap("HTTP request failed", answer.error()));
  }
  return Response{answer->status_code, std::move(answer->body), std::nullopt,
                  std::move(answer->retry_after)};
}

base::Status Client::readResponseBody(const Response& resp, const BodyDecoder& target) const {
  if (resp.BodyError) return base::Fail(base::Error::Wrap("failed to read response body", *resp.BodyError));
  base::log::Debug("Response body (status {}): {}", resp.StatusCode, base::Clip(resp.Body));
  if (resp.StatusCode < 400) {
    if (target) {
      if (auto decoded = target(resp.Body); !decoded) {
        return base::Fail(base::Error::Wrap("failed to parse response JSON", decoded.error()));
      }
    }
    return {};
  }
  ErrorResponse error_response;
  if (DecodeJson(resp.Body, error_response) && !error_response.Error.empty()) {
    return base::Fail(PoolAPIError{resp.StatusCode, error_response.Error, error_response.Message}.AsError());
  }
  return base::Fail(fmt::format("HTTP {}: {}", resp.StatusCode, base::Clip(resp.Body)));
}

}  // namespace korvane::poolclient
