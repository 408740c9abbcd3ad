/*
 * Checks, case by case, how a --gpu-ids list becomes indexes into the discovered device names, and
 * how the device-type setting picks the kinds of device to admit. Each refusal is compared word
 * for word, so these tests fix the exact messages, including the list of devices found.
 */
#include "opencl/device_selection.hpp"

#include <gtest/gtest.h>

#include "opencl/device_discovery.hpp"

namespace korvane::solveropencl {
namespace {

TEST(DeviceSelectionTest, GpuIdsPickDevicesInTheGivenOrderAndBadListsAreRefused) {
  const std::vector<std::string> three = {"gpu a", "gpu b", "cpu"};
  struct Case {
    std::string gpu_ids;
    std::vector<std::string> names;
    std::vector<size_t> selected;
    std::string error;
  };
  // An empty list selects every device in discovery order. Otherwise the indexes come back in the
  // order written, and spaces around a number are allowed. A blank entry, a sign, letters, a
  // repeated index or a twenty-digit number is refused.
  const Case cases[] = {
      {"", three, {0, 1, 2}, ""},
      {"2,0", three, {2, 0}, ""},
      {" 1 , 2", three, {1, 2}, ""},
      {"3", three, {},
       "--gpu-ids: there is no device 3 (3 devices found: 0 \"gpu a\"; 1 \"gpu b\"; 2 \"cpu\")"},
      {"0", {}, {}, "--gpu-ids: there is no device 0 (no device was found)"},
      {"1", {"only"}, {}, "--gpu-ids: there is no device 1 (one device found: 0 \"only\")"},
      {"0,0", three, {}, "--gpu-ids: device 0 is named twice"},
      {"0,", three, {}, "--gpu-ids: \"\" is not a device number"},
      {"-1", three, {}, "--gpu-ids: \"-1\" is not a device number"},
      {"+1", three, {}, "--gpu-ids: \"+1\" is not a device number"},
      {"gpu0", three, {}, "--gpu-ids: \"gpu0\" is not a device number"},
      {"99999999999999999999", three, {},
       "--gpu-ids: \"99999999999999999999\" is not a device number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gpu_ids);
    // The result holds indexes into names, not the names themselves.
    auto selected = SelectDevices(c.gpu_ids, c.names);
    if (!c.error.empty()) {
      ASSERT_FALSE(selected.has_value());
      EXPECT_EQ(selected.error().Text(), c.error);
      continue;
    }
    ASSERT_TRUE(selected.has_value()) << selected.error().Text();
    EXPECT_EQ(*selected, c.selected);
  }
}

TEST(DeviceSelectionTest, DeviceTypeSettingAdmitsCpuRuntimesOnlyWhenAskedForAll) {
  // Unset and empty both mean GPUs only, like "gpu". Only "all" admits other kinds, and "cpu" is
  // refused rather than read as a kind.
  EXPECT_EQ(DeviceKindsFromSetting(nullptr), DeviceKinds::kGpus);
  EXPECT_EQ(DeviceKindsFromSetting(""), DeviceKinds::kGpus);
  EXPECT_EQ(DeviceKindsFromSetting("gpu"), DeviceKinds::kGpus);
  EXPECT_EQ(DeviceKindsFromSetting("all"), DeviceKinds::kAll);
  auto refused = DeviceKindsFromSetting("cpu");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Text(), "KORVANE_OPENCL_DEVICE_TYPE is \"cpu\": want gpu or all");
}

}  // namespace
}  // namespace korvane::solveropencl
