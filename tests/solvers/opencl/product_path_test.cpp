// Which product the kernel is built with for what a device reports. No GPU
// is at hand: the devices here are the descriptions their drivers give.
#include "opencl/product_path.hpp"

#include <gtest/gtest.h>

#include <set>

#include "opencl/attempt_kernel_source.hpp"
#include "opencl/device_attempts.hpp"
#include "opencl/device_program.hpp"

namespace korvane::solveropencl {
namespace {

// The vendor strings are matched whole: the case whose vendor is just "AMD" expects kPlain even
// though its name names a Radeon card.
constexpr std::string_view kAmd = "Advanced Micro Devices, Inc.";
constexpr std::string_view kNvidia = "NVIDIA Corporation";
// This list includes cl_nv_device_attribute_query. The RTX 4090 case that leaves out every
// extension expects kPlain despite its capability 8.9, so on NVIDIA the compute capability only
// counts when this query extension is reported.
constexpr std::string_view kNvidiaExtensions =
    "cl_khr_global_int32_base_atomics cl_khr_fp64 cl_nv_device_attribute_query cl_khr_int64_base_atomics";
// CL_DEVICE_INTEGER_DOT_PRODUCT_CAPABILITIES_KHR: packed 4 × 8-bit, 4 × 8-bit.
constexpr cl_bitfield kPacked = 1, kVector = 2;

// Fills the six Device fields the cases vary. The defaults mean no extensions, no integer dot
// product capability bits and compute capability 0.0, which is what a device reports without those
// queries.
Device Described(std::string_view vendor, std::string_view name, std::string_view extensions = "",
                 cl_bitfield dot_capabilities = 0, cl_uint major = 0, cl_uint minor = 0) {
  Device device;
  device.vendor = vendor;
  device.name = name;
  device.extensions = extensions;
  device.dot_product_capabilities = dot_capabilities;
  device.compute_capability_major = major;
  device.compute_capability_minor = minor;
  return device;
}

TEST(ProductPathTest, TheDevicesDescriptionPicksItsDotProduct) {
  struct Case {
    std::string what;
    Device device;
    ProductPath path;
  };
  const std::string khr = "cl_khr_fp64 cl_khr_integer_dot_product cl_khr_subgroups";
  constexpr std::string_view kIntel = "Intel(R) Corporation";
  constexpr std::string_view kArc = "Intel(R) Arc(TM) A770 Graphics";
  // The rules the cases pin down are these. AMD is judged by the gfx processor name, and anything
  // after the first ':' is target features that do not matter. NVIDIA needs compute capability 6.1
  // or higher, so 6.0 gets kPlain. cl_khr_integer_dot_product counts only as a whole word in the
  // extension list, and only with a packed or vector 4 × 8-bit bit set. When present, the standard
  // extension takes precedence over the AMD instruction.
  const Case cases[] = {
      {"RDNA 3", Described(kAmd, "gfx1100"), ProductPath::kAmdMixedDot},
      {"RDNA 3, small", Described(kAmd, "gfx1102"), ProductPath::kAmdMixedDot},
      {"RDNA 4", Described(kAmd, "gfx1201"), ProductPath::kAmdMixedDot},
      {"RDNA 2", Described(kAmd, "gfx1030"), ProductPath::kAmdSignedDot},
      {"RDNA 2 APU", Described(kAmd, "gfx1035"), ProductPath::kAmdSignedDot},
      {"CDNA 2, with target features", Described(kAmd, "gfx90a:sramecc+:xnack-"),
       ProductPath::kAmdSignedDot},
      {"Vega 20", Described(kAmd, "gfx906:sramecc-:xnack-"), ProductPath::kAmdSignedDot},
      {"CDNA 3", Described(kAmd, "gfx942:sramecc+:xnack-"), ProductPath::kAmdSignedDot},
      {"Navi 14", Described(kAmd, "gfx1012"), ProductPath::kAmdSignedDot},
      {"RDNA 1 (Navi 10) has no dot product", Described(kAmd, "gfx1010"), ProductPath::kPlain},
      {"Vega 10 has none", Described(kAmd, "gfx900"), ProductPath::kPlain},
      {"Polaris has none", Described(kAmd, "gfx803"), ProductPath::kPlain},
      {"a processor name from another vendor", Described("Some Vendor", "gfx1100"),
       ProductPath::kPlain},
      {"Mesa's driver for AMD GPUs",
       Described("AMD", "AMD Radeon RX 7900 XTX (radeonsi, navi31, LLVM 15.0.7)"),
       ProductPath::kPlain},
      {"Ada", Described(kNvidia, "NVIDIA GeForce RTX 4090", kNvidiaExtensions, 0, 8, 9),
       ProductPath::kNvidiaDp4a},
      {"Pascal GP104, the first with dp4a",
       Described(kNvidia, "NVIDIA GeForce GTX 1080", kNvidiaExtensions, 0, 6, 1),
       ProductPath::kNvidiaDp4a},
      {"Pascal GP100 has none",
       Described(kNvidia, "Tesla P100-PCIE-16GB", kNvidiaExtensions, 0, 6, 0), ProductPath::kPlain},
      {"Maxwell has none", Described(kNvidia, "NVIDIA GeForce GTX 980", kNvidiaExtensions, 0, 5, 2),
       ProductPath::kPlain},
      {"NVIDIA without its attribute query", Described(kNvidia, "NVIDIA GeForce RTX 4090"),
       ProductPath::kPlain},
      {"the extension with the vector input", Described(kIntel, kArc, khr, kVector),
       ProductPath::kKhrDot},
      {"the extension with the packed input only", Described(kIntel, kArc, khr, kPacked),
       ProductPath::kKhrDot},
      {"the extension without a 4 × 8-bit input", Described(kIntel, "Intel(R) UHD Graphics", khr, 0),
       ProductPath::kPlain},
      {"only a longer name that starts like the extension",
       Described(kIntel, kArc, "cl_khr_integer_dot_product_x", kVector), ProductPath::kPlain},
      {"the standard extension before the vendor's instruction",
       Described(kAmd, "gfx1030", "cl_khr_integer_dot_product", kVector | kPacked),
       ProductPath::kKhrDot},
      {"the CPU runtime on an AMD processor",
       Described("AuthenticAMD", "pthread-haswell-AMD EPYC", "cl_khr_byte_addressable_store cl_khr_fp64"),
       ProductPath::kPlain},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Names are compared rather than enum values so that a failure prints a readable path, not a
    // number.
    EXPECT_EQ(ProductPathName(ChooseProductPath(c.device)), ProductPathName(c.path));
  }
}

TEST(ProductPathTest, EachPathIsBuiltWithOptionsOfItsOwnAndSoCachedApart) {
  // No device case above chooses kSignedSoftware, yet it still needs build options, and a cache
  // key, of its own.
  const ProductPath paths[] = {ProductPath::kPlain,         ProductPath::kKhrDot,
                               ProductPath::kAmdMixedDot,   ProductPath::kAmdSignedDot,
                               ProductPath::kNvidiaDp4a,    ProductPath::kSignedSoftware};
  // The plain path uses the base options unchanged; every other path only appends to them, as the
  // loop checks.
  EXPECT_EQ(KernelBuildOptions(ProductPath::kPlain), kKernelBuildOptions);
  const Device device = Described(kAmd, "gfx1030");
  std::set<std::string> keys;
  for (ProductPath path : paths) {
    SCOPED_TRACE(ProductPathName(path));
    EXPECT_TRUE(KernelBuildOptions(path).starts_with(kKernelBuildOptions));
    // The key digest covers the build options, so on one device with one source each path must
    // give a distinct cache entry. Any two paths with equal options would collapse into one key
    // and shrink the set.
    keys.insert(KeyFor(device, kAttemptKernelSource, KernelBuildOptions(path)).Digest());
  }
  // Six paths must give six different digests.
  EXPECT_EQ(keys.size(), std::size(paths));
}

}  // namespace
}  // namespace korvane::solveropencl
