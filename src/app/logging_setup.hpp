#pragma once

#include "config/config.hpp"

namespace korvane::app {

// Points the process-wide logger at "<LogPath>/miner.log" (appended, created
// when missing), or at standard output when the file cannot be used, and sets
// the level from DEBUG. Never fails: the console takes the file's place.
void setupLogging(const config::Config& cfg);

}  // namespace korvane::app
