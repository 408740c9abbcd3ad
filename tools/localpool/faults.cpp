#include "localpool/faults.hpp"

#include <algorithm>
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
constexpr const char* kCutShortJson = R"({"status":"ok","message":"cut sh)";
// Marks an answer for padding on its way from the route handler to the
// wire; never sent.
constexpr const char* kWidenHeader = "X-Localpool-Widen";

size_t IndexOf(Fault fault) { return static_cast<size_t>(fault); }

// Sends the status line and headers of an answer whose body never comes, so
// the client sees the connection close in the middle of the exchange.
void DropConnection(httplib::Response& response) {
  response.status = 200;
  response.set_content_provider(
      kAnnouncedBytes, "application/json",
      [](size_t, size_t, httplib::DataSink&) { return false; });
}

// Pads an answer marked by the pre-routing handler. By now the server has
// put the body's length into the headers, so that is set anew.
void WidenMarkedAnswer(httplib::Response& response) {
  if (!response.has_header(kWidenHeader)) return;
  response.headers.erase(kWidenHeader);
  response.body = WidenJsonObject(response.body);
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
  return "unknown";
}

base::Result<Fault> ParseFault(std::string_view name) {
  std::vector<std::string_view> names;
  for (Fault fault : kAllFaults) {
    if (FaultName(fault) == name) return fault;
    names.push_back(FaultName(fault));
  }
  return base::Fail(fmt::format("fault must be one of {}", fmt::join(names, ", ")));
}

bool TakesRequest(Fault fault) { return fault != Fault::Wide; }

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

httplib::Server::HandlerResponse FaultInjector::Apply(const PendingFault& pending,
                                                      const httplib::Request& request,
                                                      httplib::Response& response) {
  base::log::With("service", service_)
      .With("fault", FaultName(pending.fault))
      .With("path", request.path)
      .With("takes_request", TakesRequest(pending.fault))
      .Info("Fault injected");
  using Outcome = httplib::Server::HandlerResponse;
  switch (pending.fault) {
    case Fault::Stall:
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
      response.set_content(LongEpochRefusal(current_epoch_()), "application/json");
      return Outcome::Handled;
    case Fault::BigPage:
      response.status = 502;
      response.set_content(BigErrorPage(), "text/html");
      return Outcome::Handled;
    case Fault::Wide:
      response.set_header(kWidenHeader, "1");
      return Outcome::Unhandled;
  }
  return Outcome::Unhandled;
}

void FaultInjector::Install(httplib::Server& server) {
  server.set_pre_routing_handler(
      [this](const httplib::Request& request, httplib::Response& response) {
        auto fault = Take(request.path);
        if (!fault) return httplib::Server::HandlerResponse::Unhandled;
        return Apply(*fault, request, response);
      });
  server.set_post_routing_handler(
      [](const httplib::Request&, httplib::Response& response) { WidenMarkedAnswer(response); });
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
