/*
 * Checks ParseThreadsConfig, which turns a threads setting and a target into a worker count. An
 * empty value, AUTO, zero or a negative number gives 1 for cuda and the usable CPU count for every
 * other target listed, while a positive number, with or without a leading '+', is used as given.
 * Lowercase "auto", words, whitespace, decimals and out-of-range numbers are refused with the text
 * in the error. The AUTO count follows the process's CPU affinity mask.
 */
#include "workerpool/threads_config.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include "workerpool/cpu_count.hpp"

namespace korvane::workerpool {
namespace {

TEST(ThreadsConfigTest, CountsAndAutomaticChoices) {
  const int cpus = UsableCpuCount();
  const struct {
    const char* threads;
    const char* target;
    int expected;
  } cases[] = {
      {"", "cuda", 1},        {"AUTO", "cuda", 1},   {"", "avx2", cpus},
      {"AUTO", "avx2", cpus}, {"AUTO", "x86", cpus}, {"AUTO", "avx512", cpus},
      {"AUTO", "arm", cpus},  {"0", "avx2", cpus},   {"-3", "avx2", cpus},
      {"-3", "cuda", 1},      {"12", "cuda", 12},    {"12", "avx2", 12},
      {"+4", "avx2", 4},
  };
  for (const auto& c : cases) {
    auto count = ParseThreadsConfig(c.threads, c.target);
    ASSERT_TRUE(count.has_value()) << c.threads << " " << c.target;
    EXPECT_EQ(*count, c.expected) << c.threads << " " << c.target;
  }
}

TEST(ThreadsConfigTest, TextsThatAreNotNumbers) {
  for (const char* text : {"auto", "Auto", "four", "4x", " 4", "4 ", "1.5", "+-3", "99999999999"}) {
    auto count = ParseThreadsConfig(text, "avx2");
    ASSERT_FALSE(count.has_value()) << text;
    EXPECT_EQ(count.error().Text(), std::string("invalid threads value: ") + text);
  }
}

TEST(ThreadsConfigTest, AutomaticCountFollowsTheAffinityMask) {
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  // Takes the first CPU in the current mask, so the one-CPU mask is one the process is allowed to
  // use.
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &saved)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  auto count = ParseThreadsConfig("AUTO", "avx2");
  // The mask is restored before the count is checked, so a failed check cannot leave the process
  // pinned to one CPU.
  ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
  ASSERT_TRUE(count.has_value());
  EXPECT_EQ(*count, 1);
}

}  // namespace
}  // namespace korvane::workerpool
