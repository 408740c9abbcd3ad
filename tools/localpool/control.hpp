#pragma once

#include <httplib.h>

#include <string>

#include "localpool/assignment_service.hpp"
#include "localpool/faults.hpp"
#include "localpool/pool_state.hpp"

namespace korvane::localpool {

// The run-time controls for tests, on their own plain-HTTP listener on
// 127.0.0.1. Every request must carry "Authorization: Bearer <token>"; every
// answer is the state summary that GET /control/state gives.
//   POST /control/advance-epoch
//   POST /control/refuse-assignment, POST /control/restore-assignment
//   POST /control/not-trainer        {"count": N}, N ≥ 1 (default 1)
//   POST /control/node-url           {"url": "http(s)://..."}
//   POST /control/fault              {"service": "pool" | "assignment",
//                                     "fault": "drop" | "server-error" | "stall" | "malformed"
//                                              | "long-refusal" | "wide" | "big-page",
//                                     "count": N (default 1), "delay_ms": M (stall only),
//                                     "path": only requests to this path (default: any)}
//   POST /control/outage             {"ms": 1..600000, "kind": "502" | "drop" (default "502")}:
//                                    for ms from now every pool API request gets the kind;
//                                    a new call replaces the end
struct ControlTargets {
  PoolState& pool;
  AssignmentState& assignment;
  FaultInjector& pool_faults;
  FaultInjector& assignment_faults;
};

// Every target must outlive the server.
void AddControlRoutes(httplib::Server& server, const ControlTargets& targets, std::string token);

}  // namespace korvane::localpool
