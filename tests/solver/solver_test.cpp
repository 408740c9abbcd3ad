/*
 * Drives Solver::Solve with small shell scripts written into a temporary folder as the solver
 * binary, and checks the SolverResult or error it gives. Config adds the layer-1 cipher and pool
 * encryption built from the shared test vectors, Run makes a new Solver for every call, and Replay
 * scripts echo fixed standard output and standard error so each case controls what the solver
 * reports. The tests cover arguments and environment, solution decryption, validation and pool
 * encryption, metric parsing, and stopping on cancellation without leaving children unreaped.
 */
#include "solver/solver.hpp"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/process_exit.hpp"
#include "crypto/base58.hpp"
#include "crypto/hex.hpp"
#include "support/eventually.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/vectors.hpp"

namespace korvane::solver {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::LogCapture;
using testing::TestVectors;

// Builds the layer-1 cipher from the vectors' secret, so scripts can report the vectors' layer-1
// encrypted hex and have it decrypt.
std::shared_ptr<const Layer1Cipher> VectorLayer1() {
  base::DeploymentSettings settings;
  settings.layer1_secret = TestVectors()["secrets"]["layer1_secret"];
  return NewLayer1Cipher(settings).value();
}

// Pool encryption from the vectors' shared secret and nonce label, so results can be compared byte
// for byte with the vectors' pool_ciphertext_base58.
std::shared_ptr<const crypto::PoolEncryption> VectorPoolEncryption() {
  auto config = std::make_shared<crypto::PoolCryptoConfig>();
  config->shared_secret = TestVectors()["secrets"]["pool_shared_secret"];
  config->nonce_label = TestVectors()["secrets"]["pool_nonce_label"];
  return crypto::NewPoolEncryption(config).value();
}

base::Bytes VectorBytes(const nlohmann::json& vector, const char* field) {
  return crypto::DecodeHex(vector[field].get<std::string>()).value();
}

// A seed of the one accepted length, SolSeedSize, which the length error in the refusal test gives
// as 240 bytes, filled with 0x5a.
base::Bytes Seed() { return base::Bytes(SolSeedSize, 0x5a); }

// A folder of solver scripts and the settings to run them with.
class SolverTest : public ::testing::Test {
 protected:
  // An executable shell script running `body`.
  std::string Script(const std::string& body) {
    // Scripts are numbered by scripts_, so every call gets its own file; the counter is not
    // synchronized, so scripts must be written from one thread.
    const std::string name = "solver-" + std::to_string(scripts_++);
    return dir_.WriteFile(name, "#!/bin/sh\n" + body + "\n", std::filesystem::perms::owner_all)
        .string();
  }

  // A script that prints `output` on standard output, `errors` on standard
  // error, and exits with `status`.
  std::string Replay(const std::string& output, const std::string& errors, int status) {
    // The number is read before Script increments scripts_, so with scripts_ at 0 the data files
    // are 0.out and 0.err and the script is solver-0, leaving scripts_ at 1.
    const auto name = std::to_string(scripts_);
    dir_.WriteFile(name + ".out", output);
    dir_.WriteFile(name + ".err", errors);
    // Absolute paths let the script find its files whatever working directory the solver is
    // started in.
    return Script(
        fmt::format("cat '{0}.out'; cat '{0}.err' >&2; exit {1}", (dir_ / name).string(), status));
  }

  SolverConfig Config(const std::string& binary) {
    SolverConfig config = DefaultSolverConfig(binary);
    config.Layer1 = VectorLayer1();
    config.PoolEncryption = VectorPoolEncryption();
    return config;
  }

  // A fresh Solver per call, so no state carries from one run to the next; the seed and context
  // default to Seed() and a background context.
  base::Result<SolverResult> Run(const SolverConfig& config, const base::Bytes& seed = Seed(),
                                 const base::ContextPtr& ctx = base::Context::Background()) {
    return NewSolver(std::make_shared<const SolverConfig>(config))->Solve(ctx, seed);
  }

  // On an error the failure is recorded and an empty SolverResult returned, so the caller's checks
  // still run and report their own mismatches.
  SolverResult RunToResult(const SolverConfig& config) {
    auto result = Run(config);
    EXPECT_TRUE(result.has_value()) << result.error().Text();
    return result.value_or(SolverResult{});
  }

  testing::TempDir dir_;
  int scripts_ = 0;
};

TEST_F(SolverTest, RefusesASeedOfTheWrongLengthOrADoneContextWithoutStartingAnything) {
  const auto marker = dir_ / "started";
  const SolverConfig config = Config(Script("touch '" + marker.string() + "'"));
  // The empty seed and lengths on both sides of 240 are all refused with the same message.
  for (size_t size : {0, 239, 241}) {
    auto result = Run(config, base::Bytes(size, 1));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().Text(),
              fmt::format("invalid sol_seed length: expected 240 bytes, got {}", size));
  }
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  // Cancelled before Run, so the context is already done when Solve is called.
  cancel();
  auto result = Run(config, Seed(), ctx);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().Is(base::ErrorKind::Canceled));
  // No marker file means none of the four refused calls started the script.
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(SolverTest, ReportsAProgramThatCannotStart) {
  const std::string missing = (dir_ / "missing").string();
  auto result = Run(Config(missing));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().Text(),
            "failed to start solver: fork/exec " + missing + ": No such file or directory");
}

// The script shows its arguments, then the solver entries of the
// environment it was started with, and the environment's last entry.
constexpr const char* kShowInvocation =
    "printf '%s\\n' \"$@\" >&2; env=$(tr '\\0' '\\n' < /proc/$$/environ); "
    "echo \"$env\" | grep -E '^(SOL_SEED|SOLVER_)' >&2; echo \"$env\" | tail -n 1 >&2; exit 1";

TEST_F(SolverTest, PassesArgumentsAndEnvironmentInOrderAndReplacesInheritedValues) {
  ::setenv("SOL_SEED", "inherited", 1);
  ::setenv("SOLVER_VERBOSE", "inherited", 1);
  SolverConfig config = Config(Script(kShowInvocation));
  config.TimeoutMS = 1234;
  config.Verbose = true;
  config.Benchmark = true;
  config.NoHugePages = true;
  config.GPUIDs = "0, 2";
  LogCapture logs;
  // The variables are removed right after the run, since setenv changes the whole test process's
  // environment and would reach later tests.
  const SolverResult result = RunToResult(config);
  ::unsetenv("SOL_SEED");
  ::unsetenv("SOLVER_VERBOSE");

  // The expected text holds the flags in fixed order, with 0, 2 kept as one argument. Next come
  // the grep lines SOL_SEED as hex, SOLVER_TIMEOUT_MS and SOLVER_VERBOSE, with no inherited value
  // among them. It ends with SOLVER_VERBOSE=true again as the environment's last entry.
  EXPECT_EQ(result.Metrics,
            "--timeout\n1234\n--verbose\n--benchmark\n--no-hugepages\n--gpu-ids\n"
            "0, 2\nSOL_SEED=" +
                crypto::EncodeHex(Seed()) +
                "\nSOLVER_TIMEOUT_MS=1234\nSOLVER_VERBOSE=true\nSOLVER_VERBOSE=true\n");
  EXPECT_EQ(result.ExitCode, 1);
  EXPECT_FALSE(result.Found);
  const auto gpu = logs.WithMessage("Passing GPU IDs to CUDA solver");
  ASSERT_EQ(gpu.size(), 1u);
  EXPECT_EQ(gpu[0]["gpu_ids"], "0, 2");
  const auto start = logs.WithMessage("Starting external solver");
  ASSERT_EQ(start.size(), 1u);
  EXPECT_EQ(start[0]["sol_seed_len"], 240);
  EXPECT_EQ(start[0]["timeout_ms"], 1234);
}

// Only the runner tells a run its nest: an inherited name would make a run
// outside one trust every process of the namespace it names.
TEST_F(SolverTest, ARunOutsideANestIsToldNone) {
  ::setenv("KORVANE_SOLVER_NEST", "pid:[4026531836]", 1);
  // The script prints the variable it sees; nest= with nothing after it means the inherited value
  // was not passed on.
  const SolverResult result = RunToResult(Config(Script("echo \"nest=$KORVANE_SOLVER_NEST\" >&2; exit 1")));
  ::unsetenv("KORVANE_SOLVER_NEST");
  EXPECT_EQ(result.Metrics, "nest=\n");
}

TEST_F(SolverTest, WithoutTimeOutOrFlagsPassesOnlyTheSeed) {
  SolverConfig config = Config(Script(kShowInvocation));
  // With a zero timeout neither --timeout nor SOLVER_TIMEOUT_MS is given, so SOL_SEED is the only
  // solver entry and, as the repeated line shows, the environment's last one.
  config.TimeoutMS = 0;
  const SolverResult result = RunToResult(config);
  const std::string seed_entry = "SOL_SEED=" + crypto::EncodeHex(Seed()) + "\n";
  EXPECT_EQ(result.Metrics, "\n" + seed_entry + seed_entry);  // no argument: one empty line
}

TEST_F(SolverTest, ReportedVectorSolutionIsDecryptedValidatedAndEncryptedForThePool) {
  for (const auto& vector : TestVectors()["solutions"]) {
    SCOPED_TRACE(vector["tier"].get<std::string>());
    // The hex is wrapped in a leading newline and surrounding spaces, which the solver trims
    // before decoding; a second line after the hex is not trimmed away, as the rejection table
    // shows.
    const std::string reported = "\n  " + vector["layer1_encrypted_hex"].get<std::string>() + " \n";
    LogCapture logs;
    const SolverResult result =
        RunToResult(Config(Replay(reported, "attempts=3\nsolution_found=true\n", 0)));

    EXPECT_TRUE(result.Found);
    EXPECT_FALSE(result.SolutionRejected);
    EXPECT_EQ(result.ExitCode, 0);
    EXPECT_EQ(result.SolutionType, vector["tier"]);
    EXPECT_EQ(result.SolutionBase58, vector["pool_ciphertext_base58"]);
    EXPECT_EQ(crypto::EncodeBase58(result.Solution), result.SolutionBase58);
    EXPECT_EQ(result.SolutionHex, crypto::EncodeHex(result.Solution));
    ASSERT_TRUE(result.ParsedMetrics.has_value());
    EXPECT_EQ(result.ParsedMetrics->Attempts, 3);
    EXPECT_TRUE(result.ParsedMetrics->SolutionFound);
    EXPECT_GT(result.ExecutionTime, 0ns);
    const auto prepared = logs.WithMessage("Solution prepared for pool submission");
    ASSERT_EQ(prepared.size(), 1u);
    EXPECT_EQ(prepared[0]["solution_len"], 1264);
    const auto metrics = logs.WithMessage("Solver metrics: attempts=3\nsolution_found=true\n");
    ASSERT_EQ(metrics.size(), 1u);
    EXPECT_EQ(metrics[0]["exit_code"], 0);
  }
}

TEST_F(SolverTest, WithoutPoolEncryptionTheSolutionStaysDecrypted) {
  const auto& vector = TestVectors()["solutions"][0];
  SolverConfig config = Config(Replay(vector["layer1_encrypted_hex"], "", 0));
  // Without pool encryption, Solution is the layer-1 decrypted plaintext, equal to the vector's
  // solution_hex.
  config.PoolEncryption = nullptr;
  const SolverResult result = RunToResult(config);
  EXPECT_TRUE(result.Found);
  EXPECT_EQ(result.SolutionHex, vector["solution_hex"]);
  EXPECT_EQ(result.Solution, VectorBytes(vector, "solution_hex"));
}

// One row of the rejection table: the script's output and status, and what the result and logs
// must show.
struct RejectedCase {
  std::string name;
  std::string output;
  int status;
  int exit_code;
  // The record that tells why (empty: none), and whether the metrics
  // record still follows.
  std::string record;
  bool metrics_logged;
  // Whether the program claimed a solution that the checks turned down.
  bool rejected;
};

// Builds a report for any plaintext laid out as seed then tensor. The first SolSeedSize bytes stay
// clear and the rest is layer-1 encrypted under that seed, so a wrong product decrypts and reaches
// validation. plain must hold at least SolSeedSize bytes.
std::string Layer1Encrypted(const base::Bytes& plain) {
  const auto seed = std::span(plain).first<SolSeedSize>();
  const base::Bytes tensor(plain.begin() + SolSeedSize, plain.end());
  base::Bytes reported(seed.begin(), seed.end());
  const base::Bytes encrypted = VectorLayer1()->encryptTensorC(tensor, seed);
  reported.insert(reported.end(), encrypted.begin(), encrypted.end());
  return crypto::EncodeHex(reported);
}

TEST_F(SolverTest, AnythingWrongWithTheOutputGivesAResultWithoutSolution) {
  const std::string good = TestVectors()["solutions"][0]["layer1_encrypted_hex"];
  const base::Bytes wrong_product = VectorBytes(TestVectors()["wrong_product"], "solution_hex");
  // Whitespace-only output after status 0 logs its own record, and status 1 discards even good
  // output. Text that is not one hex string fails decoding, and dropping the first byte is turned
  // down without a named record. Plaintext and a wrong product fail validation. Only the first
  // four rows expect the metrics record.
  const std::vector<RejectedCase> cases = {
      {"success without output", " \n\t", 0, 0,
       "Solver indicated success but no solution in stdout", true, false},
      {"failure", good, 1, 1, "", true, false},
      {"not hex", "xyz", 0, 0, "Failed to decode solution hex", true, true},
      {"second line", good + "\ndone\n", 0, 0, "Failed to decode solution hex", true, true},
      {"wrong length", good.substr(2), 0, 0, "", false, true},
      {"not layer-1 encrypted", TestVectors()["solutions"][0]["solution_hex"], 0, 0,
       "Solution failed validation", false, true},
      {"wrong product", Layer1Encrypted(wrong_product), 0, 0, "Solution failed validation", false,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture logs;
    // Standard error is attempts=9 in every row, so metrics are parsed whatever happens to the
    // solution.
    const SolverResult result = RunToResult(Config(Replay(c.output, "attempts=9\n", c.status)));
    EXPECT_FALSE(result.Found);
    EXPECT_EQ(result.SolutionRejected, c.rejected);
    EXPECT_EQ(result.ExitCode, c.exit_code);
    EXPECT_TRUE(result.Solution.empty() && result.SolutionHex.empty() &&
                result.SolutionBase58.empty() && result.SolutionType.empty());
    ASSERT_TRUE(result.ParsedMetrics.has_value());
    EXPECT_EQ(result.ParsedMetrics->Attempts, 9);
    if (!c.record.empty()) {
      EXPECT_TRUE(logs.Contains(c.record));
    }
    EXPECT_EQ(logs.Contains("Solver metrics: attempts=9\n"), c.metrics_logged);
    EXPECT_FALSE(logs.Contains("Solution prepared for pool submission"));
  }
}

TEST_F(SolverTest, RejectionRecordsCarryTheirDetails) {
  LogCapture logs;
  RunToResult(Config(Replay("xyz", "", 0)));
  const auto decode = logs.WithMessage("Failed to decode solution hex");
  ASSERT_EQ(decode.size(), 1u);
  EXPECT_EQ(decode[0]["level"], "error");
  EXPECT_TRUE(decode[0].contains("error"));

  const base::Bytes wrong_product = VectorBytes(TestVectors()["wrong_product"], "solution_hex");
  // The same capture still holds the first run's records; WithMessage picks out only this message.
  RunToResult(Config(Replay(Layer1Encrypted(wrong_product), "", 0)));
  const auto rejected = logs.WithMessage("Solution failed validation");
  ASSERT_EQ(rejected.size(), 1u);
  EXPECT_EQ(rejected[0]["level"], "error");
  // The wrong product still meets the difficulty, so only the Freivalds check turns it down, and
  // the logged difficulty equals the vector's.
  EXPECT_EQ(rejected[0]["difficulty_valid"], true);
  EXPECT_EQ(rejected[0]["freivalds_valid"], false);
  EXPECT_EQ(rejected[0]["difficulty"], TestVectors()["wrong_product"]["difficulty"]);
  EXPECT_EQ(rejected[0]["error"],
            "Freivalds verification failed: matrix multiplication is incorrect");
}

TEST_F(SolverTest, EmptyStandardErrorGivesNoMetrics) {
  LogCapture logs;
  // Status 3 is reported unchanged, and empty standard error leaves ParsedMetrics empty rather
  // than a zeroed SolverMetrics.
  const SolverResult result = RunToResult(Config(Replay("", "", 3)));
  EXPECT_EQ(result.ExitCode, 3);
  EXPECT_FALSE(result.ParsedMetrics.has_value());
  EXPECT_TRUE(logs.Contains("No metrics found in solver stderr output"));
}

TEST_F(SolverTest, AProgramEndedBySignalHasExitCodeMinusOne) {
  // kill -KILL $$ ends the shell itself after it wrote one metric line, so the run ends by signal
  // and ExitCode is -1 while the metric is still parsed.
  const SolverResult result = RunToResult(Config(Script("echo attempts=1 >&2; kill -KILL $$")));
  EXPECT_EQ(result.ExitCode, -1);
  EXPECT_FALSE(result.Found);
  ASSERT_TRUE(result.ParsedMetrics.has_value());
  EXPECT_EQ(result.ParsedMetrics->Attempts, 1);
}

// waitpid with WNOHANG returns 0 while a child runs and its PID when it reaps one that ended, so
// only -1 with ECHILD gives false. A zombie found here is reaped as a side effect.
bool HasUnreapedChildren() { return ::waitpid(-1, nullptr, WNOHANG) >= 0 || errno != ECHILD; }

TEST_F(SolverTest, CancelledRunStopsAWellBehavedProgramWithSigterm) {
  LogCapture logs;
  // A 200 ms deadline cancels the run while the script sleeps; exec makes sleep the solver process
  // itself, and sleep ends on SIGTERM.
  auto [ctx, cancel] = base::Context::WithTimeout(base::Context::Background(), 200ms);
  auto result = Run(Config(Script("echo attempts=1 >&2; exec sleep 30")), Seed(), ctx);
  cancel();
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().Is(base::ErrorKind::DeadlineExceeded));
  EXPECT_THAT(logs.Messages(),
              ::testing::IsSupersetOf({"Context cancelled, sending SIGTERM to solver",
                                       "Solver shutdown gracefully after SIGTERM"}));
  EXPECT_FALSE(logs.Contains("Solver didn't respond to SIGTERM, sending SIGKILL"));
  EXPECT_FALSE(HasUnreapedChildren());
}

TEST_F(SolverTest, CancelledRunKillsAProgramIgnoringSigtermAfterTwoSeconds) {
  LogCapture logs;
  const auto ready = dir_ / "ready";
  // trap '' TERM sets SIGTERM to ignored, and exec keeps an ignored signal ignored, so sleep
  // outlives SIGTERM and only SIGKILL ends it.
  const SolverConfig config =
      Config(Script("trap '' TERM; touch '" + ready.string() + "'; exec sleep 30"));
  ASSERT_EQ(config.TerminationGracePeriod, 2s);
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  std::chrono::steady_clock::time_point cancelled;
  std::thread canceller([&] {
    // SIGTERM must not arrive before the program has chosen to ignore it.
    for (int i = 0; i < 1000 && !std::filesystem::exists(ready); ++i) {
      std::this_thread::sleep_for(10ms);
    }
    // The clock starts at the cancel, so elapsed covers only the stop: the grace period plus the
    // kill and the wait.
    cancelled = std::chrono::steady_clock::now();
    cancel();
  });
  auto result = Run(config, Seed(), ctx);
  const auto returned = std::chrono::steady_clock::now();
  canceller.join();
  const auto elapsed = returned - cancelled;

  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().Is(base::ErrorKind::Canceled));
  EXPECT_GE(elapsed, 2s);
  EXPECT_LT(elapsed, 10s);
  EXPECT_TRUE(logs.Contains("Solver didn't respond to SIGTERM, sending SIGKILL"));
  EXPECT_FALSE(logs.Contains("Solver shutdown gracefully after SIGTERM"));
  EXPECT_FALSE(HasUnreapedChildren());
}

// A stop (or the deadline) that comes after the program wrote its solution:
// a program that then ends with status 0 has reported it, and the solution
// is taken; anything else is abandoned as before.
TEST_F(SolverTest, ASolutionWrittenBeforeTheStopIsTakenWhenTheProgramEndsWithStatusZero) {
  const auto& vector = TestVectors()["solutions"][0];
  const std::string solution = vector["layer1_encrypted_hex"];
  struct Case {
    const char* name;
    std::string output;
    const char* onSigterm;  // the shell's trap for SIGTERM; none: ended by it
    bool taken;
  };
  const Case cases[] = {
      {"solution, then status 0", solution, "kill $!; exit 0", true},
      {"solution, then ended by SIGTERM", solution, nullptr, false},
      {"solution, then status 1", solution, "kill $!; exit 1", false},
      {"nothing, then status 0", "", "kill $!; exit 0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The ready and out files are numbered from scripts_ before Script increments it, so each case
    // has its own.
    const auto ready = dir_ / ("ready-" + std::to_string(scripts_));
    const std::string out = dir_.WriteFile("out-" + std::to_string(scripts_), c.output).string();
    // With a trap, the shell waits on a background sleep, and SIGTERM runs the trap, which kills
    // that sleep and exits with the given status. Without one, exec makes sleep the process and
    // SIGTERM ends it by signal.
    const std::string body =
        c.onSigterm ? fmt::format("trap '{}' TERM; sleep 30 & touch '{}'; wait", c.onSigterm, ready.string())
                    : fmt::format("touch '{}'; exec sleep 30", ready.string());
    const SolverConfig config = Config(Script(fmt::format("cat '{}'; {}", out, body)));
    auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
    std::thread canceller([&, cancel = cancel] {
      // The ready file is touched after cat has written the output, so the stop always comes after
      // the solution is on standard output.
      korvane::testing::Eventually([&] { return std::filesystem::exists(ready); });
      cancel();
    });
    auto result = Run(config, Seed(), ctx);
    canceller.join();

    // A result comes back only when the program wrote a solution and then exited with status 0;
    // every other case returns the Canceled error.
    ASSERT_EQ(result.has_value(), c.taken) << (result ? "" : result.error().Text());
    if (c.taken) {
      EXPECT_TRUE(result->Found);
      EXPECT_EQ(result->SolutionType, vector["tier"]);
      EXPECT_EQ(result->SolutionBase58, vector["pool_ciphertext_base58"]);
    } else {
      EXPECT_TRUE(result.error().Is(base::ErrorKind::Canceled)) << result.error().Text();
    }
    EXPECT_FALSE(HasUnreapedChildren());
  }
}

TEST_F(SolverTest, ConcurrentRunsShareNothing) {
  const auto& vectors = TestVectors()["solutions"];
  // The scripts are written on this thread before any run starts, since Replay advances the
  // unsynchronized scripts_ counter.
  std::vector<std::string> scripts;
  for (const auto& vector : vectors)
    scripts.push_back(Replay(vector["layer1_encrypted_hex"], "", 0));
  std::vector<std::thread> threads;
  std::vector<SolverResult> results(scripts.size());
  for (size_t i = 0; i < scripts.size(); ++i) {
    threads.emplace_back([&, i] { results[i] = RunToResult(Config(scripts[i])); });
  }
  for (auto& thread : threads) thread.join();
  for (size_t i = 0; i < scripts.size(); ++i) {
    EXPECT_TRUE(results[i].Found);
    EXPECT_EQ(results[i].SolutionBase58, vectors[i]["pool_ciphertext_base58"]);
  }
}

TEST_F(SolverTest, AWaitFailureEndsTheProcess) {
  // The statement runs in a separate death-test process, so ignoring SIGCHLD and the exit hook
  // never touch the test's own process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const SolverConfig config = Config(Script("sleep 0.2; exit 0"));
  // The child must exit with code 1, and its standard error must contain the wait failure message.
  EXPECT_EXIT(
      {
        // Children of a process that ignores SIGCHLD are reaped by the
        // system, so the wait fails without an exit status or a signal.
        ::signal(SIGCHLD, SIG_IGN);
        // The death test's process ends without destructors: its own copy
        // of the test's folder goes with the exit instead.
        base::AddExitHook([folder = dir_.Path()] { std::filesystem::remove_all(folder); });
        Run(config);
      },
      ::testing::ExitedWithCode(1), "Failed to execute solver: wait: ");
}

TEST_F(SolverTest, ValidateSolverChecksThatTheProgramCanRun) {
  const std::string executable = Script("exit 0");
  const std::string plain = dir_.WriteFile("plain", "x").string();
  const std::string missing = (dir_ / "missing").string();
  const std::string under_file = plain + "/solver";
  const std::string folder = dir_.Path().string();
  // A script passes. A missing path, a folder and a file written without execute permission each
  // get their own message. A path through a regular file fails at stat with Not a directory.
  const std::pair<std::string, std::string> cases[] = {
      {executable, ""},
      {missing, "solver binary not found at " + missing},
      {folder, "solver path is a directory, not a file: " + folder},
      {plain, "solver binary is not executable: " + plain},
      {under_file, "failed to check solver binary: stat " + under_file + ": Not a directory"},
  };
  for (const auto& [path, error] : cases) {
    auto status = NewSolver(std::make_shared<const SolverConfig>(DefaultSolverConfig(path)))
                      ->ValidateSolver();
    EXPECT_EQ(status ? "" : status.error().Text(), error);
  }
}

TEST(DefaultSolverConfigTest, HandsAThirtySecondTimeOutAndNothingElse) {
  const SolverConfig config = DefaultSolverConfig("/opt/solver");
  EXPECT_EQ(config.BinaryPath, "/opt/solver");
  EXPECT_EQ(config.TimeoutMS, 30000);
  EXPECT_FALSE(config.Verbose || config.NoHugePages || config.Benchmark);
  EXPECT_EQ(config.GPUIDs, "");
  EXPECT_EQ(config.PoolEncryption, nullptr);
  EXPECT_EQ(config.TerminationGracePeriod, 2s);
}

}  // namespace
}  // namespace korvane::solver
