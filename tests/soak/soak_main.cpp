// korvane-soak: runs the miner for a long time against the local pool while
// the pool and the solver misbehave and the miner is killed now and then,
// then checks that nothing crashed, hung, leaked or went missing. Prints a
// JSON report; exit status 0 when every goal held, 1 when one did not, 2 for
// a usage error.
#include <stdlib.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/blake3.hpp"
#include "soak/soak_run.hpp"

namespace {

namespace fs = std::filesystem;
using korvane::soak::SoakOptions;

constexpr const char* kUsage =
    "usage: korvane-soak [--seconds N] [--epoch-changes N] [--seed N] [--threads N]\n"
    "                    [--chaos-percent N] [--dir EMPTY_FOLDER] [--keep] [--report FILE]\n"
    "Runs the miner against the local pool while the pool and the solver misbehave\n"
    "and the miner gets SIGKILL now and then (one kill per 150 s, at least one), then\n"
    "checks exits, leftover processes and files, descriptors, memory, log lines and\n"
    "that no solution was lost. Exit status 0 when every goal held.\n"
    "  --seconds N        length of the fault phase, at least 40 (default 600)\n"
    "  --epoch-changes N  epoch changes after it, each a miner restart (default 3)\n"
    "  --chaos-percent N  share of solver runs that misbehave (default 20)\n"
    "  --dir              where the run's files go (default: a new temporary folder,\n"
    "                     removed after a passing run unless --keep is given)\n";

struct Invocation {
  SoakOptions options;
  bool keep = false;
  fs::path report;
};

// Accepts only a whole decimal number in [low, high]: for --seconds, "40s" fails because
// from_chars stops before the 's', and "39" fails because it is below the range. `out` is left
// untouched on failure.
bool ParseNumber(std::string_view text, int64_t low, int64_t high, int64_t& out) {
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    return false;
  }
  out = value;
  return true;
}

// Every flag except --keep takes the next argument as its value. An unknown flag, a missing value
// or a bad number rejects the whole command line, and a repeated flag overwrites the earlier
// value.
bool ParseArguments(const std::vector<std::string_view>& args, Invocation& invocation) {
  SoakOptions& options = invocation.options;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view flag = args[i];
    if (flag == "--keep") {
      invocation.keep = true;
      continue;
    }
    // A value flag in the last position has no value.
    if (i + 1 == args.size()) return false;
    const std::string_view value = args[++i];
    int64_t number = 0;
    if (flag == "--dir") {
      // Made absolute against the current directory at the time of parsing.
      options.dir = fs::absolute(value);
    } else if (flag == "--report") {
      invocation.report = value;
    } else if (flag == "--seconds" && ParseNumber(value, 40, 86400, number)) {
      options.fault_phase = std::chrono::seconds(number);
    } else if (flag == "--epoch-changes" && ParseNumber(value, 0, 100, number)) {
      options.epoch_changes = number;
    } else if (flag == "--seed" && ParseNumber(value, 0, INT64_MAX, number)) {
      // The range stops at INT64_MAX, so the cast never sees a negative value.
      options.seed = static_cast<uint64_t>(number);
    } else if (flag == "--threads" && ParseNumber(value, 1, 64, number)) {
      options.threads = number;
    } else if (flag == "--chaos-percent" && ParseNumber(value, 0, 100, number)) {
      options.chaos_percent = number;
    } else {
      return false;
    }
  }
  return true;
}

// A fresh folder, or the given one when it is empty.
bool PrepareFolder(Invocation& invocation) {
  // A reference, so the temporary folder chosen here is written back into the options.
  fs::path& dir = invocation.options.dir;
  if (dir.empty()) {
    // mkdtemp replaces the XXXXXX in place and creates the folder.
    std::string pattern = (fs::temp_directory_path() / "korvane-soak-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return false;
    dir = pattern;
    return true;
  }
  std::error_code error;
  fs::create_directories(dir, error);
  // create_directories accepts an existing folder. is_empty then fails for anything that is not an
  // empty directory, and the second error check catches is_empty's own error.
  return !error && fs::is_empty(dir, error) && !error;
}

}  // namespace

int main(int argc, char** argv) {
  Invocation invocation;
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  // --help counts only as the sole argument; anywhere else it is an unknown flag and leads to exit
  // status 2.
  if (args.size() == 1 && args[0] == "--help") {
    std::cout << kUsage;
    return 0;
  }
  if (!ParseArguments(args, invocation)) {
    std::cerr << kUsage;
    return 2;
  }
  // Must be read before PrepareFolder fills in a temporary dir, since afterwards dir is never
  // empty.
  const bool own_folder = invocation.options.dir.empty();
  if (!PrepareFolder(invocation)) {
    std::cerr << "korvane-soak: --dir must name an empty folder\n";
    return 2;
  }
  SoakOptions& options = invocation.options;
  options.miner_program = KORVANE_MINER_PROGRAM;
  options.solver_program = KORVANE_SOLVER_PROGRAM;
  options.chaos_solver_program = KORVANE_CHAOS_SOLVER_PROGRAM;

  // The soak hashes each reported solution at the end, beside the
  // supervisor's thread.
  korvane::crypto::InitBlake3();
  korvane::soak::SoakResult result;
  try {
    // If the run breaks off, no report is printed and the folder is kept.
    result = korvane::soak::RunSoak(options);
  } catch (const std::exception& error) {
    std::cerr << "korvane-soak: the run broke off: " << error.what() << "\n";
    return 1;
  }
  // The folder is added to the report only after the run.
  result.report["dir"] = options.dir.string();
  const std::string report = result.report.dump(2) + "\n";
  std::cout << report;
  // The same text goes to the --report file when one is given.
  if (!invocation.report.empty()) std::ofstream(invocation.report) << report;

  const bool passed = result.failures.empty();
  for (const std::string& failure : result.failures) std::cerr << "FAILED: " << failure << "\n";
  std::cerr << (passed ? "soak passed" : "soak failed") << " (files in " << options.dir.string()
            << ")\n";
  // Only a passing run in a folder created here, without --keep, is removed, and removal errors
  // are ignored. Failing runs and --dir folders keep their files.
  if (passed && own_folder && !invocation.keep) {
    std::error_code ignored;
    fs::remove_all(options.dir, ignored);
  }
  return passed ? 0 : 1;
}
