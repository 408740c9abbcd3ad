#pragma once

#include <httplib.h>

#include "localpool/pool_state.hpp"
#include "localpool/submission_judge.hpp"

namespace korvane::localpool {

// Serves the pool API on `server`: POST /api/mining/start (registration and
// check-in), GET /api/mining/epoch and POST /api/mining/submit. `state` and
// `judge` must outlive the server. With `legacy_credentials` the signer pair
// is handed out under the trainer names.
void AddPoolRoutes(httplib::Server& server, PoolState& state, const SubmissionJudge& judge,
                   bool legacy_credentials);

}  // namespace korvane::localpool
