/*
 * Runs a local server that stands in for the pool API in tests. Every GET or POST, on any path,
 * goes to Handle. Handle records the request, waits while the pool is held, and answers from the
 * path's one-shot queue before its standing answer. One mutex guards the answers, the record and
 * the in-flight counters, and the condition variable lets Hold wake the waiting handlers. Tests
 * read back the requests per path and the highest number answered at once.
 */
#include "fake_pool.hpp"

#include <algorithm>

namespace korvane::poolclient::testing {

FakePool::FakePool(Scheme scheme) : server_(scheme) {
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { Handle(req, res); };
  server_.Routes().Get(".*", handler);
  server_.Routes().Post(".*", handler);
  server_.Start();
}

// Held requests must end before the server can stop.
FakePool::~FakePool() { Hold(false); }

void FakePool::Answer(const std::string& path, int status, std::string body) {
  std::lock_guard lock(mutex_);
  standing_[path] = {status, std::move(body)};
}

void FakePool::AnswerOnce(const std::string& path, int status, std::string body) {
  std::lock_guard lock(mutex_);
  queued_[path].push_back({status, std::move(body)});
}

void FakePool::Hold(bool hold) {
  std::lock_guard lock(mutex_);
  held_ = hold;
  released_.notify_all();
}

std::vector<RecordedRequest> FakePool::Requests(const std::string& path) const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedRequest> matching;
  for (const auto& request : requests_) {
    if (request.path == path) matching.push_back(request);
  }
  return matching;
}

int FakePool::MaxInFlight() const {
  std::lock_guard lock(mutex_);
  return max_in_flight_;
}

void FakePool::Handle(const httplib::Request& req, httplib::Response& res) {
  std::unique_lock lock(mutex_);
  requests_.push_back({req.method, req.path, req.body, req.get_header_value("Content-Type"),
                       req.get_header_value("User-Agent"), req.remote_port,
                       std::chrono::steady_clock::now()});
  // The count rises before the wait, so requests held together all count toward the maximum: two
  // held at once raise it to 2.
  max_in_flight_ = std::max(max_in_flight_, ++in_flight_);
  // wait_for releases the mutex while waiting, so other handlers, Hold and the test's readers keep
  // running. After 10 s a request is answered even if the pool is still held.
  released_.wait_for(lock, std::chrono::seconds(10), [this] { return !held_; });
  --in_flight_;
  Canned answer{404, "no answer"};
  // operator[] creates an empty queue for an unseen path, which falls through to the standing
  // answer.
  if (auto& queue = queued_[req.path]; !queue.empty()) {
    answer = std::move(queue.front());
    queue.pop_front();
  } else if (auto it = standing_.find(req.path); it != standing_.end()) {
    answer = it->second;
  }
  res.status = answer.status;
  res.set_content(answer.body, "application/json");
}

size_t RequestsSent(const korvane::testing::LogCapture& log, const FakePool& pool,
                    const std::string& method, const std::string& path) {
  // Counts the client's own log lines for this method and full URL, so requests that reach the
  // pool late do not change the result.
  return log.WithMessage("Making " + method + " request to " + pool.BaseURL() + path).size();
}

Config ConfigFor(const FakePool& pool) {
  Config config = DefaultConfig();
  config.BaseURL = pool.BaseURL();
  config.WorkerPK = "pk1";
  config.WorkerName = "w1";
  config.MinerName = "m1";
  return config;
}

}  // namespace korvane::poolclient::testing
