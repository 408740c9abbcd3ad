/*
 * Serves scripted replies to POST requests on a local test server, so assigner tests can stage
 * successes, refusals, server errors, hangs and dropped bodies. The free functions build a
 * ServiceReply. The constructor routes every POST path to Handle. Under the mutex, Handle takes
 * the next queued reply, or the standing one if none is queued, records the request with that
 * reply's status, and then waits out the reply's delay. ReleaseHeld bumps a generation counter,
 * which wakes every request held at that moment. Shutdown sets a flag that wakes all held requests
 * before the server is destroyed.
 */
#include "fake_assignment_service.hpp"

#include <iterator>

#include <nlohmann/json.hpp>

namespace korvane::testing {

ServiceReply Answer(int status, std::string body) {
  return {.status = status, .body = std::move(body)};
}

ServiceReply Assigned(const std::string& endpoint, const std::string& poolID,
                      const std::string& poolName) {
  nlohmann::json node = {{"endpoint", endpoint}};
  // An empty poolID or poolName leaves its key out entirely, so Assigned(kNodeA) yields a node
  // object that holds only "endpoint".
  if (!poolID.empty()) node["pool_id"] = poolID;
  if (!poolName.empty()) node["pool_name"] = poolName;
  return Answer(200, nlohmann::json{{"status", "ok"}, {"node", node}}.dump());
}

ServiceReply Refused(const std::string& error, const std::string& message) {
  return Answer(403,
                nlohmann::json{{"status", "error"}, {"error", error}, {"message", message}}.dump());
}

ServiceReply ServerError(const std::string& message) {
  return Answer(500, nlohmann::json{{"status", "error"}, {"message", message}}.dump());
}

// The "{}" body only matters if the client waits out the whole delay; a client that times out
// first never reads it.
ServiceReply Hang(base::Duration delay) { return {.status = 200, .body = "{}", .delay = delay}; }

// The empty body is never sent, because Handle returns before set_content when drop_connection is
// set.
ServiceReply DropConnection() { return {.status = 200, .body = "", .drop_connection = true}; }

FakeAssignmentService::FakeAssignmentService(ServiceReply reply, TestServer::Scheme scheme)
    : server_(std::make_unique<TestServer>(scheme)), reply_(std::move(reply)) {
  // One request per connection, so stopping never waits for an idle client.
  server_->Routes().set_keep_alive_max_count(1);
  // ".*" matches every path, so the client's "/assign" suffix, or any other suffix, reaches
  // Handle.
  server_->Routes().Post(".*", [this](const httplib::Request& request,
                                      httplib::Response& response) { Handle(request, response); });
  server_->Start();
  // Set once here: BaseURL keeps returning it after Shutdown, which lets a test aim a client at an
  // address where no one listens.
  base_url_ = server_->BaseURL() + kBasePath;
}

FakeAssignmentService::~FakeAssignmentService() { Shutdown(); }

void FakeAssignmentService::Shutdown() {
  {
    std::lock_guard lock(mutex_);
    // The flag is set and the waiters notified under the mutex before the server goes, so every
    // Handle blocked in wait_for sees its predicate true and returns.
    shutting_down_ = true;
    released_.notify_all();
  }
  server_.reset();
}

void FakeAssignmentService::SetReply(ServiceReply reply) { SetReplies({}, std::move(reply)); }

void FakeAssignmentService::SetReplies(std::vector<ServiceReply> first, ServiceReply then) {
  std::lock_guard lock(mutex_);
  // Replaces any queued replies not yet used rather than appending to them.
  first_replies_.assign(std::make_move_iterator(first.begin()),
                        std::make_move_iterator(first.end()));
  reply_ = std::move(then);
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
  // SetReplies({A}, B) gives A to the next request and B to every later one; the queued reply is
  // consumed here.
  ServiceReply reply = reply_;
  if (!first_replies_.empty()) {
    reply = std::move(first_replies_.front());
    first_replies_.pop_front();
  }
  // Recorded before the wait, so RequestCount sees a request as soon as it arrives even while its
  // answer is held.
  requests_.push_back({.method = request.method,
                       .path = request.path,
                       .headers = request.headers,
                       .body = request.body,
                       .arrived = base::Clock::now(),
                       .replyStatus = reply.status});
  // Only a ReleaseHeld after this snapshot frees the request: if generation 3 is captured here, a
  // release that makes it 4 ends the wait, but one that happened earlier does not.
  const uint64_t generation = release_generation_;
  released_.wait_for(lock, reply.delay, [&] {
    return shutting_down_ || release_generation_ != generation;
  });
  // Unlocked before the response is written, so other requests and the test's calls are not
  // blocked.
  lock.unlock();

  response.status = reply.status;
  if (reply.drop_connection) {
    // The provider declares 1024 bytes and then returns false, so headers go out and the body is
    // cut off.
    response.set_content_provider(
        1024, "application/json", [](size_t, size_t, httplib::DataSink&) { return false; });
    return;
  }
  response.set_content(reply.body, "application/json");
}

}  // namespace korvane::testing
