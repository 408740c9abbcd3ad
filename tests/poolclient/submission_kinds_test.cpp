// Whether the pool's answer to a submission is final, against a real HTTP
// server giving each kind of answer a pool or its front end may give.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>

#include "fake_pool.hpp"
#include "poolclient/config.hpp"
#include "poolclient/client.hpp"
#include "support/log_capture.hpp"
#include "support/test_server.hpp"

namespace korvane::poolclient {
namespace {

using namespace std::chrono_literals;
using base::Context;
using korvane::testing::TestServer;

using Reply = std::function<void(httplib::Response&)>;

Reply Answer(int status, std::string body, std::string retryAfter = "") {
  return [=](httplib::Response& res) {
    res.status = status;
    if (!retryAfter.empty()) res.set_header("Retry-After", retryAfter);
    res.set_content(body, "application/json");
  };
}

Config ConfigAt(const std::string& url) {
  Config config = DefaultConfig();
  config.BaseURL = url;
  config.WorkerPK = "pk1";
  config.WorkerName = "w1";
  config.MinerName = "m1";
  return config;
}

// Headers that announce a body, then the connection closes.
void Dropped(httplib::Response& res) {
  res.set_content_provider(1000, "application/json",
                           [](size_t, size_t, httplib::DataSink&) { return false; });
}

TEST(SubmissionKindsTest, DecodedAnswersBelow500AreFinalEverythingElseIsNot) {
  korvane::testing::LogCapture log;
  struct Case {
    const char* name;
    Reply reply;
    bool definite;
    bool accepted;
    std::optional<base::Duration> retryAfter;
  };
  const std::string html = "<html><body>Bad Gateway</body></html>";
  const Case cases[] = {
      {"accepted", Answer(200, R"({"error":"ok","share_accepted":true})"), true, true, {}},
      {"refused as a duplicate", Answer(200, R"({"error":"duplicate","message":"seen"})"), true, false, {}},
      {"stale epoch", Answer(200, R"({"error":"invalid_solution","message":"Solution epoch 1 does not match current epoch 2"})"), true, false, {}},
      {"not trainer", Answer(200, R"({"error":"not_trainer","message":"no"})"), true, false, {}},
      {"refusal in an error body", Answer(403, R"({"error":"not_registered","message":"who?"})"), true, false, {}},
      {"unreadable body under 200", Answer(200, R"({"error":"ok","share_acc)"), false, false, {}},
      {"unreadable body under 404", Answer(404, html), false, false, {}},
      {"502 page", Answer(502, html), false, false, {}},
      {"500 with a pool error", Answer(500, R"({"error":"internal","message":"db"})"), false, false, {}},
      {"503 asking for a wait", Answer(503, html, "7"), false, false, 7s},
      {"429 asking for a wait", Answer(429, R"({"error":"rate_limited","message":"slow down"})", "120"), false, false, 120s},
      {"408", Answer(408, R"({"error":"timeout","message":"too slow"})"), false, false, {}},
      {"dropped connection", Dropped, false, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server;
    server.Routes().Post(testing::kSubmit,
                         [&](const httplib::Request&, httplib::Response& res) { c.reply(res); });
    server.Start();
    const auto [result, error] = NewClient(ConfigAt(server.BaseURL()))->SubmitSolution(Context::Background(), {"3abc"});
    EXPECT_EQ(result.Definite, c.definite);
    EXPECT_EQ(result.Success, c.accepted);
    EXPECT_EQ(error.has_value(), !c.accepted);
    EXPECT_EQ(result.RetryAfter, c.retryAfter);
  }
}

TEST(SubmissionKindsTest, NoConnectionAndATimeOutAreNotFinal) {
  korvane::testing::LogCapture log;
  std::mutex mutex;
  std::condition_variable released;
  bool release = false;
  TestServer stalling;
  stalling.Routes().Post(testing::kSubmit, [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock lock(mutex);
    released.wait(lock, [&] { return release; });
    res.set_content("{}", "application/json");
  });
  stalling.Start();
  int closedPort = 0;
  {
    TestServer closed;
    closed.Start();
    closedPort = closed.Port();
  }

  Config config = ConfigAt("");
  config.Timeout = 200ms;
  for (const std::string& url : {stalling.BaseURL(), "http://127.0.0.1:" + std::to_string(closedPort)}) {
    SCOPED_TRACE(url);
    config.BaseURL = url;
    const auto [result, error] = NewClient(config)->SubmitSolution(Context::Background(), {"3abc"});
    EXPECT_FALSE(result.Definite);
    EXPECT_EQ(result.StatusCode, 0);
    EXPECT_TRUE(error.has_value());
  }
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  released.notify_all();
}

}  // namespace
}  // namespace korvane::poolclient
