#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <httplib.h>

#include "base/duration.hpp"
#include "support/test_server.hpp"

namespace korvane::testing {

// What the fake service does with the next requests.
struct ServiceReply {
  int status = 200;
  std::string body;
  // The answer is held back this long, until ReleaseHeld, or until the
  // service goes away.
  base::Duration delay{};
  // Headers go out, then the connection is dropped in the middle of the body.
  bool drop_connection = false;
};

ServiceReply Answer(int status, std::string body);
ServiceReply Assigned(const std::string& endpoint, const std::string& poolID = "",
                      const std::string& poolName = "");
ServiceReply Refused(const std::string& error, const std::string& message);
ServiceReply ServerError(const std::string& message);
ServiceReply Hang(base::Duration delay);
ServiceReply DropConnection();

struct RecordedRequest {
  std::string method;
  std::string path;
  httplib::Headers headers;
  std::string body;
  base::Clock::time_point arrived;
  // The status of the reply it was given.
  int replyStatus = 0;
};

// The node-assignment service on 127.0.0.1, answering every POST with the
// reply set last (after any queued for the next requests) and recording what
// it received.
class FakeAssignmentService {
 public:
  static constexpr const char* kBasePath = "/functions/v1/korvane-pool";

  explicit FakeAssignmentService(ServiceReply reply,
                                 TestServer::Scheme scheme = TestServer::Scheme::Http);
  ~FakeAssignmentService();
  FakeAssignmentService(const FakeAssignmentService&) = delete;
  FakeAssignmentService& operator=(const FakeAssignmentService&) = delete;

  // The service's base URL, to which the client appends "/assign".
  std::string BaseURL() const { return base_url_; }
  // The authority that signed the service's certificate (HTTPS only).
  std::string CaFile() const { return server_->CaFile(); }
  void SetReply(ServiceReply reply);
  // The next requests get `first`, in order, and every later one `then`.
  void SetReplies(std::vector<ServiceReply> first, ServiceReply then);
  std::vector<RecordedRequest> Requests() const;
  size_t RequestCount() const;
  // Sends the answers held back so far at once.
  void ReleaseHeld();
  // Stops listening: later requests find no one at the address.
  void Shutdown();

 private:
  void Handle(const httplib::Request& request, httplib::Response& response);

  std::unique_ptr<TestServer> server_;
  std::string base_url_;

  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool shutting_down_ = false;
  uint64_t release_generation_ = 0;
  std::deque<ServiceReply> first_replies_;
  ServiceReply reply_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace korvane::testing
