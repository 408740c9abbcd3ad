#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/http_client.hpp"
#include "base/result.hpp"
#include "poolclient/config.hpp"
#include "poolclient/registration.hpp"
#include "poolclient/submission.hpp"

namespace korvane::poolclient {

// One pool answer as makeRequest hands it to readResponseBody: the status
// and the whole body, or why the body could not be read.
struct Response {
  int64_t StatusCode = 0;
  std::string Body;
  std::optional<base::Error> BodyError;
  std::string RetryAfter;  // the Retry-After header, empty when absent
};

// The pool's HTTP JSON API at one base URL. Immutable: any number of threads
// may call it at once. Every request opens its own connection, ignores proxy
// settings of the environment, verifies the server's certificate and ends
// within Timeout or when the caller's context ends.
class Client {
 public:
  explicit Client(const Config& config);

  // POST "/api/mining/start". Logs its outcome once on every path.
  RegistrationOutcome RegisterWorker(const base::ContextPtr& ctx,
                                     const RegistrationContext& context) const;
  // GET "/api/mining/epoch".
  base::Result<EpochResult> GetEpoch(const base::ContextPtr& ctx) const;
  // POST "/api/mining/submit", a single attempt. Logs its outcome once on
  // every path.
  SubmissionOutcome SubmitSolution(const base::ContextPtr& ctx, const SolutionData& solution) const;

  const std::string& BaseURL() const { return baseURL; }

 private:
  // Decodes a successful body into the caller's record.
  using BodyDecoder = std::function<base::Status(std::string_view body)>;

  base::Result<Response> makeRequest(const base::ContextPtr& ctx, const std::string& method,
                                     const std::string& path,
                                     const std::optional<std::string>& body) const;
  base::Status readResponseBody(const Response& resp, const BodyDecoder& target) const;

  void logRegistrationResult(const RegistrationResult& result) const;
  void logTrainerCredentials(const RegistrationResult& result, std::string_view prefix) const;
  void logSubmissionResult(const SubmissionResult& result) const;

  const std::string baseURL;
  const base::HttpClient httpClient;
  const std::string workerPK;
  const std::string workerName;
  const std::string minerName;
};

// A Client on `config`.
std::shared_ptr<Client> NewClient(const Config& config);

}  // namespace korvane::poolclient
