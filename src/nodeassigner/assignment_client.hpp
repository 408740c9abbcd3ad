#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/context.hpp"
#include "base/http_client.hpp"
#include "base/result.hpp"
#include "nodeassigner/assignment_records.hpp"

namespace korvane::nodeassigner {

// Performs single requests to the node-assignment service and turns each
// answer into an assignment or an error carrying the service's reason.
// Keeps no state between requests; safe for concurrent use.
class AssignmentClient {
 public:
  // `caFile` is trusted in addition to the system store; empty for the system store only.
  AssignmentClient(std::string baseURL, std::string path, int64_t timeoutMS, std::string caFile);

  // One POST to the base URL followed by the path. Any HTTP status goes on to
  // decoding: the service explains refusals and failures in the body.
  base::Result<AssignmentResponse> RequestAssignment(const base::ContextPtr& ctx,
                                                     const WorkerData& workerData) const;

 private:
  const std::string baseURL;
  const std::string path;
  const base::HttpClient httpClient;
};

std::unique_ptr<AssignmentClient> NewAssignmentClient(std::string baseURL, std::string path,
                                                      int64_t timeoutMS, std::string caFile);

// The text log lines append after their subject, naming the requested pool:
// " for pool '<name>'", else " for pool_id '<id>'", else " (using default pool)".
std::string buildPoolContext(const WorkerData& workerData);

// The assignment when the answer carries a node endpoint with status "ok";
// otherwise the refusal, the server error or the malformed answer as an error.
base::Result<AssignmentResponse> processAssignmentResponse(const AssignmentResponse& response,
                                                           const std::string& poolContext);

}  // namespace korvane::nodeassigner
