#pragma once

#include <httplib.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace korvane::localpool {

// What a service does to a request instead of serving it. A fault takes the
// request before its handler runs, so the service never acts on a request
// it failed: a submission hit by a fault is never judged. Wide alone lets
// the service act and answer, and then pads the answer.
enum class Fault {
  Drop,         // headers announcing a body, then the connection closes
  ServerError,  // 502 with an HTML page, as from a proxy in front of the service
  Stall,        // holds the request for the fault's delay, then drops it
  Malformed,    // 200 with a JSON document cut short
  LongRefusal,  // 200 with a stale-epoch refusal whose epoch has 300,000 digits
  Wide,         // the service's own answer with 300,000 extra members
  BigPage,      // 502 with an HTML page of 1 MiB
};

inline constexpr std::array kAllFaults = {Fault::Drop,        Fault::ServerError, Fault::Stall,
                                          Fault::Malformed,   Fault::LongRefusal, Fault::Wide,
                                          Fault::BigPage};

std::string_view FaultName(Fault fault);
base::Result<Fault> ParseFault(std::string_view name);

// False for a fault that lets the service handle the request.
bool TakesRequest(Fault fault);

// What an outage does to every request: "502" is Fault::ServerError, "drop"
// is Fault::Drop.
base::Result<Fault> ParseOutageKind(std::string_view name);

struct PendingFault {
  Fault fault = Fault::Drop;
  std::chrono::milliseconds delay{0};  // only for Stall
  std::string path;                    // only requests to this path; empty: any
};

// Faults queued for the next requests to one service, served in order.
// Safe for concurrent use.
class FaultInjector {
 public:
  // `current_epoch` gives the epoch that a long refusal names as current;
  // it is called only while requests are served.
  FaultInjector(std::string service, std::function<int64_t()> current_epoch)
      : service_(std::move(service)), current_epoch_(std::move(current_epoch)) {}

  // Queues `count` faults of one kind for the next requests.
  void Add(PendingFault fault, int64_t count);

  // For `length` from now, every request gets `kind` (one ParseOutageKind
  // gives) and the queued faults wait; a later call replaces the kind and
  // the end.
  void StartOutage(Fault kind, std::chrono::milliseconds length);

  // Installs the injector in front of and behind every route of `server`;
  // the injector must outlive the server.
  void Install(httplib::Server& server);

  // Ends every stall and the outage at once and lets none start; called
  // before the servers stop so that shutdown does not wait for held
  // requests.
  void Release();

  // Pending and served faults by name, and the outage.
  nlohmann::json Summary() const;

 private:
  using Clock = std::chrono::steady_clock;

  // The outage's fault for a request while one is in force.
  std::optional<PendingFault> TakeByOutage();
  bool OutageInForce(Clock::time_point now) const;  // with the mutex held
  // The first queued fault for a request to `path`, if any.
  std::optional<PendingFault> Take(const std::string& path);
  // Waits for `delay` or Release, whichever comes first.
  void Hold(std::chrono::milliseconds delay);
  // Answers the request with the fault, logged under `name`; Unhandled when
  // the service is to answer it first (Wide).
  httplib::Server::HandlerResponse Apply(std::string_view name, const PendingFault& pending,
                                         const httplib::Request& request,
                                         httplib::Response& response);

  struct Queued {
    PendingFault fault;
    int64_t remaining = 0;
  };

  const std::string service_;
  const std::function<int64_t()> current_epoch_;
  mutable std::mutex mutex_;
  std::condition_variable released_cv_;
  bool released_ = false;
  std::deque<Queued> pending_;
  std::array<int64_t, kAllFaults.size()> served_{};
  Fault outage_kind_ = Fault::ServerError;
  Clock::time_point outage_end_{};
  int64_t outage_served_ = 0;
};

}  // namespace korvane::localpool
