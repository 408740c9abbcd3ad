/*
 * Turns the command line into Options, driven by one table of rules; each rule names an option,
 * its value placeholder, its help line and a function that checks the value and stores it. The
 * same table serves both the lookup in ParseOptions and the option list in Usage, so adding a rule
 * adds both. ParseOptions accepts --name=value or --name value and refuses stray arguments,
 * unknown options and repeats of non-repeatable ones. After the loop it checks the rules that span
 * several options and fills in the default ready file.
 */
#include "localpool/options.hpp"

#include <algorithm>
#include <charconv>
#include <functional>
#include <limits>
#include <set>
#include <string_view>

#include <fmt/format.h>

#include "base/listen_address.hpp"
#include "base/text.hpp"
#include "crypto/hex.hpp"

namespace korvane::localpool {
namespace {

using base::Status;

// One command-line option; a rule with an empty value_name is a switch that takes no value.
// Repeatable rules skip the given-twice check.
struct OptionRule {
  std::string_view name;
  std::string_view value_name;  // empty for switches
  std::string_view help;
  std::function<Status(Options&, const std::string&)> apply;
  bool repeatable = false;
};

// Requires from_chars to consume the whole text and the result to lie in 0..max. For example "12x"
// stops at 'x' and is refused, "-5" parses but fails the sign check, and a value too large for
// int64 is reported by from_chars as out of range.
base::Result<int64_t> ParseInteger(const std::string& text, int64_t max) {
  int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end || value < 0 || value > max) {
    return base::Fail(fmt::format("{} is not a whole number from 0 to {}", base::Quote(text), max));
  }
  return value;
}

// A file name the miner can ask for: no folder part, no hidden name.
bool IsPlainFileName(std::string_view name) {
  // Only letters, digits, '.', '_' and '-' are allowed, so no '/' can slip in. A leading dot is
  // refused, which also rules out "..": "solver.bin" passes, while ".hidden" and "../x" fail.
  return !name.empty() && name.front() != '.' && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
  });
}

// The value splits at the first '=', so "a=b=c" serves path "b=c" under the name "a". "=path"
// fails because the empty name is not a plain file name.
Status AddSolverFile(Options& options, const std::string& value) {
  const size_t equals = value.find('=');
  if (equals == std::string::npos) {
    if (value.empty()) return base::Fail("the path is empty");
    // Without a NAME, one entry is added per default name, all sharing the path. Giving a second
    // --solver PATH therefore repeats those names and is refused later as served twice.
    for (const auto& name : DefaultSolverNames()) options.solver_files.push_back({name, value});
    return {};
  }
  const std::string name = value.substr(0, equals);
  const std::string path = value.substr(equals + 1);
  if (!IsPlainFileName(name)) {
    return base::Fail(fmt::format("{} is not a plain file name", base::Quote(name)));
  }
  if (path.empty()) return base::Fail("the path is empty");
  options.solver_files.push_back({name, path});
  return {};
}

Status SetTimings(Options& options, const std::string& value) {
  // Parsing without exceptions yields a discarded value on bad JSON. Only the top-level shape is
  // checked here: an array or a number is refused, but the members of the object are not.
  auto timings = nlohmann::json::parse(value, nullptr, /*allow_exceptions=*/false);
  if (timings.is_discarded() || !timings.is_object()) {
    return base::Fail("must be a JSON object of milliseconds, e.g. {\"checkin_interval\":500}");
  }
  options.timings_ms = std::move(timings);
  return {};
}

Status SetSeedCredentials(Options& options, const std::string& value) {
  // The text must decode as hex before the credentials are derived. An error from the derivation
  // is passed on with its own wording.
  auto seed = crypto::DecodeHex(value);
  if (!seed) return base::Fail("must be hex digits");
  auto credentials = CredentialsFromSeed(*seed);
  if (!credentials) return base::Fail(credentials.error());
  options.seed_credentials = std::move(*credentials);
  return {};
}

Status SetMetricsListen(Options& options, const std::string& value) {
  // The address is only validated; the text is stored exactly as given.
  if (!base::ParseListenAddress(value)) {
    return base::Fail("must be <IPv4 address>:<port> or [<IPv6 address>]:<port>");
  }
  options.metrics_listen = value;
  return {};
}

// Shared by every path option, so an empty path is refused the same way for each.
Status SetPath(std::filesystem::path& target, const std::string& value) {
  if (value.empty()) return base::Fail("the path is empty");
  target = value;
  return {};
}

// A function-local static, built once on first use. Its order is the order in which Usage lists
// the options.
const std::vector<OptionRule>& Rules() {
  static const std::vector<OptionRule> rules = {
      {"state-dir", "DIR",
       "folder for the certificate authority, server key and ready file (required)",
       [](Options& o, const std::string& v) { return SetPath(o.state_dir, v); }},
      {"miner-dir", "DIR", "miner folder that receives deployment.json (required)",
       [](Options& o, const std::string& v) { return SetPath(o.miner_dir, v); }},
      {"solver", "[NAME=]PATH",
       "serve PATH at /korvaned/NAME; without NAME as vesk2-solver-avx2 and vesk2-solver-avx512 "
       "(repeatable)",
       AddSolverFile, /*repeatable=*/true},
      {"epoch", "N", "first epoch (default 300)",
       [](Options& o, const std::string& v) -> Status {
         // Capped at the uint32 range even though Options stores an int64.
         auto n = ParseInteger(v, std::numeric_limits<uint32_t>::max());
         if (!n) return base::Fail(n.error());
         o.epoch = *n;
         return {};
       }},
      {"credentials-from-seed", "HEX",
       "take the first epoch and the credentials from this 240-byte work seed",
       SetSeedCredentials},
      {"epoch-interval-ms", "MS", "advance the epoch every MS milliseconds (default 0: never)",
       [](Options& o, const std::string& v) -> Status {
         // Milliseconds, capped at the int32 range; 0 means the epoch never advances on a timer.
         auto n = ParseInteger(v, std::numeric_limits<int32_t>::max());
         if (!n) return base::Fail(n.error());
         o.epoch_interval = std::chrono::milliseconds(*n);
         return {};
       }},
      {"http", "", "serve the pool API over plain HTTP as well",
       [](Options& o, const std::string&) -> Status {
         o.serve_http = true;
         return {};
       }},
      {"assign-node", "https|http",
       "pool listener the assignment service hands out (default https)",
       [](Options& o, const std::string& v) -> Status {
         // Matched exactly, so "HTTPS" is refused.
         if (v != "https" && v != "http") return base::Fail("must be https or http");
         o.node_scheme = v == "http" ? NodeScheme::Http : NodeScheme::Https;
         return {};
       }},
      {"refuse-assignment", "", "start with the assignment service refusing every worker",
       [](Options& o, const std::string&) -> Status {
         o.refuse_assignment = true;
         return {};
       }},
      {"not-trainer", "N", "answer the first N submissions with not_trainer (default 0)",
       [](Options& o, const std::string& v) -> Status {
         // This count of submissions is answered with not_trainer before any other verdict.
         auto n = ParseInteger(v, std::numeric_limits<int32_t>::max());
         if (!n) return base::Fail(n.error());
         o.not_trainer = *n;
         return {};
       }},
      {"legacy-credentials", "", "hand out trainer_pk/trainer_pop instead of signer_pk/signer_pop",
       [](Options& o, const std::string&) -> Status {
         o.legacy_credentials = true;
         return {};
       }},
      {"timings-ms", "JSON", "timings_ms object written into deployment.json for the miner",
       SetTimings},
      {"metrics-listen", "ADDRESS",
       "metrics_listen written into deployment.json: where the miner serves its metrics and status "
       "page (port 0: any free one)",
       SetMetricsListen},
      {"log-file", "PATH", "append the pool's JSON log records here (default: standard error)",
       [](Options& o, const std::string& v) { return SetPath(o.log_file, v); }},
      {"ready-file", "PATH",
       "where to write the listening addresses (default: STATE-DIR/ready.json)",
       [](Options& o, const std::string& v) { return SetPath(o.ready_file, v); }},
  };
  return rules;
}

// Linear search over the table by exact name.
const OptionRule* FindRule(std::string_view name) {
  for (const auto& rule : Rules()) {
    if (rule.name == name) return &rule;
  }
  return nullptr;
}

// The epoch and seed conflict is decided by presence in `given`, so even "--epoch 300", which
// equals the default, is refused together with a seed. Solver names must be unique across every
// --solver entry, whether given with a NAME or expanded from the defaults.
Status CheckCombination(const Options& options, const std::set<std::string_view>& given) {
  if (options.state_dir.empty()) return base::Fail("--state-dir is required");
  if (options.miner_dir.empty()) return base::Fail("--miner-dir is required");
  if (given.contains("epoch") && given.contains("credentials-from-seed")) {
    return base::Fail("--epoch and --credentials-from-seed both set the first epoch");
  }
  if (options.node_scheme == NodeScheme::Http && !options.serve_http) {
    return base::Fail("--assign-node http needs --http");
  }
  std::set<std::string> names;
  for (const auto& file : options.solver_files) {
    if (!names.insert(file.name).second) {
      return base::Fail(fmt::format("--solver: {} is served twice", base::Quote(file.name)));
    }
  }
  return {};
}

}  // namespace

// Checks every argument wherever it stands, so "--state-dir --help" also shows the usage text.
bool IsHelpRequest(const std::vector<std::string>& args) {
  return std::any_of(args.begin(), args.end(), [](const std::string& arg) {
    return arg == "-h" || arg == "-help" || arg == "--help";
  });
}

base::Result<Options> ParseOptions(const std::vector<std::string>& args) {
  Options options;
  std::set<std::string_view> seen;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Refuses positional arguments and a bare "--".
    if (!arg.starts_with("--") || arg.size() == 2) {
      return base::Fail(fmt::format("unexpected argument {}", base::Quote(arg)));
    }
    const size_t equals = arg.find('=');
    // The name is the text between "--" and the first '='. For "--epoch=5" the '=' is at 7, so
    // substr(2, 5) gives "epoch".
    const std::string name =
        arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
    const OptionRule* rule = FindRule(name);
    if (rule == nullptr) return base::Fail(fmt::format("unknown option --{}", name));
    // `seen` holds views into the static rule table, so they stay valid. Repeatable options are
    // never added to it.
    if (!rule->repeatable && !seen.insert(rule->name).second) {
      return base::Fail(fmt::format("option --{} is given twice", name));
    }
    std::string value;
    // A switch never consumes the next argument.
    if (rule->value_name.empty()) {
      if (equals != std::string::npos)
        return base::Fail(fmt::format("option --{} takes no value", name));
    } else if (equals != std::string::npos) {
      value = arg.substr(equals + 1);
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      return base::Fail(fmt::format("option --{} needs a value", name));
    }
    if (auto status = rule->apply(options, value); !status) {
      return base::Fail(fmt::format("invalid value for --{}: {}", name, status.error()));
    }
  }
  if (auto status = CheckCombination(options, seen); !status) return base::Fail(status.error());
  // Runs after CheckCombination, so state_dir is known to be non-empty here.
  if (options.ready_file.empty()) options.ready_file = options.state_dir / "ready.json";
  return options;
}

std::string Usage() {
  std::string usage =
      "Usage: korvane-localpool --state-dir DIR --miner-dir DIR [options]\n"
      "\n"
      "A local mining pool for demos and tests: the pool API, the node-assignment service and\n"
      "the solver download location on 127.0.0.1, over HTTPS with a certificate made at start.\n"
      "It writes deployment.json into the miner folder and, once it listens, a ready file with\n"
      "its addresses and the control token.\n"
      "\n"
      "Options:\n";
  for (const auto& rule : Rules()) {
    const std::string left = rule.value_name.empty()
                                 ? fmt::format("--{}", rule.name)
                                 : fmt::format("--{} {}", rule.name, rule.value_name);
    // The option and its placeholder are padded to 28 columns so the help texts line up.
    usage += fmt::format("  {:<28} {}\n", left, rule.help);
  }
  usage += fmt::format("  {:<28} {}\n", "--help", "show this text");
  usage +=
      "\n"
      "Run-time controls (plain HTTP on 127.0.0.1; control_url and control_token are in the\n"
      "ready file; send \"Authorization: Bearer <control_token>\"):\n"
      "  POST /control/advance-epoch\n"
      "  POST /control/refuse-assignment, POST /control/restore-assignment\n"
      "  POST /control/not-trainer      optional body {\"count\": N}\n"
      "  POST /control/node-url         body {\"url\": \"https://...\"}\n"
      "  POST /control/fault            body {\"service\": \"pool\"|\"assignment\",\n"
      "                                 \"fault\": \"drop\"|\"server-error\"|\"stall\"|\"malformed\"|\n"
      "                                          \"long-refusal\"|\"wide\"|\"big-page\",\n"
      "                                 \"count\": N, \"delay_ms\": M, \"path\": \"/api/mining/submit\"}\n"
      "                                 (the next N requests, or the next N to path, get the fault)\n"
      "  POST /control/outage           body {\"ms\": 1..600000, \"kind\": \"502\"|\"drop\"}\n"
      "                                 (every pool API request for ms milliseconds gets the kind)\n"
      "  GET  /control/state\n";
  return usage;
}

}  // namespace korvane::localpool
