/*
 * Runs the built miner program as a child process and checks its exit status, standard output,
 * standard error and log file for help and version switches, command line errors, refused
 * configuration or settings, and failed starts. The fixture points the miner folder, log folder
 * and home at a temporary folder that is new for each test. It also sets each other setting
 * variable the tests use to an empty string, unless the test gives its own value. Output is parsed
 * as one JSON record per line by JsonLines, so tests assert on fields such as level, msg and
 * error. Most tests first write miner/deployment.json, and they then look for the fatal record in
 * the log file or on the standard streams.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <sstream>

#include "app/help.hpp"
#include "support/program_run.hpp"
#include "support/temp_dir.hpp"

namespace korvane::app {
namespace {

// Runs the miner with its settings in a temporary folder; logging goes to
// standard output unless a test names a log folder.
class MinerProgramTest : public ::testing::Test {
 protected:
  // try_emplace keeps any value the caller passed, so these are only defaults; a test that names
  // its own LOG_PATH keeps it.
  base::ChildExit Run(const std::vector<std::string>& args, std::map<std::string, std::string> env = {}) {
    env.try_emplace("MINERFOLDER", (dir_ / "miner").string());
    env.try_emplace("LOG_PATH", (dir_ / "logs").string());
    env.try_emplace("HOME", dir_.Path().string());
    // Each of these is blanked unless the test set it, so OPTIMIZE_FOR "arm" from a test survives
    // while THREADS stays empty.
    for (const char* name : {"NODE_URL", "POOL_ID", "POOL_NAME", "EXTERNAL_SOLVER_PATH", "WORKER_NAME",
                             "MINER_NAME", "THREADS", "OPTIMIZE_FOR", "GPU_IDS", "DEBUG"}) {
      env.try_emplace(name, "");
    }
    return testing::RunProgram(MINER_BINARY, args, testing::EnvironmentWith(env));
  }

  // Each line must be a whole JSON value or parse throws and the test fails; a final line feed
  // adds no empty record, and empty text gives no records.
  static std::vector<nlohmann::json> JsonLines(const std::string& text) {
    std::vector<nlohmann::json> records;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) records.push_back(nlohmann::json::parse(line));
    return records;
  }

  // Built anew for each test, so files written by one test are never seen by another.
  testing::TempDir dir_;
};

TEST_F(MinerProgramTest, HelpSwitchOnFirstArgumentOnly) {
  // The trailing --bogus and the invalid OPTIMIZE_FOR both show that these first-argument forms
  // answer before flag parsing and before the configuration is checked.
  for (const char* first : {"-h", "--help", "help"}) {
    auto exit = Run({first, "--bogus"}, {{"OPTIMIZE_FOR", "arm"}});
    EXPECT_EQ(exit.exit_code, 0) << first;
    EXPECT_EQ(exit.output, HelpText()) << first;
    EXPECT_EQ(exit.errors, "") << first;
  }
  const std::string help = HelpText();
  // Pins the help text at 48 lines, so adding or removing an option line changes this count.
  EXPECT_EQ(std::count(help.begin(), help.end(), '\n'), 48);
}

// The version comes before the configuration is checked, logging is set
// up or anything is written.
TEST_F(MinerProgramTest, VersionOptionPrintsTheVersionAndNothingElse) {
  // The third form shows the version flag is honoured after another flag, not only as the first
  // argument.
  const std::vector<std::string> asks[] = {{"--version"}, {"-version"}, {"--worker", "w", "--version"}};
  for (const auto& args : asks) {
    auto exit = Run(args, {{"OPTIMIZE_FOR", "arm"}});
    EXPECT_EQ(exit.exit_code, 0) << args[0];
    EXPECT_EQ(exit.output, "miner " KORVANE_PROJECT_VERSION "\n") << args[0];
    EXPECT_EQ(exit.errors, "") << args[0];
  }
  // Neither folder exists afterwards, so the version path created no log folder and no settings
  // folder.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "logs"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "miner"));
  EXPECT_NE(HelpText().find("\n  --version                   Show the version and exit\n"),
            std::string::npos);
}

// Unlike the first-argument forms, a later --help goes through flag parsing: the usage listing
// goes to standard error, standard output stays empty, and the status is still 0.
TEST_F(MinerProgramTest, HelpOptionLaterPrintsUsageListing) {
  auto exit = Run({"--worker", "w", "--help"});
  EXPECT_EQ(exit.exit_code, 0);
  EXPECT_EQ(exit.output, "");
  EXPECT_TRUE(exit.errors.starts_with("Usage of miner:\n  -debug\n    \tEnable debug logging\n")) << exit.errors;
}

TEST_F(MinerProgramTest, CommandLineErrorsExitTwo) {
  // Each case exits with status 2 and prints its message, then the usage listing, on standard
  // error.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--bogus"}, "flag provided but not defined: -bogus"},
      {{"--worker"}, "flag needs an argument: -worker"},
      {{"--debug=maybe"}, "invalid boolean value \"maybe\" for -debug: parse error"},
      {{"---x"}, "bad flag syntax: ---x"},
  };
  for (const auto& [args, message] : cases) {
    auto exit = Run(args);
    EXPECT_EQ(exit.exit_code, 2) << message;
    EXPECT_TRUE(exit.errors.starts_with(message + "\nUsage of miner:\n")) << exit.errors;
  }
}

TEST_F(MinerProgramTest, InvalidConfigurationIsOneFatalJsonRecordOnStandardOutput) {
  // The record arrives on standard output even though LOG_PATH names a usable folder, so
  // configuration checking happens before any log file is opened.
  auto exit = Run({}, {{"OPTIMIZE_FOR", "arm"}});
  EXPECT_EQ(exit.exit_code, 1);
  const auto records = JsonLines(exit.output);
  ASSERT_EQ(records.size(), 1u) << exit.output;
  EXPECT_EQ(records[0]["level"], "fatal");
  EXPECT_EQ(records[0]["msg"],
            "Failed to load configuration: config validation error: OPTIMIZE_FOR: must be one of: x86, "
            "cuda, avx2, avx512");
}

TEST_F(MinerProgramTest, UnusableLogFolderFallsBackToStandardOutput) {
  // A regular file named blocker makes blocker/logs impossible to create, which forces the
  // fallback.
  dir_.WriteFile("blocker", "x");
  const std::string secret(128, 'S');
  // The secret here is 127 S characters, one fewer than the 128 used by the other tests.
  dir_.WriteFile("miner/deployment.json", R"({"layer1_secret": ")" + secret.substr(1) + R"("})");
  auto exit = Run({}, {{"LOG_PATH", (dir_ / "blocker/logs").string()}});
  const auto errors = JsonLines(exit.errors);
  // Exactly two records on standard error: the folder warning and the copy of the fatal record.
  ASSERT_EQ(errors.size(), 2u) << exit.errors;
  EXPECT_EQ(errors[0]["level"], "warning");
  EXPECT_TRUE(errors[0]["msg"].get<std::string>().starts_with(
      "Failed to create log directory " + (dir_ / "blocker/logs").string() + ": "));
  // The later fatal record about the settings comes on standard output, and
  // as every fatal record, on standard error too.
  EXPECT_EQ(exit.exit_code, 1);
  const auto records = JsonLines(exit.output);
  ASSERT_FALSE(records.empty());
  EXPECT_TRUE(records.back()["msg"].get<std::string>().starts_with("Failed to load deployment settings: "));
  // The standard error copy must be identical to the last standard output record, not merely
  // similar.
  EXPECT_EQ(errors[1], records.back());
  // The secret value must not be echoed into the output, even though the settings holding it were
  // refused.
  EXPECT_EQ(exit.output.find(secret.substr(1)), std::string::npos);
}

TEST_F(MinerProgramTest, MissingOrShortSecretsFailTheStartNamingTheSettingOnly) {
  const std::string secret(128, 'S');
  const std::string label = "label-1234567";
  struct Case {
    std::string settings;
    std::string cause;
  };
  // Each case leaves out one of the three settings, and the expected error names only that
  // setting; the last case shows layer1_secret is checked before the pool key is derived.
  const Case cases[] = {
      {R"({"layer1_secret":")" + secret + R"(","pool_nonce_label":")" + label + R"("})",
       "failed to derive pool key: pool_shared_secret is not set"},
      {R"({"layer1_secret":")" + secret + R"(","pool_shared_secret":")" + secret + R"("})",
       "failed to derive pool key: pool_nonce_label is not set"},
      {R"({"pool_shared_secret":")" + secret + R"(","pool_nonce_label":")" + label + R"("})",
       "layer1_secret is not set"},
  };
  for (const auto& c : cases) {
    // Overwritten each time, so every case sees only its own settings; the log file is appended
    // across cases, so only the last record is checked.
    dir_.WriteFile("miner/deployment.json", c.settings);
    auto exit = Run({}, {{"DEBUG", "true"},
                         {"EXTERNAL_SOLVER_PATH", "/bin/false"},
                         {"NODE_URL", "https://127.0.0.1:9"}});
    EXPECT_EQ(exit.exit_code, 1) << c.cause;
    const std::string log = testing::ReadFile(dir_ / "logs/miner.log");
    const auto records = JsonLines(log);
    ASSERT_FALSE(records.empty()) << c.cause;
    EXPECT_EQ(records.back()["level"], "fatal");
    EXPECT_EQ(records.back()["msg"], "Failed to initialize");
    EXPECT_EQ(records.back()["error"], c.cause);
    // The full 128-character secret must not appear anywhere in the log.
    EXPECT_EQ(log.find(secret), std::string::npos);
  }
}

// A start that fails shows why on the terminal (and in a service's journal),
// wherever the log goes: the fatal record, the same line, on standard error.
TEST_F(MinerProgramTest, FatalRecordIsAlsoWrittenToStandardError) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> env;
    std::string message_start;
    bool to_log_file;
  };
  // The first case has a valid configuration, so logging reaches the file; the second is refused
  // earlier, so its fatal record goes to standard output.
  const Case cases[] = {
      {"settings refused, log file", {}, "Failed to load deployment settings: ", true},
      {"configuration refused, standard output", {{"OPTIMIZE_FOR", "arm"}},
       "Failed to load configuration: ", false},
  };
  // A lone brace is not valid JSON, so loading the settings fails in the first case.
  dir_.WriteFile("miner/deployment.json", "{", std::filesystem::perms::owner_read);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared so that each case starts without a log file left by the previous case.
    std::filesystem::remove_all(dir_ / "logs");
    auto exit = Run({}, c.env);
    EXPECT_EQ(exit.exit_code, 1);
    const std::string written =
        c.to_log_file ? testing::ReadFile(dir_ / "logs/miner.log") : exit.output;
    // Just past the line feed before the last one (npos + 1 is 0).
    const size_t last_line = written.rfind('\n', written.size() - 2) + 1;
    const std::string fatal = written.substr(last_line);
    EXPECT_TRUE(JsonLines(fatal).at(0)["msg"].get<std::string>().starts_with(c.message_start)) << fatal;
    // Standard error holds that fatal line and nothing else.
    EXPECT_EQ(exit.errors, fatal);
    if (c.to_log_file) {
      EXPECT_EQ(exit.output, "");
    }
  }
}

TEST_F(MinerProgramTest, LogFileIsAppendedAndStartsWithItsOwnRecord) {
  // Each run fails on the broken settings right after logging is set up, giving three records per
  // run.
  dir_.WriteFile("miner/deployment.json", "{", std::filesystem::perms::owner_read);
  for (int run = 0; run < 2; ++run) {
    auto exit = Run({}, {{"DEBUG", "true"}});
    EXPECT_EQ(exit.exit_code, 1);
    EXPECT_EQ(exit.output, "");
  }
  const auto records = JsonLines(testing::ReadFile(dir_ / "logs/miner.log"));
  // Two runs of three records each: the file notice, the debug notice and the fatal record, in
  // that order, because the second run appends rather than truncates.
  ASSERT_EQ(records.size(), 6u);
  const std::string file = (dir_ / "logs/miner.log").string();
  for (int run = 0; run < 2; ++run) {
    EXPECT_EQ(records[run * 3]["msg"], "Logging to file: " + file);
    EXPECT_EQ(records[run * 3 + 1]["msg"], "Debug logging enabled");
    EXPECT_EQ(records[run * 3 + 2]["level"], "fatal");
  }
}

// Installed, the miner finds its exec trampoline where the package puts it
// beside it; a miner copied without it says so at its start, not at every
// solver run.
TEST_F(MinerProgramTest, AMinerWithoutItsTrampolineFailsItsStartNamingThePath) {
  // The copy lives under usr/bin, so the trampoline is looked for under usr in the libexec folder,
  // which is empty until it is copied in below.
  const std::filesystem::path miner = dir_ / "usr/bin/miner";
  const std::filesystem::path trampoline = dir_ / "usr" / KORVANE_LIBEXEC_DIR / "korvane-exec-trampoline";
  std::filesystem::create_directories(miner.parent_path());
  std::filesystem::copy_file(MINER_BINARY, miner);
  const std::string secret(128, 'S');
  dir_.WriteFile("miner/deployment.json", R"({"layer1_secret":")" + secret + R"("})");
  // Runs the copied binary directly, with only these variables and without the fixture's defaults;
  // it returns the last standard error record, or an empty object when there is none.
  const auto fatalOf = [&] {
    const auto exit = testing::RunProgram(miner.string(), {},
                                          testing::EnvironmentWith({{"MINERFOLDER", (dir_ / "miner").string()},
                                                                    {"LOG_PATH", (dir_ / "logs").string()},
                                                                    {"DEBUG", "true"},
                                                                    {"EXTERNAL_SOLVER_PATH", "/bin/false"},
                                                                    {"NODE_URL", "https://127.0.0.1:9"}}));
    EXPECT_EQ(exit.exit_code, 1);
    const auto records = JsonLines(exit.errors);
    return records.empty() ? nlohmann::json::object() : records.back();
  };

  const nlohmann::json missing = fatalOf();
  EXPECT_EQ(missing["msg"], "Failed to initialize") << missing;
  EXPECT_EQ(missing["error"],
            "the exec trampoline " + trampoline.string() + " cannot be run: No such file or directory");

  std::filesystem::create_directories(trampoline.parent_path());
  // With the trampoline in place the start moves on, and fails on the pool secret that
  // deployment.json lacks.
  std::filesystem::copy_file(TRAMPOLINE_BINARY, trampoline);
  // Found: the start goes on, to the next setting it lacks.
  EXPECT_EQ(fatalOf()["error"], "failed to derive pool key: pool_shared_secret is not set");
}

}  // namespace
}  // namespace korvane::app
