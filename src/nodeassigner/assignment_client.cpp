/*
 * Sends one JSON POST per request to the assignment service through an HTTP client set up with a
 * timeout and an extra CA file. It decodes the body whatever the HTTP status and turns the decoded
 * answer into either the assignment or an error. processAssignmentResponse checks the answer in a
 * fixed order: a usable node, then the service's error and message, then a status of "error" with
 * a message. Anything else is reported as a malformed answer. Its error texts begin with the
 * phrases categorizeAssignmentError sorts by.
 */
#include "nodeassigner/assignment_client.hpp"

#include <chrono>

#include "base/logger.hpp"
#include "base/text.hpp"

namespace korvane::nodeassigner {

namespace log = base::log;

namespace {

base::HttpClientOptions ClientOptions(int64_t timeoutMS, std::string caFile) {
  base::HttpClientOptions options;
  options.timeout = std::chrono::milliseconds(timeoutMS);
  options.ca_file = std::move(caFile);
  return options;
}

// The pool name is preferred over the pool id; with neither, the log line gets no suffix.
std::string PoolInfo(const NodeInfo& node) {
  if (!node.PoolName.empty()) return fmt::format(" (pool: {})", base::Clip(node.PoolName));
  if (!node.PoolID.empty()) return fmt::format(" (pool_id: {})", base::Clip(node.PoolID));
  return "";
}

}  // namespace

AssignmentClient::AssignmentClient(std::string baseURL, std::string path, int64_t timeoutMS,
                                   std::string caFile)
    : baseURL(std::move(baseURL)),
      path(std::move(path)),
      httpClient(ClientOptions(timeoutMS, std::move(caFile))) {}

std::unique_ptr<AssignmentClient> NewAssignmentClient(std::string baseURL, std::string path,
                                                      int64_t timeoutMS, std::string caFile) {
  return std::make_unique<AssignmentClient>(std::move(baseURL), std::move(path), timeoutMS,
                                            std::move(caFile));
}

std::string buildPoolContext(const WorkerData& workerData) {
  if (!workerData.PoolName.empty()) return fmt::format(" for pool '{}'", workerData.PoolName);
  if (!workerData.PoolID.empty()) return fmt::format(" for pool_id '{}'", workerData.PoolID);
  return " (using default pool)";
}

base::Result<AssignmentResponse> AssignmentClient::RequestAssignment(
    const base::ContextPtr& ctx, const WorkerData& workerData) const {
  const std::string url = baseURL + path;
  const std::string poolContext = buildPoolContext(workerData);
  log::Debug("Requesting node assignment from {}{} with worker: {} (miner: {})", url, poolContext,
             workerData.Worker, workerData.Miner);

  base::HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers = {{"Content-Type", "application/json"}};
  request.body = EncodeWorkerData(workerData);
  log::Debug("Assignment request body: {}", *request.body);

  auto response = httpClient.Do(ctx, request);
  if (!response) {
    // A response larger than the client allows gets its own wrapping text, apart from other
    // transport failures.
    if (response.error().As<base::ResponseTooLarge>() != nullptr) {
      return base::Fail(base::Error::Wrap("failed to read response body", response.error()));
    }
    return base::Fail(base::Error::Wrap("assignment request failed", response.error()));
  }
  log::Debug("Assignment response (status {}): {}", response->status_code,
             base::Clip(response->body));

  auto decoded = DecodeAssignmentResponse(response->body);
  if (!decoded) {
    return base::Fail(base::Error::Wrap("failed to parse assignment response", decoded.error()));
  }
  // poolContext is passed on so refusals and server errors are logged naming the requested pool.
  return processAssignmentResponse(*decoded, poolContext);
}

base::Result<AssignmentResponse> processAssignmentResponse(const AssignmentResponse& response,
                                                           const std::string& poolContext) {
  const std::string record = base::Clip(fmt::format("{}", response));
  log::Debug("Processing assignment response: {}", record);
  // An "ok" status without a node, or with an empty endpoint, is not success and falls through to
  // the checks below.
  if (response.Status == "ok" && response.Node && !response.Node->Endpoint.empty()) {
    log::Debug("✅ Assignment successful: {}{}", base::Clip(response.Node->Endpoint),
               PoolInfo(*response.Node));
    return response;
  }
  if (!response.Error.empty() && !response.Message.empty()) {
    // Identical error and message are shown once: "busy" and "busy" give "busy", while "denied"
    // and "quota" give "denied: quota".
    const std::string detail =
        response.Error == response.Message
            ? base::Clip(response.Message)
            : fmt::format("{}: {}", base::Clip(response.Error), base::Clip(response.Message));
    log::Warning("⚠️ Assignment failed{}: {}", poolContext, detail);
    // The "assignment rejected" and "server error" prefixes are what categorizeAssignmentError
    // matches to name these failures.
    return base::Fail(fmt::format("assignment rejected: {}", detail));
  }
  if (response.Status == "error" && !response.Message.empty()) {
    const std::string message = base::Clip(response.Message);
    log::Warning("⚠️ Assignment server error{}: {}", poolContext, message);
    return base::Fail(fmt::format("server error: {}", message));
  }
  log::Error("❌ Unexpected assignment response{}: {}", poolContext, record);
  return base::Fail("unexpected response format: missing or invalid node assignment");
}

}  // namespace korvane::nodeassigner
