#include "localpool/faults.hpp"

#include <algorithm>

#include "base/logger.hpp"

namespace korvane::localpool {
namespace {

// The body a dropped answer announces but never sends.
constexpr size_t kAnnouncedBytes = 1024;

constexpr const char* kProxyErrorPage =
    "<html><head><title>502 Bad Gateway</title></head><body>Bad Gateway</body></html>";
constexpr const char* kCutShortJson = R"({"status":"ok","message":"cut sh)";

size_t IndexOf(Fault fault) { return static_cast<size_t>(fault); }

// Sends the status line and headers of an answer whose body never comes, so
// the client sees the connection close in the middle of the exchange.
void DropConnection(httplib::Response& response) {
  response.status = 200;
  response.set_content_provider(
      kAnnouncedBytes, "application/json",
      [](size_t, size_t, httplib::DataSink&) { return false; });
}

}  // namespace

std::string_view FaultName(Fault fault) {
  switch (fault) {
    case Fault::Drop: return "drop";
    case Fault::ServerError: return "server-error";
    case Fault::Stall: return "stall";
    case Fault::Malformed: return "malformed";
  }
  return "unknown";
}

base::Result<Fault> ParseFault(std::string_view name) {
  for (Fault fault : kAllFaults) {
    if (FaultName(fault) == name) return fault;
  }
  return base::Fail("fault must be one of drop, server-error, stall, malformed");
}

void FaultInjector::Add(PendingFault fault, int64_t count) {
  std::lock_guard lock(mutex_);
  pending_.push_back({fault, count});
}

std::optional<PendingFault> FaultInjector::Take(const std::string& path) {
  std::lock_guard lock(mutex_);
  auto queued = std::find_if(pending_.begin(), pending_.end(), [&path](const Queued& entry) {
    return entry.fault.path.empty() || entry.fault.path == path;
  });
  if (queued == pending_.end()) return std::nullopt;
  const PendingFault fault = queued->fault;
  if (--queued->remaining <= 0) pending_.erase(queued);
  ++served_[IndexOf(fault.fault)];
  return fault;
}

void FaultInjector::Hold(std::chrono::milliseconds delay) {
  std::unique_lock lock(mutex_);
  released_cv_.wait_for(lock, delay, [this] { return released_; });
}

void FaultInjector::Release() {
  {
    std::lock_guard lock(mutex_);
    released_ = true;
  }
  released_cv_.notify_all();
}

void FaultInjector::Apply(const PendingFault& pending, const httplib::Request& request,
                          httplib::Response& response) {
  base::log::With("service", service_)
      .With("fault", FaultName(pending.fault))
      .With("path", request.path)
      .Info("Fault injected");
  switch (pending.fault) {
    case Fault::Stall:
      Hold(pending.delay);
      DropConnection(response);
      return;
    case Fault::Drop: return DropConnection(response);
    case Fault::ServerError:
      response.status = 502;
      response.set_content(kProxyErrorPage, "text/html");
      return;
    case Fault::Malformed:
      response.status = 200;
      response.set_content(kCutShortJson, "application/json");
      return;
  }
}

void FaultInjector::Install(httplib::Server& server) {
  server.set_pre_routing_handler(
      [this](const httplib::Request& request, httplib::Response& response) {
        auto fault = Take(request.path);
        if (!fault) return httplib::Server::HandlerResponse::Unhandled;
        Apply(*fault, request, response);
        return httplib::Server::HandlerResponse::Handled;
      });
}

nlohmann::json FaultInjector::Summary() const {
  std::lock_guard lock(mutex_);
  int64_t pending = 0;
  for (const Queued& queued : pending_) pending += queued.remaining;
  nlohmann::json served = nlohmann::json::object();
  for (Fault fault : kAllFaults) served[std::string(FaultName(fault))] = served_[IndexOf(fault)];
  return {{"pending", pending}, {"served", served}};
}

}  // namespace korvane::localpool
