// Cost of one 240-byte work seed: three or four Base58 key decodes, random
// bytes for the nonce (and the VR hash when there is none).
#include <benchmark/benchmark.h>

#include "base/logger.hpp"
#include "workerpool/work_seed.hpp"

namespace korvane::workerpool {
namespace {

// Base58 of the bytes 0x01..0x30, 0x40..0x9f, 0xa0..0xcf and 0xc0..0xdf.
constexpr const char* kPK = "39NSSPzHrkShfgQ6nsujfruLawy1vo2d6nxyHCmQjnkneQBcFKAqV2kNVQC44KZGj";
constexpr const char* kPOP =
    "P8nTqPqDd3DTzc5GTq363fYUETXFwXwTGWyGqRxUE96iaDm9zmKnJJBJ5bXtzrLe747ZvXnrUBveJqsEWfcUFQtbMJHGv9"
    "KF"
    "dQyP6rKgwTuDHZGmHh9hrfvgf2crnyTPQjG";
constexpr const char* kComputorPK =
    "6tktxCtE97xgAgmhzinHhyrXXihDzCK9THVxKwQjTSGBntkMep6pQQcga8YfZYpksg";
constexpr const char* kVRHash = "DySeBLWJ6vJiLwLvcVf5Wfj2a2pFqqTDH1xEDMXVCMHx";

class FixedCredentials : public CredentialProvider {
 public:
  std::string GetComputorPK() override { return kComputorPK; }
  int64_t GetCurrentEpoch() override { return 282; }
  std::string GetSegmentVRHash() override { return kVRHash; }
  std::pair<std::string, std::string> GetSignerCredentials() override { return {kPK, kPOP}; }
};

void Generate(benchmark::State& state, std::shared_ptr<MiningConfig> config) {
  base::Logger::Instance().SetLevel(base::LogLevel::Error);
  auto generate = CreateMiningWorkGeneratorFunc(std::move(config));
  for (auto _ : state) benchmark::DoNotOptimize(generate());
  state.SetItemsProcessed(state.iterations());
}

void BM_WorkSeedStatic(benchmark::State& state) {
  auto config = std::make_shared<MiningConfig>();
  config->CurrentEpoch = 281;
  config->TrainerPK = kPK;
  config->TrainerPOP = kPOP;
  config->MinerPK = kComputorPK;
  Generate(state, config);
}
BENCHMARK(BM_WorkSeedStatic);

void BM_WorkSeedLiveWithVRHash(benchmark::State& state) {
  auto config = std::make_shared<MiningConfig>();
  config->CredentialProvider = std::make_shared<FixedCredentials>();
  Generate(state, config);
}
BENCHMARK(BM_WorkSeedLiveWithVRHash);

}  // namespace
}  // namespace korvane::workerpool
