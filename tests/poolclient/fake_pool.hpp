#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "poolclient/config.hpp"
#include "support/eventually.hpp"
#include "support/log_capture.hpp"
#include "support/test_server.hpp"

namespace korvane::poolclient::testing {

struct RecordedRequest {
  std::string method;
  std::string path;
  std::string body;
  std::string content_type;
  std::string user_agent;
  int remote_port = 0;
  std::chrono::steady_clock::time_point at;
};

// A pool API on 127.0.0.1 that records every request and answers each path
// with queued answers first, then with its standing answer (404 without one).
class FakePool {
 public:
  using Scheme = korvane::testing::TestServer::Scheme;

  explicit FakePool(Scheme scheme = Scheme::Http);
  ~FakePool();

  void Answer(const std::string& path, int status, std::string body);
  void AnswerOnce(const std::string& path, int status, std::string body);
  // While held, requests wait (at most 10 s) before they are answered.
  void Hold(bool hold);

  std::vector<RecordedRequest> Requests(const std::string& path) const;
  size_t Count(const std::string& path) const { return Requests(path).size(); }
  int MaxInFlight() const;

  std::string BaseURL() const { return server_.BaseURL(); }
  std::string CaFile() const { return server_.CaFile(); }

 private:
  struct Canned {
    int status;
    std::string body;
  };

  void Handle(const httplib::Request& req, httplib::Response& res);

  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool held_ = false;
  int in_flight_ = 0;
  int max_in_flight_ = 0;
  std::map<std::string, Canned> standing_;
  std::map<std::string, std::deque<Canned>> queued_;
  std::vector<RecordedRequest> requests_;
  // Last, so that it stops, with its handlers finished, before the state
  // they use goes away.
  korvane::testing::TestServer server_;
};

inline constexpr const char* kStart = "/api/mining/start";
inline constexpr const char* kEpoch = "/api/mining/epoch";
inline constexpr const char* kSubmit = "/api/mining/submit";

// A client configuration that talks to `pool` as worker w1 of miner m1.
Config ConfigFor(const FakePool& pool);

// How many requests to `path` of `pool` the pool client has sent, from its
// own records in `log` (debug level). Unlike the pool's count, which may
// still grow by a request the client sent and then gave up, this is final
// once the client's calls have returned.
size_t RequestsSent(const korvane::testing::LogCapture& log, const FakePool& pool,
                    const std::string& method, const std::string& path);

using korvane::testing::Eventually;

}  // namespace korvane::poolclient::testing
