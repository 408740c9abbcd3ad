#pragma once

#include <atomic>

namespace korvane::solverprogram {

// Makes SIGTERM (the miner abandoning the run) and SIGINT set the returned
// flag instead of ending the process, so a search stops after the work under
// way and still writes its metrics.
const std::atomic<bool>& StopOnTermination();

}  // namespace korvane::solverprogram
