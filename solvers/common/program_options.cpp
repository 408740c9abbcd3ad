/*
 * Turns a solver run's command line and environment into ProgramOptions, reads the work seed from
 * SOL_SEED, and holds the --help text. ParseProgramOptions applies the SOLVER_TIMEOUT_MS and
 * SOLVER_VERBOSE variables first and then walks the arguments, so a matching argument overwrites
 * what a variable set. Every failure comes back as a base::Result error, not as an exit. Variables
 * are read through the EnvironmentLookup callback, so the caller decides where they come from.
 */
#include "common/program_options.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/parse_number.hpp"
#include "base/text.hpp"
#include "crypto/hex.hpp"

namespace korvane::solverprogram {
namespace {

// The variable and the flag share this check, so both reject the same inputs with a message naming
// where the text came from. Text base::ParseInt64 cannot read fails, and so do zero and negative
// values: "0" or "-5" fail, while "2500" gives 2500.
base::Result<int64_t> TimeoutValue(std::string_view text, std::string_view source) {
  const auto value = base::ParseInt64(text);
  if (!value || *value <= 0) {
    return base::Fail(
        fmt::format("invalid time-out {} for {}: want a positive number of "
                    "milliseconds",
                    base::Quote(text), source));
  }
  return *value;
}

}  // namespace

base::Result<ProgramOptions> ParseProgramOptions(std::span<const std::string> args,
                                                 const EnvironmentLookup& environment,
                                                 GpuIdsOption gpu_ids) {
  ProgramOptions options;
  // Variables are read before the argument loop, so a later --timeout or --verbose takes
  // precedence over them.
  if (const char* timeout = environment("SOLVER_TIMEOUT_MS")) {
    auto value = TimeoutValue(timeout, "SOLVER_TIMEOUT_MS");
    if (!value) return base::Fail(value.error());
    options.timeout_ms = *value;
  }
  if (const char* verbose = environment("SOLVER_VERBOSE")) {
    // Only the exact text "true" turns verbose on. Any other set value, such as "1" or "TRUE",
    // turns it off, and an unset variable leaves the default.
    options.verbose = std::string_view(verbose) == "true";
  }
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--timeout") {
      // This is checked before ++i, so a --timeout at the end of args cannot read past the end.
      if (i + 1 == args.size()) return base::Fail("--timeout needs a value in milliseconds");
      auto value = TimeoutValue(args[++i], "--timeout");
      if (!value) return base::Fail(value.error());
      options.timeout_ms = *value;
    } else if (arg == "--verbose") {
      options.verbose = true;
    } else if (arg == "--benchmark") {
      options.benchmark = true;
    } else if (arg == "--no-hugepages") {
      options.no_hugepages = true;
    } else if (arg == "--gpu-ids") {
      if (gpu_ids == GpuIdsOption::kRefused) {
        return base::Fail(
            "--gpu-ids is not supported: this solver is a CPU build without GPU support");
      }
      if (i + 1 == args.size() || args[i + 1].empty()) {
        return base::Fail("--gpu-ids needs a list of device numbers, e.g. 0,2");
      }
      // The text is kept raw. An empty next argument was refused above, so gpu_ids is empty only
      // when the flag was not given.
      options.gpu_ids = args[++i];
    } else if (arg == "-h" || arg == "--help") {
      // Help only sets a flag and parsing goes on, so an invalid argument after -h still fails the
      // parse.
      options.help = true;
    } else {
      // Any unrecognised argument fails the whole parse, including a value with no flag before it.
      // Parsing stops at the first error, so later arguments are never examined.
      return base::Fail(fmt::format("unknown argument {}", base::Quote(arg)));
    }
  }
  return options;
}

base::Result<std::array<uint8_t, solver::SolSeedSize>> ReadSeed(
    const EnvironmentLookup& environment) {
  const char* text = environment("SOL_SEED");
  if (text == nullptr) return base::Fail("SOL_SEED is not set");
  auto bytes = crypto::DecodeHex(text);
  // Fails both on text DecodeHex rejects and on a decoded length other than SolSeedSize. The
  // message gives the length in hex digits, two per byte.
  if (!bytes || bytes->size() != solver::SolSeedSize) {
    return base::Fail(fmt::format("SOL_SEED must be {} hex digits", 2 * solver::SolSeedSize));
  }
  std::array<uint8_t, solver::SolSeedSize> seed;
  // The size check above guarantees that bytes fills the array exactly.
  std::copy(bytes->begin(), bytes->end(), seed.begin());
  return seed;
}

std::string ProgramUsage() {
  return "Usage: korvane-solver [--timeout MS] [--verbose] [--benchmark] [--no-hugepages]\n"
         "\n"
         "Searches for a proof-of-work solution of the 240-byte seed given as 480 hex digits\n"
         "in SOL_SEED. The first attempt is the seed itself; later attempts advance its last\n"
         "12 bytes (the nonce). A solution (the seed, then tensor C encrypted with the\n"
         "layer-1 key) is written to standard output as hex, and the run ends with status 0.\n"
         "Without a solution the run ends with status 1; a usage or setup error gives 2.\n"
         "Metrics are written to standard error as key=value lines.\n"
         "\n"
         "  --timeout MS     stop starting attempts after MS milliseconds (default 30000;\n"
         "                   also SOLVER_TIMEOUT_MS)\n"
         "  --verbose        report progress on standard error (also SOLVER_VERBOSE=true)\n"
         "  --benchmark      make 1000 attempts (fewer if the time-out comes first), going on\n"
         "                   after solutions, then print the metrics and no solution\n"
         "  --no-hugepages   accepted for compatibility: an attempt works in the first-level\n"
         "                   cache and never needs huge pages\n"
         "\n"
         "The layer-1 secret is read from the deployment settings file named by\n"
         "KORVANE_DEPLOYMENT_FILE, else from ../deployment.json beside this program's folder.\n";
}

}  // namespace korvane::solverprogram
