#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "opencl/cl_handles.hpp"

namespace korvane::solveropencl {

// Which device types the program uses: GPUs, unless the setting
// KORVANE_OPENCL_DEVICE_TYPE is "all" (CPU runtimes too, as on a machine
// without a GPU and in tests).
enum class DeviceKinds { kGpus, kAll };

// The kinds a value of KORVANE_OPENCL_DEVICE_TYPE names: unset, empty or
// "gpu" for GPUs, "all" for every type; anything else is an error.
base::Result<DeviceKinds> DeviceKindsFromSetting(const char* value);

// One OpenCL device and what the program needs to know about it.
struct Device {
  cl_device_id id = nullptr;
  std::string name;
  std::string platform_name;
  std::string platform_version;
  std::string device_version;
  std::string driver_version;
  cl_uint compute_units = 0;
  size_t max_work_group_size = 0;
  cl_ulong local_memory_size = 0;
  // What tells which 8-bit dot product the device has (see product_path.hpp).
  std::string vendor;
  std::string extensions;
  // CL_DEVICE_INTEGER_DOT_PRODUCT_CAPABILITIES_KHR; 0 without the extension.
  cl_bitfield dot_product_capabilities = 0;
  // NVIDIA's compute capability (cl_nv_device_attribute_query); 0.0 elsewhere.
  cl_uint compute_capability_major = 0;
  cl_uint compute_capability_minor = 0;
};

// Whether `extensions` (CL_DEVICE_EXTENSIONS: names apart by spaces) lists `name`.
bool ListsExtension(std::string_view extensions, std::string_view name);

// The available devices of `kinds` over every platform, numbered in a stable
// order: platforms by name (ties in the loader's order), each platform's
// devices in its own order. Empty when there is none.
base::Result<std::vector<Device>> DiscoverDevices(DeviceKinds kinds);

}  // namespace korvane::solveropencl
