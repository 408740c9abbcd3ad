#pragma once

#include <httplib.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace korvane::localpool {

// What a service does to a request instead of serving it. A fault takes the
// request before its handler runs, so the service never acts on a request
// it failed: a submission hit by a fault is never judged.
enum class Fault {
  Drop,         // headers announcing a body, then the connection closes
  ServerError,  // 502 with an HTML page, as from a proxy in front of the service
  Stall,        // holds the request for the fault's delay, then drops it
  Malformed,    // 200 with a JSON document cut short
};

inline constexpr std::array kAllFaults = {Fault::Drop, Fault::ServerError, Fault::Stall,
                                          Fault::Malformed};

std::string_view FaultName(Fault fault);
base::Result<Fault> ParseFault(std::string_view name);

struct PendingFault {
  Fault fault = Fault::Drop;
  std::chrono::milliseconds delay{0};  // only for Stall
  std::string path;                    // only requests to this path; empty: any
};

// Faults queued for the next requests to one service, served in order.
// Safe for concurrent use.
class FaultInjector {
 public:
  explicit FaultInjector(std::string service) : service_(std::move(service)) {}

  // Queues `count` faults of one kind for the next requests.
  void Add(PendingFault fault, int64_t count);

  // Installs the injector in front of every route of `server`; the injector
  // must outlive the server.
  void Install(httplib::Server& server);

  // Ends every stall at once and lets none start; called before the
  // servers stop so that shutdown does not wait for held requests.
  void Release();

  // Pending and served faults by name.
  nlohmann::json Summary() const;

 private:
  // The first queued fault for a request to `path`, if any.
  std::optional<PendingFault> Take(const std::string& path);
  // Waits for `delay` or Release, whichever comes first.
  void Hold(std::chrono::milliseconds delay);
  void Apply(const PendingFault& pending, const httplib::Request& request,
             httplib::Response& response);

  struct Queued {
    PendingFault fault;
    int64_t remaining = 0;
  };

  const std::string service_;
  mutable std::mutex mutex_;
  std::condition_variable released_cv_;
  bool released_ = false;
  std::deque<Queued> pending_;
  std::array<int64_t, kAllFaults.size()> served_{};
};

}  // namespace korvane::localpool
