/*
 * Tests FlagSet, an option parser where options take one or two leading dashes and a value either
 * after = or as the next argument. Parsing stops at the first plain argument, a lone dash or --.
 * Parse returns an outcome holding ok, an exit status, diagnostics that end in the usage text, any
 * output, and the names of the options it saw. Help and the optional version option end parsing
 * with status 0, while unknown options, missing values and bad syntax give status 2.
 */
#include "config/flag_set.hpp"

#include <gtest/gtest.h>

namespace korvane::config {
namespace {

class FlagSetTest : public ::testing::Test {
 protected:
  FlagSetTest() {
    // Each option is bound to a field by pointer, and Parse writes the parsed value through it.
    set_.String("worker", &worker_, "Worker name");
    set_.String("node-url", &node_url_, "Direct node URL");
    set_.Bool("debug", &debug_, "Enable debug logging");
  }

  FlagSet set_{"miner"};
  std::string worker_;
  std::string node_url_;
  bool debug_ = false;
};

TEST_F(FlagSetTest, ValueForms) {
  struct Case {
    std::vector<std::string> args;
    std::string worker;
    bool debug;
  };
  // A boolean option never takes the following argument as its value. After = it accepts forms
  // such as T and false, but "yes" is an error, as the error cases show.
  const Case cases[] = {
      {{"-worker", "a"}, "a", false},
      {{"--worker=b"}, "b", false},
      {{"--worker", "--debug"}, "--debug", false},  // the next argument is the value, dash or not
      {{"--worker=", "x"}, "", false},
      {{"--debug", "--worker", "c"}, "c", true},
      {{"--worker", "a", "--worker", "b"}, "b", false},  // last one wins
      {{"run", "--debug"}, "", false},                   // a plain argument ends parsing
      {{"-", "--debug"}, "", false},                     // so does a lone dash
      {{"--", "--debug"}, "", false},                    // and "--"
      {{"--debug=false"}, "", false},
      {{"--debug=T"}, "", true},
  };
  // A fresh FlagSet and fresh variables for each case keep values parsed in one case out of the
  // next.
  for (const auto& c : cases) {
    FlagSet set("miner");
    std::string worker;
    bool debug = false;
    set.String("worker", &worker, "Worker name");
    set.Bool("debug", &debug, "Enable debug logging");
    auto outcome = set.Parse(c.args);
    EXPECT_TRUE(outcome.ok) << c.args[0];
    EXPECT_EQ(worker, c.worker) << c.args[0];
    EXPECT_EQ(debug, c.debug) << c.args[0];
  }
}

TEST_F(FlagSetTest, VisitedRecordsExplicitFalse) {
  auto outcome = set_.Parse({"--debug=false"});
  // visited lets a caller tell an explicit false apart from an option that was not given.
  EXPECT_TRUE(outcome.visited.contains("debug"));
  EXPECT_FALSE(debug_);
}

TEST_F(FlagSetTest, UsageListsOptionsSortedWithTypes) {
  // Options are listed in name order. A boolean shows no type, a string option shows "string", and
  // each help text sits on its own indented line after a tab.
  EXPECT_EQ(set_.Usage(),
            "Usage of miner:\n"
            "  -debug\n    \tEnable debug logging\n"
            "  -node-url string\n    \tDirect node URL\n"
            "  -worker string\n    \tWorker name\n");
}

TEST_F(FlagSetTest, ErrorsAndHelp) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string first_line;
  };
  // -h, --help and -help with any value ask for help. This gives status 0 but still returns ok
  // false, with the usage text in diagnostics.
  const Case cases[] = {
      {{"--bogus"}, 2, "flag provided but not defined: -bogus"},
      {{"--worker"}, 2, "flag needs an argument: -worker"},
      {{"--debug=yes"}, 2, "invalid boolean value \"yes\" for -debug: parse error"},
      {{"---x"}, 2, "bad flag syntax: ---x"},
      {{"-=x"}, 2, "bad flag syntax: -=x"},
      {{"-h"}, 0, "Usage of miner:"},
      {{"--help"}, 0, "Usage of miner:"},
      {{"-help=1"}, 0, "Usage of miner:"},
  };
  // Only the first line of diagnostics is compared with the case, and the rest must be exactly the
  // usage text.
  for (const auto& c : cases) {
    auto outcome = set_.Parse(c.args);
    EXPECT_FALSE(outcome.ok) << c.args[0];
    EXPECT_EQ(outcome.exit_status, c.status) << c.args[0];
    EXPECT_EQ(outcome.diagnostics.substr(0, outcome.diagnostics.find('\n')), c.first_line);
    EXPECT_TRUE(outcome.diagnostics.ends_with(set_.Usage())) << c.args[0];
  }
}

// The version is asked for as help is, anywhere an option may stand; it is
// not one of the listed options, and without a text it is not an option.
TEST_F(FlagSetTest, VersionOptionEndsParsingWithTheVersionText) {
  const std::vector<std::string> asks[] = {
      {"--version"}, {"-version"}, {"--version=no"}, {"--worker", "w", "--version", "--bogus"}};
  // Version sets the text for the version option. When it is asked for, the text goes to output
  // and diagnostics stay empty, even when an unknown option follows it.
  set_.Version("miner 1.2.3\n");
  for (const auto& args : asks) {
    auto outcome = set_.Parse(args);
    EXPECT_FALSE(outcome.ok) << args[0];
    EXPECT_EQ(outcome.exit_status, 0) << args[0];
    EXPECT_EQ(outcome.output, "miner 1.2.3\n") << args[0];
    EXPECT_EQ(outcome.diagnostics, "") << args[0];
  }
  EXPECT_EQ(set_.Usage().find("version"), std::string::npos);

  // As the value of a string option, --version is taken literally and does not ask for the
  // version.
  auto asValue = set_.Parse({"--worker", "--version"});
  EXPECT_TRUE(asValue.ok);
  EXPECT_EQ(worker_, "--version");
  EXPECT_TRUE(set_.Parse({"--", "--version"}).ok);

  // Without Version, --version is treated as an unknown option.
  FlagSet without("miner");
  auto unknown = without.Parse({"--version"});
  EXPECT_EQ(unknown.exit_status, 2);
  EXPECT_TRUE(unknown.diagnostics.starts_with("flag provided but not defined: -version\n"));
  EXPECT_EQ(unknown.output, "");
}

}  // namespace
}  // namespace korvane::config
