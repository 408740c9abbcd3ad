/*
 * Checks the local pool's command-line parsing. ParseOptions turns an argument list into either an
 * options value or an error whose text names the bad option. IsHelpRequest spots a help flag, and
 * Usage lists the options. All but the two missing-folder cases build their arguments with
 * WithFolders, because --state-dir and --miner-dir are both required. The tests cover the
 * defaults, every option set at once, the byte layout read by --credentials-from-seed, one error
 * for each kind of bad input, and help detection.
 */
#include "localpool/options.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/base58.hpp"
#include "crypto/hex.hpp"

namespace korvane::localpool {
namespace {

using Args = std::vector<std::string>;

// Puts the two required folder options in front of the test's own arguments, so a trailing option
// such as a bare --epoch stays last and still lacks its value.
Args WithFolders(Args args) {
  args.insert(args.begin(), {"--state-dir", "state", "--miner-dir", "miner"});
  return args;
}

TEST(OptionsTest, DefaultsNeedOnlyTheTwoFolders) {
  auto options = ParseOptions(WithFolders({}));
  ASSERT_TRUE(options) << options.error().Text();
  EXPECT_EQ(options->state_dir, "state");
  EXPECT_EQ(options->miner_dir, "miner");
  // Without --ready-file, the ready file is placed inside the state folder.
  EXPECT_EQ(options->ready_file, std::filesystem::path("state") / "ready.json");
  EXPECT_EQ(options->epoch, 300);
  EXPECT_EQ(options->epoch_interval.count(), 0);
  EXPECT_FALSE(options->serve_http);
  EXPECT_EQ(options->node_scheme, NodeScheme::Https);
  EXPECT_FALSE(options->refuse_assignment);
  EXPECT_EQ(options->not_trainer, 0);
  EXPECT_TRUE(options->solver_files.empty());
  // timings_ms holds JSON, and when it is unset it stays null rather than an empty object.
  EXPECT_TRUE(options->timings_ms.is_null());
  EXPECT_EQ(options->metrics_listen, "");
  EXPECT_TRUE(options->log_file.empty());
}

TEST(OptionsTest, ReadsEveryBehaviour) {
  // Mixes both value forms, --name=value and --name value, and gives --solver twice: once as a
  // bare path and once as name=path.
  auto options = ParseOptions(WithFolders({"--epoch=7",
                                           "--epoch-interval-ms",
                                           "250",
                                           "--http",
                                           "--assign-node",
                                           "http",
                                           "--refuse-assignment",
                                           "--not-trainer",
                                           "3",
                                           "--legacy-credentials",
                                           "--timings-ms",
                                           R"({"checkin_interval":500})",
                                           "--metrics-listen",
                                           "127.0.0.1:0",
                                           "--log-file",
                                           "pool.log",
                                           "--ready-file",
                                           "r.json",
                                           "--solver",
                                           "bin/solver",
                                           "--solver",
                                           "vesk2-solver-cuda=bin/cuda"}));
  ASSERT_TRUE(options) << options.error().Text();
  EXPECT_EQ(options->epoch, 7);
  EXPECT_EQ(options->epoch_interval.count(), 250);
  EXPECT_TRUE(options->serve_http);
  EXPECT_EQ(options->node_scheme, NodeScheme::Http);
  EXPECT_TRUE(options->refuse_assignment);
  EXPECT_EQ(options->not_trainer, 3);
  EXPECT_TRUE(options->legacy_credentials);
  EXPECT_EQ(options->timings_ms["checkin_interval"], 500);
  EXPECT_EQ(options->metrics_listen, "127.0.0.1:0");
  EXPECT_EQ(options->log_file, "pool.log");
  EXPECT_EQ(options->ready_file, "r.json");
  // A bare --solver path yields two entries, named vesk2-solver-avx2 and vesk2-solver-avx512,
  // while name=path yields one entry, so these two options give three entries.
  ASSERT_EQ(options->solver_files.size(), 3u);
  EXPECT_EQ(options->solver_files[0].name, "vesk2-solver-avx2");
  EXPECT_EQ(options->solver_files[1].name, "vesk2-solver-avx512");
  EXPECT_EQ(options->solver_files[1].path, "bin/solver");
  EXPECT_EQ(options->solver_files[2].name, "vesk2-solver-cuda");
  EXPECT_EQ(options->solver_files[2].path, "bin/cuda");
}

TEST(OptionsTest, CredentialsFromSeedTakeEachFieldFromItsPlace) {
  // A seed whose every byte tells its offset, with epoch 0x0302012c.
  base::Bytes seed(240);
  for (size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<uint8_t>(i);
  // Bytes 0 to 3 become 2c 01 02 03, which read little-endian as 0x0302012c, the epoch expected
  // below.
  seed[0] = 0x2c;
  // The seed is passed as hex, so its 240 bytes become 480 hex digits.
  auto options = ParseOptions(WithFolders({"--credentials-from-seed", crypto::EncodeHex(seed)}));
  ASSERT_TRUE(options) << options.error().Text();
  ASSERT_TRUE(options->seed_credentials);
  const EpochCredentials& credentials = *options->seed_credentials;
  // Builds the Base58 text expected for a field from its byte range in the seed.
  const auto part = [&seed](size_t offset, size_t size) {
    return crypto::EncodeBase58(std::span(seed).subspan(offset, size));
  };
  EXPECT_EQ(credentials.epoch, 0x0302012c);
  // The fields lie back to back after the four epoch bytes: 32 bytes at offset 4, 48 at 36, 96 at
  // 84 and 48 at 180, ending at byte 228 of 240.
  EXPECT_EQ(credentials.segment_vr_hash, part(4, 32));
  EXPECT_EQ(credentials.signer_pk, part(36, 48));
  EXPECT_EQ(credentials.signer_pop, part(84, 96));
  EXPECT_EQ(credentials.computor_pk, part(180, 48));
  EXPECT_FALSE(ParseOptions(WithFolders({}))->seed_credentials);
}

// Each expected error is matched as a substring, so a case may give only the distinctive part of
// the message.
TEST(OptionsTest, BadOptionsAreNamedInTheError) {
  // A single-dash -epoch counts as a stray argument, not an option. 4294967296 is 2^32, one past
  // the top of the range. 478 zero digits decode to 239 bytes, one short of a seed, while 480
  // digits form a full seed that clashes with --epoch.
  const struct {
    Args args;
    std::string error;
  } cases[] = {
      {{"--miner-dir", "m"}, "--state-dir is required"},
      {{"--state-dir", "s"}, "--miner-dir is required"},
      {WithFolders({"--bogus"}), "unknown option --bogus"},
      {WithFolders({"extra"}), "unexpected argument \"extra\""},
      {WithFolders({"-epoch", "5"}), "unexpected argument \"-epoch\""},
      {WithFolders({"--epoch"}), "option --epoch needs a value"},
      {WithFolders({"--epoch", "5", "--epoch", "6"}), "option --epoch is given twice"},
      {WithFolders({"--epoch=-1"}), "invalid value for --epoch: \"-1\" is not a whole number"},
      {WithFolders({"--epoch=4294967296"}), "from 0 to 4294967295"},
      {WithFolders({"--epoch=12x"}), "invalid value for --epoch"},
      {WithFolders({"--epoch="}), "invalid value for --epoch"},
      {WithFolders({"--epoch-interval-ms", "1.5"}), "invalid value for --epoch-interval-ms"},
      {WithFolders({"--not-trainer", "-2"}), "invalid value for --not-trainer"},
      {WithFolders({"--http=false"}), "option --http takes no value"},
      {WithFolders({"--assign-node", "ftp"}),
       "invalid value for --assign-node: must be https or http"},
      {WithFolders({"--assign-node", "http"}), "--assign-node http needs --http"},
      {WithFolders({"--solver", ""}), "invalid value for --solver: the path is empty"},
      {WithFolders({"--solver", "../up=/bin/true"}), "\"../up\" is not a plain file name"},
      {WithFolders({"--solver", ".hidden=/bin/true"}), "is not a plain file name"},
      {WithFolders({"--solver", "a", "--solver", "b"}), "\"vesk2-solver-avx2\" is served twice"},
      {WithFolders({"--metrics-listen", "localhost:9464"}),
       "invalid value for --metrics-listen: must be <IPv4 address>:<port> or [<IPv6 address>]:<port>"},
      {WithFolders({"--timings-ms", "[1]"}),
       "invalid value for --timings-ms: must be a JSON object"},
      {WithFolders({"--timings-ms", "{"}), "invalid value for --timings-ms"},
      {WithFolders({"--log-file="}), "invalid value for --log-file: the path is empty"},
      {WithFolders({"--credentials-from-seed", "zz"}),
       "invalid value for --credentials-from-seed: must be hex digits"},
      {WithFolders({"--credentials-from-seed", std::string(478, '0')}),
       "invalid value for --credentials-from-seed: a work seed has 240 bytes, not 239"},
      {WithFolders({"--epoch", "5", "--credentials-from-seed", std::string(480, '0')}),
       "--epoch and --credentials-from-seed both set the first epoch"},
  };
  // ASSERT_FALSE ends the test at the first case that parses, printing that case's expected error
  // so it can be found.
  for (const auto& c : cases) {
    auto options = ParseOptions(c.args);
    ASSERT_FALSE(options) << c.error;
    EXPECT_NE(options.error().Text().find(c.error), std::string::npos)
        << "got: " << options.error().Text() << "\nwanted: " << c.error;
  }
}

// A help flag counts anywhere in the list, even after options that take values, and -h counts as
// well as --help.
TEST(OptionsTest, HelpIsRecognisedAnywhere) {
  EXPECT_TRUE(IsHelpRequest({"--epoch", "1", "--help"}));
  EXPECT_TRUE(IsHelpRequest({"-h"}));
  EXPECT_FALSE(IsHelpRequest({"--state-dir", "x"}));
  const std::string usage = Usage();
  for (const char* option : {"--state-dir", "--miner-dir", "--solver", "--epoch-interval-ms",
                             "--not-trainer", "--timings-ms", "--ready-file"}) {
    EXPECT_NE(usage.find(option), std::string::npos) << option;
  }
}

}  // namespace
}  // namespace korvane::localpool
