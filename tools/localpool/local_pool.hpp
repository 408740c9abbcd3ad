#pragma once

#include <httplib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "httpserver/server_thread.hpp"
#include "localpool/assignment_service.hpp"
#include "localpool/epoch_ticker.hpp"
#include "localpool/faults.hpp"
#include "localpool/file_server.hpp"
#include "localpool/options.hpp"
#include "localpool/pool_state.hpp"
#include "localpool/submission_judge.hpp"

namespace korvane::localpool {

// Where a running local pool can be reached; the ready file holds the same.
struct Endpoints {
  std::string pool_url;             // https://127.0.0.1:<port>
  std::string pool_http_url;        // http://127.0.0.1:<port>, empty without --http
  std::string node_url;             // what the assignment service hands out at start
  std::string assignment_base_url;  // https://127.0.0.1:<port>/functions/v1/korvane-pool
  std::string solver_download_url;  // https://127.0.0.1:<port>/korvaned
  std::string control_url;          // http://127.0.0.1:<port>
  std::string control_token;        // secret: only in the ready file (mode 0600)
  std::filesystem::path ca_file;
  std::filesystem::path deployment_file;
  std::filesystem::path ready_file;
};

// The whole local pool: pool API, assignment service, solver download and
// control listeners, each on a port of its own on 127.0.0.1, so a fault can
// later be put on one service without the others. Start makes the
// certificates and secrets, listens, writes deployment.json and then the
// ready file; destroying the object stops every listener and removes the
// ready file.
class LocalPool {
 public:
  static base::Result<std::unique_ptr<LocalPool>> Start(const Options& options);

  ~LocalPool();
  LocalPool(const LocalPool&) = delete;
  LocalPool& operator=(const LocalPool&) = delete;

  const Endpoints& GetEndpoints() const { return endpoints_; }

 private:
  LocalPool() = default;

  base::Result<std::string> Serve(std::unique_ptr<httplib::Server> server, std::string_view scheme);
  base::Status StartListeners(const Options& options, const std::filesystem::path& certificate,
                              const std::filesystem::path& key);

  std::unique_ptr<PoolState> state_;
  std::unique_ptr<AssignmentState> assignment_;
  SolverFiles files_;
  std::unique_ptr<SubmissionJudge> judge_;
  // Before the servers: they are destroyed after the listeners stop.
  FaultInjector pool_faults_{"pool", [this] { return state_->Current().epoch; }};
  FaultInjector assignment_faults_{"assignment", [this] { return state_->Current().epoch; }};
  std::vector<std::unique_ptr<httplib::Server>> servers_;
  std::vector<std::unique_ptr<httpserver::ServerThread>> listeners_;
  std::unique_ptr<EpochTicker> ticker_;
  Endpoints endpoints_;
};

}  // namespace korvane::localpool
