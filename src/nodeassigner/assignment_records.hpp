#pragma once

#include <fmt/format.h>

#include <optional>
#include <string>

#include "base/result.hpp"

namespace korvane::nodeassigner {

// The worker's identity and pool choice, as sent to the assignment service.
struct WorkerData {
  std::string PK;
  std::string Worker;
  std::string Miner;
  std::string PoolID;    // left out of the request when empty
  std::string PoolName;  // left out of the request when empty
};

// The node the service assigned: the base URL of the pool API to use.
struct NodeInfo {
  std::string Endpoint;
  std::string PoolID;
  std::string PoolName;
};

// The service's answer; every member may be missing.
struct AssignmentResponse {
  std::string Status;  // "ok" or "error"
  std::optional<NodeInfo> Node;
  std::string Error;
  std::string Message;
};

// The request body: "pk", "worker" and "miner" always, then "pool_id" and
// "pool_name" when set, in that order.
std::string EncodeWorkerData(const WorkerData& data);

// Reads an answer, matching member names without regard to letter case and
// ignoring members it does not know. A JSON null leaves a member unset.
base::Result<AssignmentResponse> DecodeAssignmentResponse(const std::string& body);

}  // namespace korvane::nodeassigner

// "{Endpoint:… PoolID:… PoolName:…}", the field-named form used in log lines.
template <>
struct fmt::formatter<korvane::nodeassigner::NodeInfo> : fmt::formatter<std::string_view> {
  auto format(const korvane::nodeassigner::NodeInfo& node, fmt::format_context& ctx) const {
    return fmt::format_to(ctx.out(), "{{Endpoint:{} PoolID:{} PoolName:{}}}", node.Endpoint,
                          node.PoolID, node.PoolName);
  }
};

// "{Status:… Node:{…} Error:… Message:…}" with "Node:<nil>" when absent.
template <>
struct fmt::formatter<korvane::nodeassigner::AssignmentResponse>
    : fmt::formatter<std::string_view> {
  auto format(const korvane::nodeassigner::AssignmentResponse& response,
              fmt::format_context& ctx) const {
    auto out = fmt::format_to(ctx.out(), "{{Status:{} Node:", response.Status);
    out = response.Node ? fmt::format_to(out, "{}", *response.Node) : fmt::format_to(out, "<nil>");
    return fmt::format_to(out, " Error:{} Message:{}}}", response.Error, response.Message);
  }
};
