#pragma once

#include <functional>
#include <string>
#include <vector>

namespace korvane::e2e {

// The run of a test solver that answers at once with a recorded solution
// instead of searching for one. It speaks the miner's solver contract like
// korvane-solver: it reads the layer-1 secret from the deployment settings
// the same way (KORVANE_DEPLOYMENT_FILE, else ../deployment.json beside its
// own folder) and reports the vector solution of the tier named by
// KORVANE_REPLAY_TIER with tensor C encrypted under that secret.
//
// Without KORVANE_REPLAY_TIER it is a quiet solver that finds nothing before
// its time-out (--timeout in `args`). With KORVANE_REPLAY_MARKER set, only
// the run that creates that file replays and every later run is quiet, so a
// test sees exactly one solution. `beforeReport`, when set, runs in the
// replaying run just before the solution is written. With
// KORVANE_REPLAY_STOP_MINER set, the replaying run sends its parent, the
// miner, SIGTERM right after the report and ends, status 0, when the miner
// stops it in turn (the solver sandbox must let it signal the miner).
//
// Gives the program's exit status.
int RunReplay(const std::vector<std::string>& args,
              const std::function<void()>& beforeReport = {});

}  // namespace korvane::e2e
