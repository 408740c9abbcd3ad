/*
 * Produces and prints the miner's help text, and tells whether the command line asks for it.
 * HelpText puts one example node address, taken from the build-time macro
 * KORVANE_EXAMPLE_NODE_URL, into three places of a raw-string template. printHelp writes that text
 * to standard output, and IsHelpRequest looks only at the first argument.
 */
#include "app/help.hpp"

#include <cstdio>
#include <string_view>

#include <fmt/format.h>

namespace korvane::app {

std::string HelpText() {
  constexpr std::string_view kExampleNodeURL = KORVANE_EXAMPLE_NODE_URL;
  // The raw string is a fmt format string: {0} is the node address in all three examples, and any
  // literal brace added to the text must be doubled as {{ or }}.
  return fmt::format(
      R"(Korvane Miner - High-performance mining client for the Korvane blockchain

Usage: miner [options]

Command-line Options:
  --node-url URL              Direct node URL (bypasses pool assignment)
  --pool-id UUID              Pool UUID (mutually exclusive with pool-name)
  --pool-name NAME            Pool name (mutually exclusive with pool-id)
  --miner-folder PATH         Miner folder path
  --external-solver-path PATH Path to external solver binary
  --worker NAME               Worker name
  --miner NAME                Miner instance name
  --threads N                 Number of mining threads (AUTO or number)
  --optimize-for TARGET       External solver target (x86, cuda, avx2, avx512)
  --gpu-ids IDS               GPU IDs for CUDA solver (comma-separated, e.g., 0,1,2)
  --debug                     Enable debug logging
  --log-path PATH             Path for log files (default: logs)
  -h, --help                  Show this help message
  --version                   Show the version and exit

Environment Variables:
  NODE_URL                    Direct node URL
  POOL_ID                     Pool UUID
  POOL_NAME                   Pool name
  MINERFOLDER                 Miner folder path
  EXTERNAL_SOLVER_PATH        Path to external solver binary
  LOG_PATH                    Path for log files
  WORKER_NAME                 Worker name
  MINER_NAME                  Miner instance name
  THREADS                     Number of mining threads
  OPTIMIZE_FOR                External solver target
  GPU_IDS                     GPU IDs for CUDA solver (comma-separated)
  DEBUG                       Enable debug logging (true/1/yes)

Priority: Command-line flags > Environment variables > Defaults

Examples:
  # Run with command-line options
  ./miner --node-url {0} --worker my-worker --threads 4

  # Run with environment variables
  NODE_URL={0} WORKER_NAME=my-worker ./miner

  # Run with mixed configuration
  NODE_URL={0} ./miner --worker my-worker --debug

  # Run with CUDA solver and specific GPU IDs
  ./miner --optimize-for cuda --gpu-ids 0,1 --worker gpu-worker
)",
      kExampleNodeURL);
}

void printHelp() {
  const std::string text = HelpText();
  // fwrite with an explicit length writes the text as it is, with no format handling and no added
  // newline; the flush makes it appear before a caller exits.
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

bool IsHelpRequest(int argc, char** argv) {
  if (argc < 2) return false;
  // argc is at least 2 here, so argv[1] exists; a help flag placed after other options is not
  // recognised.
  const std::string_view first = argv[1];
  return first == "-h" || first == "--help" || first == "help";
}

}  // namespace korvane::app
