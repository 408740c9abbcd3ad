#pragma once

#include <httplib.h>

#include <string>

#include "localpool/assignment_service.hpp"
#include "localpool/pool_state.hpp"

namespace korvane::localpool {

// The run-time controls for tests, on their own plain-HTTP listener on
// 127.0.0.1. Every request must carry "Authorization: Bearer <token>"; every
// answer is the state summary that GET /control/state gives.
//   POST /control/advance-epoch
//   POST /control/refuse-assignment, POST /control/restore-assignment
//   POST /control/not-trainer        {"count": N}, N ≥ 1 (default 1)
//   POST /control/node-url           {"url": "http(s)://..."}
// `pool` and `assignment` must outlive the server.
void AddControlRoutes(httplib::Server& server, PoolState& pool, AssignmentState& assignment,
                      std::string token);

}  // namespace korvane::localpool
