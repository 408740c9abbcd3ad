#include "base/logger.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <regex>
#include <thread>

#include "base/log_record.hpp"
#include "support/log_capture.hpp"

namespace korvane::base {
namespace {

using namespace std::chrono_literals;

TEST(LogRecordTest, KeysSortedValuesTypedAndHtmlEscaped) {
  const std::vector<LogField> fields = {
      {"worker_id", 3},
      {"difficulty", 209174.94931642347},
      {"continuous_mining", true},
      {"execution_time", Duration(1500ms)},
      {"solution_type", "a<b>&c"},
      {"work_id", uint64_t{18446744073709551615u}},
  };
  const std::string line = EncodeLogRecord(LogLevel::Warning, "x & y", std::chrono::system_clock::now(),
                                           fields, Error("failed: <cause>"));
  ASSERT_TRUE(line.ends_with("}\n"));
  // A line feed anywhere but the end would split the record, so the first one found must be the
  // last byte.
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  // The message "x & y" and the error "<cause>" are escaped as well as field values, so no raw <
  // or & may appear anywhere in the line.
  EXPECT_EQ(line.find('<'), std::string::npos);
  EXPECT_EQ(line.find('&'), std::string::npos);
  EXPECT_NE(line.find(R"("solution_type":"a\u003cb\u003e\u0026c")"), std::string::npos);
  EXPECT_NE(line.find(R"("difficulty":209174.94931642347)"), std::string::npos);
  // A Duration is written as a whole count of nanoseconds, so 1500ms becomes 1500000000.
  EXPECT_NE(line.find(R"("execution_time":1500000000)"), std::string::npos);

  const auto record = nlohmann::json::parse(line);
  EXPECT_EQ(record["level"], "warning");
  EXPECT_EQ(record["msg"], "x & y");
  EXPECT_EQ(record["error"], "failed: <cause>");
  EXPECT_EQ(record["continuous_mining"], true);
  EXPECT_EQ(record["worker_id"], 3);
  // The largest uint64_t must come back exactly, so it cannot have passed through a double.
  EXPECT_EQ(record["work_id"].get<uint64_t>(), 18446744073709551615u);

  // The parsed object sorts keys itself, so check the order in the raw text.
  size_t previous = 0;
  for (const auto& key : {"continuous_mining", "difficulty", "error", "execution_time", "level", "msg",
                          "solution_type", "time", "work_id", "worker_id"}) {
    // Searching for the quoted key followed by its colon keeps the same word inside a value from
    // matching. Each key must also lie after the one before it.
    const size_t at = line.find("\"" + std::string(key) + "\":");
    ASSERT_NE(at, std::string::npos) << key;
    EXPECT_GT(at, previous) << key;
    previous = at;
  }
}

TEST(LogRecordTest, TimeIsLocalRfc3339WithWholeSeconds) {
  const auto line = EncodeLogRecord(LogLevel::Info, "m", std::chrono::system_clock::now(), {}, std::nullopt);
  const std::string time = nlohmann::json::parse(line)["time"];
  EXPECT_TRUE(std::regex_match(time, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))"))) << time;
}

TEST(LogRecordTest, FloatsInShortestPlainForm) {
  const std::pair<double, const char*> cases[] = {
      {0.0, "0"},        {1.0, "1"},         {0.5, "0.5"},        {65536.0, "65536"},
      {1e20, "100000000000000000000"},       {1e21, "1e+21"},     {1e-6, "0.000001"},
      {1e-7, "1e-7"},    {-2.5, "-2.5"},     {123456789.125, "123456789.125"},
  };
  // Integral values drop the fraction, and plain decimals are used from 1e-6 up to 1e20. Past
  // either end the exponent form appears, as 1e21 and 1e-7 show.
  for (const auto& [value, text] : cases) EXPECT_EQ(FormatJsonFloat(value), text) << value;
}

TEST(LoggerTest, LevelFiltersAndErrorField) {
  testing::LogCapture capture(LogLevel::Info);
  // Debug is below the Info level the capture was opened with, so only the Warning record is
  // written. WithError adds the error key alongside the With field.
  log::Debug("hidden");
  log::With("k", "v").WithError(Error("boom")).Warning("shown {}", 1);
  const auto records = capture.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["msg"], "shown 1");
  EXPECT_EQ(records[0]["error"], "boom");
  EXPECT_EQ(records[0]["k"], "v");
}

TEST(LoggerTest, ConcurrentRecordsStayWholeLines) {
  testing::LogCapture capture(LogLevel::Info);
  // 8 threads times 200 records gives 1600 lines. The 2000-byte payload makes each line long
  // enough that interleaved writes would break the JSON or the line count.
  const std::string payload(2000, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) log::With("thread", t).With("payload", payload).Info("record {}", i);
    });
  }
  for (auto& thread : threads) thread.join();
  const auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 1600u);
  for (const auto& line : lines) {
    EXPECT_TRUE(nlohmann::json::accept(line)) << line.substr(0, 80);
    EXPECT_EQ(line.find('\n'), line.size() - 1);
  }
}

TEST(LoggerDeathTest, FatalEndsWithStatusOne) {
  // EXPECT_EXIT runs the statement in a child process, so the exit ends only that child.
  EXPECT_EXIT(log::Fatal("Failed to initialize"), ::testing::ExitedWithCode(1), "");
}

TEST(LoggerDeathTest, FatalRecordAlsoGoesToStandardErrorOnce) {
  // Written elsewhere: copied to standard error. Each pattern spans the whole
  // output, one record and its line feed.
  EXPECT_EXIT(
      {
        testing::LogCapture capture;
        log::Fatal("Failed to load deployment settings: {}", "x");
      },
      ::testing::ExitedWithCode(1),
      R"(^\{"level":"fatal","msg":"Failed to load deployment settings: x","time":"[^"]+"\}.$)");
  // Written to standard error already: not twice.
  EXPECT_EXIT(
      {
        Logger::Instance().SetOutput(STDERR_FILENO);
        log::Fatal("Failed to initialize");
      },
      ::testing::ExitedWithCode(1),
      R"(^\{"level":"fatal","msg":"Failed to initialize","time":"[^"]+"\}.$)");
}

}  // namespace
}  // namespace korvane::base
