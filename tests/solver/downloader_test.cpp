/*
 * Tests the solver downloader against a local HTTPS server that serves one program file at a fixed
 * path. The fixture registers a single route: answer_ picks how that route responds and requests_
 * counts the calls to it. Downloader() builds a SolverDownloader aimed at that server, holding the
 * program's expected digest and the server's CA file. Each test then checks the returned path, the
 * file's contents and permissions, the request count, any ".tmp-" leftovers and the log records.
 * The Gate holds a stalled response until TearDown releases it.
 */
#include "solver/downloader.hpp"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/bytes.hpp"
#include "crypto/hex.hpp"
#include "crypto/sha256.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"

namespace korvane::solver {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::LogCapture;
using ::testing::StartsWith;
using testing::TestServer;

// The expected file name for the avx2 target and for every fallback target in the last test; also
// the key under which the expected digest is stored.
constexpr const char* kSolverName = "vesk2-solver-avx2";

// Hex digest in the form the settings hold; used both to configure the expected digest and to
// build the expected mismatch and missing-digest messages.
std::string Sha256Hex(const std::string& text) {
  return crypto::EncodeHex(crypto::Sha256Hash({base::AsBytes(text)}).value());
}

// Holds a handler until the test lets it go, so no test waits for a real
// server delay.
class Gate {
 public:
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mutex_);
    // The wait is bounded by 10s, so a gate that is never opened cannot hang a test; the predicate
    // also covers an Open that happened before Wait.
    changed_.wait_for(lock, 10s, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  // Only ever goes from false to true, so after Open every later Wait returns at once.
  bool open_ = false;
};

// How the download location answers for the program file.
enum class Answer { Program, NotFound, CutMidBody, StallMidBody };

// An HTTPS download location serving one program file, with ways to fail.
class DownloaderTest : public ::testing::Test {
 protected:
  static constexpr const char* kProgram = "#!/bin/sh\necho solver\n";

  void SetUp() override {
    // The path must equal solver_download_url plus "/" plus kSolverName, as the download_url log
    // check in the first test shows.
    server_.Routes().Get("/korvaned/vesk2-solver-avx2",
                         [this](const httplib::Request&, httplib::Response& res) {
                           // Counted before serving, so failed attempts show in requests_ too.
                           ++requests_;
                           Serve(res);
                         });
    server_.Start();
  }

  void Serve(httplib::Response& res) {
    // answer_ is atomic because the server thread reads it while the test thread sets it between
    // cases.
    switch (answer_) {
      case Answer::Program:
        res.set_content(kProgram, "application/octet-stream");
        return;
      case Answer::NotFound:
        res.status = 404;
        res.set_content("no such file", "text/plain");
        return;
      case Answer::CutMidBody:
      case Answer::StallMidBody:
        // Promises 100,000 bytes and sends 1,000; then drops the connection,
        // at once or once the test ends.
        res.set_content_provider(100000, "application/octet-stream",
                                 [this](size_t, size_t, httplib::DataSink& sink) {
                                   const std::string piece(1000, 'x');
                                   sink.write(piece.data(), piece.size());
                                   // Returning false ends the body early; StallMidBody first
                                   // blocks here, so the client sees data stop arriving until its
                                   // time-out.
                                   if (answer_ == Answer::StallMidBody) gate_.Wait();
                                   return false;
                                 });
        return;
    }
  }

  // TearDown runs before the members are destroyed, so opening the gate here frees a stalled
  // handler before server_ shuts down.
  void TearDown() override { gate_.Open(); }

  SolverDownloader Downloader(const fs::path& folder) {
    base::DeploymentSettings settings;
    // The downloader appends the solver name to this base URL.
    settings.solver_download_url = server_.BaseURL() + "/korvaned";
    settings.solver_sha256[kSolverName] = Sha256Hex(kProgram);
    settings.ca_file = server_.CaFile();
    // Each call returns a fresh downloader, and tests may change its public fields
    // (ExpectedSHA256, Timeout, CAFile) before using it.
    return NewSolverDownloader(folder.string(), settings);
  }

  static std::vector<std::string> TemporaryFiles(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      // Names with this prefix are the downloader's partial files; an empty result means a run
      // left nothing behind.
      if (name.starts_with(".tmp-")) names.push_back(name);
    }
    return names;
  }

  static fs::perms Mode(const fs::path& path) {
    // Masking drops the file-type bits, leaving only the permission bits to compare with 0755.
    return fs::status(path).permissions() & fs::perms::mask;
  }

  testing::TempDir dir_;
  TestServer server_{TestServer::Scheme::Https};
  std::atomic<Answer> answer_ = Answer::Program;
  std::atomic<int> requests_ = 0;
  Gate gate_;
};

TEST_F(DownloaderTest, DownloadsOnceThenUsesTheVerifiedLocalCopy) {
  const fs::path folder = dir_ / "miner/solvers";
  const SolverDownloader downloader = Downloader(folder);
  const fs::path local = folder / kSolverName;
  LogCapture logs;

  auto path = downloader.GetSolverPath("avx2");
  ASSERT_TRUE(path.has_value()) << path.error().Text();
  EXPECT_EQ(*path, local.string());
  EXPECT_EQ(testing::ReadFile(local), kProgram);
  EXPECT_EQ(Mode(local), fs::perms(0755));
  EXPECT_EQ(Mode(folder), fs::perms(0755));
  EXPECT_EQ(requests_, 1);

  // A second start finds the same program and makes it executable again.
  fs::permissions(local, fs::perms(0600));
  // A different target that maps to the same file name is served from the verified local copy, so
  // requests_ stays at 1.
  auto again = downloader.GetSolverPath("x86");
  ASSERT_TRUE(again.has_value()) << again.error().Text();
  EXPECT_EQ(*again, *path);
  EXPECT_EQ(Mode(local), fs::perms(0755));
  EXPECT_EQ(requests_, 1);
  EXPECT_TRUE(TemporaryFiles(folder).empty());

  const auto started = logs.WithMessage("Downloading latest solver binary");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0]["solver_name"], kSolverName);
  EXPECT_EQ(started[0]["download_url"], server_.BaseURL() + "/korvaned/" + kSolverName);
  EXPECT_EQ(started[0]["local_path"], local.string());
  const auto done = logs.WithMessage("Solver binary downloaded successfully");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0]["optimize_for"], "avx2");
  EXPECT_EQ(done[0]["solver_path"], local.string());
  const auto reused = logs.WithMessage("Using verified local solver binary");
  ASSERT_EQ(reused.size(), 1u);
  EXPECT_EQ(reused[0]["level"], "info");
  EXPECT_EQ(reused[0]["optimize_for"], "x86");
  EXPECT_EQ(reused[0]["solver_path"], local.string());
}

TEST_F(DownloaderTest, AnUntrustedLocalCopyIsReplacedByADownload) {
  // Same length as the program but a different first byte, so only the digest can tell them apart.
  const std::string altered = std::string(kProgram).replace(0, 1, "$");
  const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> cases = {
      {"changed by one byte",
       [&](const fs::path& local) { std::ofstream(local) << altered; }},
      {"symlink to a verified copy",
       [&](const fs::path& local) {
         fs::create_symlink(dir_.WriteFile("elsewhere", kProgram, fs::perms(0755)), local);
       }},
      {"fifo", [](const fs::path& local) { ASSERT_EQ(::mkfifo(local.c_str(), 0600), 0); }},
  };
  for (const auto& [name, plant] : cases) {
    SCOPED_TRACE(name);
    const fs::path folder = dir_ / name;
    fs::create_directories(folder);
    const fs::path local = folder / kSolverName;
    plant(local);
    // requests_ adds up across cases, so each case compares against its own starting count.
    const int before = requests_;

    auto path = Downloader(folder).GetSolverPath("avx2");
    ASSERT_TRUE(path.has_value()) << path.error().Text();
    EXPECT_EQ(requests_, before + 1);
    // symlink_status does not follow links, so this shows that local itself is now a regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(local)));
    EXPECT_EQ(testing::ReadFile(local), kProgram);
    EXPECT_EQ(Mode(local), fs::perms(0755));
  }
  EXPECT_EQ(Mode(dir_ / "elsewhere"), fs::perms(0755));
}

TEST_F(DownloaderTest, AFolderInThePlaceOfTheProgramIsNotTrusted) {
  const fs::path folder = dir_ / "solvers";
  // A directory where the program should be: the download still happens, but the final rename onto
  // it fails and the temporary file is removed.
  fs::create_directories(folder / kSolverName);
  auto path = Downloader(folder).GetSolverPath("avx2");
  ASSERT_FALSE(path.has_value());
  EXPECT_THAT(path.error().Text(),
              StartsWith("failed to download solver binary: failed to move temporary file to "
                         "final location: rename "));
  EXPECT_EQ(requests_, 1);
  EXPECT_TRUE(TemporaryFiles(folder).empty());
}

TEST_F(DownloaderTest, ExpectedDigestMayBeUpperCase) {
  SolverDownloader downloader = Downloader(dir_.Path());
  // Expected digests are held per solver name in a public map; an upper-case copy must still
  // match.
  std::string& digest = downloader.ExpectedSHA256[kSolverName];
  std::transform(digest.begin(), digest.end(), digest.begin(), ::toupper);
  EXPECT_TRUE(downloader.GetSolverPath("avx2").has_value());
}

struct FailureCase {
  std::string name;
  Answer answer;
  std::function<void(SolverDownloader&)> change;
  // Checked with HasSubstr; an empty string matches any message.
  std::string error_start;  // after "failed to download solver binary: "
  std::string error_part;
};

TEST_F(DownloaderTest, AFailedDownloadLeavesNothingBehindAndKeepsTheOldProgram) {
  // The length of a hex SHA-256 digest, but not the program's digest.
  const std::string wrong_digest(64, 'a');
  const std::vector<FailureCase> cases = {
      {"not found", Answer::NotFound, {}, "download failed with status: 404", ""},
      {"digest mismatch", Answer::Program,
       [&](SolverDownloader& d) { d.ExpectedSHA256[kSolverName] = wrong_digest; },
       "SHA-256 mismatch for vesk2-solver-avx2: expected " + wrong_digest + ", got " +
           Sha256Hex(kProgram),
       ""},
      {"no expected digest", Answer::Program, [](SolverDownloader& d) { d.ExpectedSHA256.clear(); },
       "no expected SHA-256 configured for vesk2-solver-avx2", Sha256Hex(kProgram)},
      {"connection cut mid-body", Answer::CutMidBody, {}, "failed to download file: ", ""},
      {"slow body past the time-out", Answer::StallMidBody,
       [](SolverDownloader& d) { d.Timeout = 300ms; }, "failed to download file: ", "timeout"},
      {"untrusted certificate", Answer::Program, [](SolverDownloader& d) { d.CAFile.clear(); },
       "failed to download file: ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer_ = c.answer;
    const fs::path folder = dir_ / c.name;
    // An old program is placed before each attempt; it must come out unchanged and still 0755, so
    // a failed download never replaces it.
    const fs::path old_program =
        dir_.WriteFile(c.name + "/" + kSolverName, "old program", fs::perms(0755));
    SolverDownloader downloader = Downloader(folder);
    if (c.change) c.change(downloader);

    auto path = downloader.GetSolverPath("avx2");
    ASSERT_FALSE(path.has_value());
    EXPECT_THAT(path.error().Text(),
                StartsWith("failed to download solver binary: " + c.error_start));
    EXPECT_THAT(path.error().Text(), HasSubstr(c.error_part));
    EXPECT_EQ(testing::ReadFile(old_program), "old program");
    EXPECT_EQ(Mode(old_program), fs::perms(0755));
    EXPECT_TRUE(TemporaryFiles(folder).empty());
  }
}

TEST_F(DownloaderTest, DownloadFolderThatCannotBeCreatedIsAnError) {
  // A regular file where a parent folder must go makes creating blocker/solvers fail.
  const auto blocker = dir_.WriteFile("blocker", "");
  auto path = Downloader(blocker / "solvers").GetSolverPath("avx2");
  ASSERT_FALSE(path.has_value());
  EXPECT_THAT(path.error().Text(), StartsWith("failed to create download directory: mkdir "));
}

TEST(GetSolverNameTest, PicksTheFileByExactTarget) {
  // Only exact lower-case "avx512" and "cuda" select their own files; every other target,
  // including upper case and empty, falls back to avx2.
  const std::pair<std::string, std::string> cases[] = {
      {"x86", "vesk2-solver-avx2"},      {"avx2", "vesk2-solver-avx2"},
      {"avx512", "vesk2-solver-avx512"}, {"AVX512", "vesk2-solver-avx2"},
      {"cuda", "vesk2-solver-cuda"},     {"arm", "vesk2-solver-avx2"},
      {"", "vesk2-solver-avx2"},
  };
  for (const auto& [target, name] : cases) EXPECT_EQ(getSolverName(target), name) << target;
}

}  // namespace
}  // namespace korvane::solver
