#pragma once

#include <string>

#include "base/duration.hpp"

namespace korvane::poolclient {

// Settings of one pool Client.
struct Config {
  // Scheme, host and optional port of the pool API, without a trailing slash.
  std::string BaseURL;
  // Limit of one whole HTTP exchange, response body included.
  base::Duration Timeout = std::chrono::seconds(30);
  std::string WorkerPK;    // the miner's public key text
  std::string WorkerName;  // worker name from the configuration
  std::string MinerName;   // miner name from the configuration
  // PEM bundle trusted in addition to the system store (the deployment
  // settings' ca_file); empty for the system store only.
  std::string CAFile;
};

// Timeout 30 s, every text empty.
Config DefaultConfig();

}  // namespace korvane::poolclient
