#include "poolclient/config.hpp"

namespace korvane::poolclient {

Config DefaultConfig() { return Config{}; }

}  // namespace korvane::poolclient
