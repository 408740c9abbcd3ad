#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/duration.hpp"
#include "base/result.hpp"

namespace korvane::base {

// Timing constants; deployments and tests may shorten them.
struct Timings {
  Duration checkin_interval = std::chrono::seconds(10);
  Duration assignment_check_interval = std::chrono::minutes(5);
  Duration assignment_recovery_interval = std::chrono::minutes(1);
  Duration assignment_request_timeout = std::chrono::seconds(30);
  Duration pool_request_timeout = std::chrono::seconds(30);
  Duration status_interval = std::chrono::seconds(30);
  Duration dashboard_interval = std::chrono::seconds(5);
  Duration work_timeout = std::chrono::seconds(35);
  Duration drain_limit = std::chrono::seconds(30);
  Duration retry_initial_delay = std::chrono::seconds(2);
  // A worker's wait after its solver failed right at the start, doubling
  // with each further failed start up to the maximum.
  Duration solver_backoff_initial = std::chrono::milliseconds(100);
  Duration solver_backoff_max = std::chrono::seconds(5);
  // The wait before a solution is sent again after a transient failure,
  // doubling with each further one up to the maximum.
  Duration submission_retry_initial = std::chrono::seconds(1);
  Duration submission_retry_max = std::chrono::seconds(60);
  // How long a stop waits for the solutions already in hand (reported by a
  // solver, being validated or written) to be kept on disk.
  Duration stop_drain_limit = std::chrono::seconds(2);
  // The status page's history takes one sample of the miner's figures this
  // often.
  Duration status_sample_interval = std::chrono::seconds(10);
  // How long the listener waits for a client's next bytes, and for a slow
  // client to take an answer, before it closes the connection.
  Duration status_client_timeout = std::chrono::seconds(5);
  // After the solver's private namespaces ended and could not be made again,
  // the runs go without them at least this long before the next try.
  Duration solver_nest_retry_interval = std::chrono::minutes(1);
};

// Whether each solver run is confined (see SandboxPolicy).
enum class SolverSandbox { Strict, Off };

// Values fixed per deployment rather than per run: service locations, shared
// secrets, expected solver digests. The secrets are never logged or echoed.
struct DeploymentSettings {
  std::string solver_download_url;
  // Solver file name to its SHA-256 as 64 lower-case hex digits.
  std::map<std::string, std::string> solver_sha256;
  std::string assignment_base_url;
  std::string layer1_secret;       // empty when not configured
  std::string pool_shared_secret;  // empty when not configured
  std::string pool_nonce_label;    // empty when not configured
  std::string ca_file;             // absolute path, or empty for the system store only
  // Where Prometheus metrics are served: "<IPv4>:<port>" or "[<IPv6>]:<port>";
  // empty for no listener.
  std::string metrics_listen;
  // The bearer token every request to that listener must carry; required
  // when the address is not a loopback one. Empty when not configured.
  std::string status_token;
  SolverSandbox solver_sandbox = SolverSandbox::Strict;
  // Absolute folders a solver may read and write besides its own.
  std::vector<std::string> solver_sandbox_paths;
  // Variables of the miner's environment a sandboxed solver gets besides
  // those it always gets: names, or beginnings of names followed by "*".
  std::vector<std::string> solver_sandbox_env;
  // The user a miner run by root runs its solvers as; empty: the package's.
  std::string solver_user;
  Timings timings;
};

inline constexpr const char* kDeploymentFileName = "deployment.json";

// Every timing by its key in `timings_ms`.
const std::map<std::string, Duration Timings::*>& TimingFields();

// The settings with every value at its default.
DeploymentSettings DefaultDeploymentSettings();

// Reads the settings file at `path`. A missing file gives the defaults; a file
// that group or others may access, malformed JSON, an unknown key or a value
// of the wrong form is an error naming the key, never the value; so is a
// listener address other than loopback without a status token.
Result<DeploymentSettings> LoadDeploymentSettings(const std::string& path);

}  // namespace korvane::base
