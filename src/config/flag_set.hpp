#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace korvane::config {

// What parsing the command line came to.
struct FlagParseOutcome {
  // Empty when parsing succeeded; otherwise the process should write
  // `diagnostics` to standard error and `output` to standard output, and
  // end with `exit_status`.
  bool ok = true;
  int exit_status = 0;
  std::string diagnostics;
  // Names of the options that appeared on the command line.
  std::set<std::string> visited;
  // The version text, when the command line asked for it.
  std::string output;
};

// The command-line syntax users know from the miner: options with one or two
// dashes, values after "=" or in the next argument, boolean options that take
// no separate value, parsing ending at the first non-option or after "--",
// and a usage listing sorted by option name. "-h", "-help" and "--help"
// end parsing with the usage listing, and, once a version text is set,
// "-version" and "--version" end it with that text; neither is listed.
class FlagSet {
 public:
  explicit FlagSet(std::string name) : name_(std::move(name)) {}

  void String(const std::string& name, std::string* target, const std::string& help);
  void Bool(const std::string& name, bool* target, const std::string& help);
  // What "-version" and "--version" print, line feed included.
  void Version(std::string text) { version_ = std::move(text); }

  FlagParseOutcome Parse(const std::vector<std::string>& args);

  std::string Usage() const;

 private:
  struct Flag {
    bool is_bool = false;
    std::string* string_target = nullptr;
    bool* bool_target = nullptr;
    std::string help;
  };

  FlagParseOutcome Failure(const std::string& message) const;

  std::string name_;
  std::map<std::string, Flag> flags_;
  std::string version_;
};

// Reads a boolean option value: 1, t, T, TRUE, true, True, 0, f, F, FALSE,
// false or False. False in `ok` for anything else.
bool ParseBoolLiteral(const std::string& text, bool& ok);

}  // namespace korvane::config
