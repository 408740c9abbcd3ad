/*
 * Parses command-line options into caller-owned variables registered beforehand with String and
 * Bool. Parse walks the arguments left to right, writing each value through its stored pointer and
 * recording the name; the first error returns at once, so earlier options are already written.
 * Help, version and errors come back as an outcome with ok false rather than ending the process.
 */
#include "config/flag_set.hpp"

#include <fmt/format.h>

#include "base/text.hpp"

namespace korvane::config {

bool ParseBoolLiteral(const std::string& text, bool& ok) {
  ok = true;
  // Only these exact spellings count; "yes" or "TrUe" set ok to false.
  if (text == "1" || text == "t" || text == "T" || text == "TRUE" || text == "true" ||
      text == "True") {
    return true;
  }
  if (text == "0" || text == "f" || text == "F" || text == "FALSE" || text == "false" ||
      text == "False") {
    return false;
  }
  ok = false;
  return false;
}

void FlagSet::String(const std::string& name, std::string* target, const std::string& help) {
  // Registering a name again replaces the earlier option; flags_ is a map, so Usage lists names
  // sorted.
  flags_[name] = Flag{.is_bool = false, .string_target = target, .bool_target = nullptr, .help = help};
}

void FlagSet::Bool(const std::string& name, bool* target, const std::string& help) {
  flags_[name] = Flag{.is_bool = true, .string_target = nullptr, .bool_target = target, .help = help};
}

std::string FlagSet::Usage() const {
  std::string usage = fmt::format("Usage of {}:\n", name_);
  for (const auto& [name, flag] : flags_) {
    usage += fmt::format("  -{}{}\n    \t{}\n", name, flag.is_bool ? "" : " string", flag.help);
  }
  return usage;
}

FlagParseOutcome FlagSet::Failure(const std::string& message) const {
  return FlagParseOutcome{.ok = false,
                          .exit_status = 2,
                          .diagnostics = message + "\n" + Usage(),
                          .visited = {},
                          .output = {}};
}

FlagParseOutcome FlagSet::Parse(const std::vector<std::string>& args) {
  FlagParseOutcome outcome;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" or any argument not starting with a dash ends option parsing and is left unread.
    if (arg.size() < 2 || arg[0] != '-') break;
    if (arg == "--") break;

    const size_t dashes = arg[1] == '-' ? 2 : 1;
    std::string name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return Failure(fmt::format("bad flag syntax: {}", arg));
    }
    std::string value;
    // Splits at the first "=", so "-worker=a=b" sets worker to "a=b".
    const size_t equals = name.find('=');
    const bool has_value = equals != std::string::npos;
    if (has_value) {
      value = name.substr(equals + 1);
      name.resize(equals);
    }

    auto found = flags_.find(name);
    if (found == flags_.end()) {
      // Reached only after a lookup miss, so a registered option named help or version would take
      // precedence.
      if (name == "help" || name == "h") {
        return FlagParseOutcome{
            .ok = false, .exit_status = 0, .diagnostics = Usage(), .visited = {}, .output = {}};
      }
      if (name == "version" && !version_.empty()) {
        return FlagParseOutcome{
            .ok = false, .exit_status = 0, .diagnostics = {}, .visited = {}, .output = version_};
      }
      return Failure(fmt::format("flag provided but not defined: -{}", name));
    }

    Flag& flag = found->second;
    if (flag.is_bool) {
      bool parsed = true;
      // A bool option never consumes the next argument: "-debug false" sets debug to true, then
      // parsing stops at "false".
      if (has_value) {
        bool ok = false;
        parsed = ParseBoolLiteral(value, ok);
        if (!ok) {
          return Failure(fmt::format("invalid boolean value {} for -{}: parse error",
                                     base::Quote(value), name));
        }
      }
      *flag.bool_target = parsed;
    } else {
      if (!has_value) {
        // Without "=", the next argument is taken whatever it looks like: "-worker -debug" sets
        // worker to "-debug".
        if (i + 1 >= args.size()) return Failure(fmt::format("flag needs an argument: -{}", name));
        value = args[++i];
      }
      *flag.string_target = value;
    }
    outcome.visited.insert(name);
  }
  return outcome;
}

}  // namespace korvane::config
