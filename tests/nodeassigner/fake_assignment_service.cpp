#include "fake_assignment_service.hpp"

#include <stdexcept>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace korvane::testing {

ServiceReply Answer(int status, std::string body) {
  return {.status = status, .body = std::move(body)};
}

ServiceReply Assigned(const std::string& endpoint, const std::string& poolID,
                      const std::string& poolName) {
  nlohmann::json node = {{"endpoint", endpoint}};
  if (!poolID.empty()) node["pool_id"] = poolID;
  if (!poolName.empty()) node["pool_name"] = poolName;
  return {.status = 200, .body = nlohmann::json{{"status", "ok"}, {"node", node}}.dump()};
}

ServiceReply Refused(const std::string& error, const std::string& message) {
  return {.status = 403,
          .body = nlohmann::json{{"status", "error"}, {"error", error}, {"message", message}}
                      .dump()};
}

ServiceReply ServerError(const std::string& message) {
  return {.status = 500, .body = nlohmann::json{{"status", "error"}, {"message", message}}.dump()};
}

ServiceReply Hang(base::Duration delay) { return {.status = 200, .body = "{}", .delay = delay}; }

ServiceReply DropConnection() { return {.status = 200, .body = "", .drop_connection = true}; }

FakeAssignmentService::FakeAssignmentService(ServiceReply reply) : reply_(std::move(reply)) {
  Listen(std::make_unique<httplib::Server>(), "http");
}

FakeAssignmentService::FakeAssignmentService(ServiceReply reply, const std::string& certFile,
                                             const std::string& keyFile)
    : reply_(std::move(reply)) {
  Listen(std::make_unique<httplib::SSLServer>(certFile.c_str(), keyFile.c_str()), "https");
}

FakeAssignmentService::~FakeAssignmentService() { Shutdown(); }

void FakeAssignmentService::Listen(std::unique_ptr<httplib::Server> server,
                                   const std::string& scheme) {
  server_ = std::move(server);
  if (!server_->is_valid()) throw std::runtime_error("test server could not load its certificate");
  // One request per connection, so stopping never waits for an idle client.
  server_->set_keep_alive_max_count(1);
  server_->Post(".*", [this](const httplib::Request& request, httplib::Response& response) {
    Handle(request, response);
  });
  const int port = server_->bind_to_any_port("127.0.0.1");
  if (port <= 0) throw std::runtime_error("test server could not bind");
  listener_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::yield();
  base_url_ = fmt::format("{}://127.0.0.1:{}{}", scheme, port, kBasePath);
}

void FakeAssignmentService::Shutdown() {
  {
    std::lock_guard lock(mutex_);
    if (shutting_down_) return;
    shutting_down_ = true;
    released_.notify_all();
  }
  server_->stop();
  listener_.join();
}

std::string FakeAssignmentService::BaseURL() const { return base_url_; }

void FakeAssignmentService::SetReply(ServiceReply reply) {
  std::lock_guard lock(mutex_);
  reply_ = std::move(reply);
}

std::vector<RecordedRequest> FakeAssignmentService::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

size_t FakeAssignmentService::RequestCount() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

void FakeAssignmentService::ReleaseHeld() {
  std::lock_guard lock(mutex_);
  ++release_generation_;
  released_.notify_all();
}

void FakeAssignmentService::Handle(const httplib::Request& request, httplib::Response& response) {
  std::unique_lock lock(mutex_);
  const ServiceReply reply = reply_;
  requests_.push_back({.method = request.method,
                       .path = request.path,
                       .headers = request.headers,
                       .body = request.body,
                       .arrived = base::Clock::now(),
                       .replyStatus = reply.status});
  const uint64_t generation = release_generation_;
  released_.wait_for(lock, reply.delay, [&] {
    return shutting_down_ || release_generation_ != generation;
  });
  lock.unlock();

  response.status = reply.status;
  if (reply.drop_connection) {
    response.set_content_provider(
        1024, "application/json",
        [](size_t, size_t, httplib::DataSink&) { return false; });
    return;
  }
  response.set_content(reply.body, "application/json");
}

}  // namespace korvane::testing
