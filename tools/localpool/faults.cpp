/*
 * Injects faults into one service's HTTP server. A pre-routing handler first checks for a timed
 * outage, then takes the first queued fault that matches the request's path. It answers the
 * request itself with a broken reply, except for Wide, which lets routing go on. Wide marks the
 * answer with a private header, and the post-routing handler strips that header and pads the body.
 * One mutex guards the queue, the served counters, the outage and the release flag, and Summary
 * reads them under the same lock. Release wakes held stalls at once and ends any outage.
 */
#include "localpool/faults.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/logger.hpp"
#include "localpool/hostile_answers.hpp"

namespace korvane::localpool {
namespace {

// The body a dropped answer announces but never sends.
constexpr size_t kAnnouncedBytes = 1024;

constexpr const char* kProxyErrorPage =
    "<html><head><title>502 Bad Gateway</title></head><body>Bad Gateway</body></html>";
// The text stops inside a string value, so a parser fails at the end of input rather than on a bad
// token.
constexpr const char* kCutShortJson = R"({"status":"ok","message":"cut sh)";
// Marks an answer for padding on its way from the route handler to the
// wire; never sent.
constexpr const char* kWidenHeader = "X-Localpool-Widen";

// The fault name of requests an outage takes, in the log.
constexpr std::string_view kOutageName = "outage";

// These are the names ParseOutageKind accepts and Summary reports. They differ from FaultName's
// names: ServerError is "502" here but "server-error" elsewhere.
constexpr std::array kOutageKinds = {std::pair<std::string_view, Fault>{"502", Fault::ServerError},
                                     std::pair<std::string_view, Fault>{"drop", Fault::Drop}};

// Any kind not in the table falls back to its FaultName, since StartOutage does not check that the
// kind is one of the two.
std::string_view OutageKindName(Fault kind) {
  for (const auto& [name, fault] : kOutageKinds) {
    if (fault == kind) return name;
  }
  return FaultName(kind);
}

// This relies on the enumerators taking the values 0 to 6 in declaration order, which match the
// indexes of served_, sized by kAllFaults.size().
size_t IndexOf(Fault fault) { return static_cast<size_t>(fault); }

// Sends the status line and headers of an answer whose body never comes, so
// the client sees the connection close in the middle of the exchange.
void DropConnection(httplib::Response& response) {
  response.status = 200;
  // The provider fails on its first call, so httplib gives up after sending headers that promise
  // 1024 bytes.
  response.set_content_provider(
      kAnnouncedBytes, "application/json",
      [](size_t, size_t, httplib::DataSink&) { return false; });
}

// Pads an answer marked by the pre-routing handler. By now the server has
// put the body's length into the headers, so that is set anew.
void WidenMarkedAnswer(httplib::Response& response) {
  // Only answers that Apply marked for Wide are touched, and the marker is removed so it never
  // reaches the client.
  if (!response.has_header(kWidenHeader)) return;
  response.headers.erase(kWidenHeader);
  response.body = WidenJsonObject(response.body);
  // The old length is erased first because set_header adds a header, and the stale Content-Length
  // would otherwise stay beside the new one.
  response.headers.erase("Content-Length");
  response.set_header("Content-Length", std::to_string(response.body.size()));
}

}  // namespace

std::string_view FaultName(Fault fault) {
  switch (fault) {
    case Fault::Drop: return "drop";
    case Fault::ServerError: return "server-error";
    case Fault::Stall: return "stall";
    case Fault::Malformed: return "malformed";
    case Fault::LongRefusal: return "long-refusal";
    case Fault::Wide: return "wide";
    case Fault::BigPage: return "big-page";
  }
  // This is reached only for a value outside the enumerators, since the switch covers all seven.
  return "unknown";
}

base::Result<Fault> ParseFault(std::string_view name) {
  std::vector<std::string_view> names;
  // Every name is collected during the search, so the error lists all seven, e.g. "fault must be
  // one of drop, server-error, stall, ...".
  for (Fault fault : kAllFaults) {
    if (FaultName(fault) == name) return fault;
    names.push_back(FaultName(fault));
  }
  return base::Fail(fmt::format("fault must be one of {}", fmt::join(names, ", ")));
}

bool TakesRequest(Fault fault) { return fault != Fault::Wide; }

base::Result<Fault> ParseOutageKind(std::string_view name) {
  for (const auto& [kind_name, fault] : kOutageKinds) {
    if (kind_name == name) return fault;
  }
  return base::Fail("kind must be 502 or drop");
}

void FaultInjector::Add(PendingFault fault, int64_t count) {
  std::lock_guard lock(mutex_);
  // Entries are never merged, so adding the same fault twice queues two entries that are served
  // one after the other.
  pending_.push_back({fault, count});
}

void FaultInjector::StartOutage(Fault kind, std::chrono::milliseconds length) {
  std::lock_guard lock(mutex_);
  outage_kind_ = kind;
  // This replaces any earlier outage. A length of zero or less leaves none in force, because now
  // is then not before the end.
  outage_end_ = Clock::now() + length;
}

bool FaultInjector::OutageInForce(Clock::time_point now) const {
  // outage_end_ starts at the clock's epoch, so no outage is in force before the first
  // StartOutage.
  return !released_ && now < outage_end_;
}

std::optional<PendingFault> FaultInjector::TakeByOutage() {
  std::lock_guard lock(mutex_);
  if (!OutageInForce(Clock::now())) return std::nullopt;
  // Outage hits are counted apart from served_, so they do not show up under the fault's own name.
  ++outage_served_;
  return PendingFault{.fault = outage_kind_, .delay = {}, .path = {}};
}

std::optional<PendingFault> FaultInjector::Take(const std::string& path) {
  std::lock_guard lock(mutex_);
  // The first entry in queue order whose path is empty or equal to the request's path is chosen.
  // With [path "/a" ×1, any ×1] queued, a request to "/b" takes the second entry, and "/a"'s entry
  // stays.
  auto queued = std::find_if(pending_.begin(), pending_.end(), [&path](const Queued& entry) {
    return entry.fault.path.empty() || entry.fault.path == path;
  });
  if (queued == pending_.end()) return std::nullopt;
  const PendingFault fault = queued->fault;
  // Each take lowers the count, and at zero the entry leaves the queue, so a count of 2 serves two
  // requests.
  if (--queued->remaining <= 0) pending_.erase(queued);
  ++served_[IndexOf(fault.fault)];
  return fault;
}

void FaultInjector::Hold(std::chrono::milliseconds delay) {
  std::unique_lock lock(mutex_);
  // The wait gives up the mutex, so other requests are served meanwhile. The predicate makes a
  // released injector return at once and ignores spurious wakeups.
  released_cv_.wait_for(lock, delay, [this] { return released_; });
}

void FaultInjector::Release() {
  {
    std::lock_guard lock(mutex_);
    // The flag is set under the lock so that a waiter cannot check it and then miss the
    // notification. The notification is sent after the lock is dropped.
    released_ = true;
  }
  released_cv_.notify_all();
}

httplib::Server::HandlerResponse FaultInjector::Apply(std::string_view name,
                                                      const PendingFault& pending,
                                                      const httplib::Request& request,
                                                      httplib::Response& response) {
  base::log::With("service", service_)
      .With("fault", name)
      .With("path", request.path)
      .With("takes_request", TakesRequest(pending.fault))
      .Info("Fault injected");
  using Outcome = httplib::Server::HandlerResponse;
  switch (pending.fault) {
    case Fault::Stall:
      // Stall holds the request thread for the delay or until Release, then drops the connection
      // just as Drop does.
      Hold(pending.delay);
      DropConnection(response);
      return Outcome::Handled;
    case Fault::Drop: DropConnection(response); return Outcome::Handled;
    case Fault::ServerError:
      response.status = 502;
      response.set_content(kProxyErrorPage, "text/html");
      return Outcome::Handled;
    case Fault::Malformed:
      response.status = 200;
      response.set_content(kCutShortJson, "application/json");
      return Outcome::Handled;
    case Fault::LongRefusal:
      response.status = 200;
      // current_epoch_ is called here, on the request's thread, for each long refusal.
      response.set_content(LongEpochRefusal(current_epoch_()), "application/json");
      return Outcome::Handled;
    case Fault::BigPage:
      response.status = 502;
      response.set_content(BigErrorPage(), "text/html");
      return Outcome::Handled;
    case Fault::Wide:
      // Unhandled lets the route handler answer. The header marks that answer for
      // WidenMarkedAnswer in the post-routing handler.
      response.set_header(kWidenHeader, "1");
      return Outcome::Unhandled;
  }
  return Outcome::Unhandled;
}

void FaultInjector::Install(httplib::Server& server) {
  server.set_pre_routing_handler(
      [this](const httplib::Request& request, httplib::Response& response) {
        // An outage takes precedence, and while it is in force the queued faults are not consumed.
        if (auto outage = TakeByOutage()) return Apply(kOutageName, *outage, request, response);
        auto fault = Take(request.path);
        if (!fault) return httplib::Server::HandlerResponse::Unhandled;
        return Apply(FaultName(fault->fault), *fault, request, response);
      });
  server.set_post_routing_handler(
      [](const httplib::Request&, httplib::Response& response) { WidenMarkedAnswer(response); });
}

nlohmann::json FaultInjector::Summary() const {
  std::lock_guard lock(mutex_);
  int64_t pending = 0;
  // pending counts the requests still to be hit, not the entries: entries with counts 3 and 1 give
  // 4.
  for (const Queued& queued : pending_) pending += queued.remaining;
  nlohmann::json served = nlohmann::json::object();
  for (Fault fault : kAllFaults) served[std::string(FaultName(fault))] = served_[IndexOf(fault)];
  const auto now = Clock::now();
  const bool in_force = OutageInForce(now);
  const int64_t ms_left =
      in_force ? std::chrono::ceil<std::chrono::milliseconds>(outage_end_ - now).count() : 0;
  nlohmann::json outage = {
      {"in_force", in_force}, {"ms_left", ms_left}, {"served", outage_served_}};
  if (in_force) outage["kind"] = OutageKindName(outage_kind_);
  return {{"pending", pending}, {"served", served}, {"outage", outage}};
}

}  // namespace korvane::localpool
