/*
 * Lists the usable OpenCL devices with the details the solver chooses by. DiscoverDevices walks
 * the platforms sorted by name and asks each one for its GPUs or for all its devices. It keeps the
 * devices that report themselves available and fills one Device record per device from string and
 * numeric queries. A machine with no platforms, or a platform with no devices, gives an empty list
 * rather than an error.
 */
#include "opencl/device_discovery.hpp"

#include <algorithm>
#include <string_view>

#include <fmt/format.h>

#include "base/text.hpp"
#include "opencl/cl_error.hpp"

namespace korvane::solveropencl {
namespace {

// How much of a bad setting an error repeats.
constexpr size_t kShownSettingBytes = 64;

// The ICD loader's answer when no platform is installed at all.
constexpr cl_int kPlatformNotFound = -1001;

// Queries of extensions that OpenCL 1.2's headers do not define.
constexpr cl_device_info kIntegerDotProductCapabilities = 0x1073;  // cl_khr_integer_dot_product
constexpr cl_device_info kComputeCapabilityMajor = 0x4000;         // cl_nv_device_attribute_query
constexpr cl_device_info kComputeCapabilityMinor = 0x4001;

// Uses the usual two-call OpenCL string query: the first call gets the size and the second the
// text. Any failure or empty answer gives an empty string. The text is cut at its first NUL and
// trimmed, so a reported "Name " with its terminator becomes "Name".
template <class Query, class Object>
std::string InfoText(Query query, Object object, cl_uint param) {
  size_t size = 0;
  if (query(object, param, 0, nullptr, &size) != CL_SUCCESS || size == 0) return "";
  std::string text(size, '\0');
  if (query(object, param, size, text.data(), nullptr) != CL_SUCCESS) return "";
  text.resize(text.find('\0') == std::string::npos ? size : text.find('\0'));
  return std::string(base::TrimSpace(text));
}

// The status is not checked; the value starts out zero-initialised.
template <class T>
T DeviceValue(cl_device_id device, cl_device_info param) {
  T value{};
  clGetDeviceInfo(device, param, sizeof value, &value, nullptr);
  return value;
}

struct Platform {
  cl_platform_id id;
  std::string name;
  std::string version;
};

base::Result<std::vector<Platform>> Platforms() {
  cl_uint count = 0;
  const cl_int status = clGetPlatformIDs(0, nullptr, &count);
  // A loader with no platform installed answers kPlatformNotFound. That answer and a zero count
  // both give an empty list, so a machine without OpenCL simply has no devices.
  if (status == kPlatformNotFound || (status == CL_SUCCESS && count == 0)) {
    return std::vector<Platform>{};
  }
  if (status != CL_SUCCESS) return base::Fail(ClCallError("clGetPlatformIDs", status));
  std::vector<cl_platform_id> ids(count);
  if (const cl_int listed = clGetPlatformIDs(count, ids.data(), nullptr); listed != CL_SUCCESS) {
    return base::Fail(ClCallError("clGetPlatformIDs", listed));
  }
  std::vector<Platform> platforms;
  for (cl_platform_id id : ids) {
    platforms.push_back({id, InfoText(clGetPlatformInfo, id, CL_PLATFORM_NAME),
                         InfoText(clGetPlatformInfo, id, CL_PLATFORM_VERSION)});
  }
  // The stable sort keeps the loader's order among platforms with the same name, and otherwise
  // orders devices by platform name rather than by loader order.
  std::stable_sort(platforms.begin(), platforms.end(),
                   [](const Platform& a, const Platform& b) { return a.name < b.name; });
  return platforms;
}

base::Result<std::vector<cl_device_id>> DeviceIds(const Platform& platform, DeviceKinds kinds) {
  // Any value other than kAll asks for GPUs only.
  const cl_device_type type = kinds == DeviceKinds::kAll ? CL_DEVICE_TYPE_ALL : CL_DEVICE_TYPE_GPU;
  cl_uint count = 0;
  const cl_int status = clGetDeviceIDs(platform.id, type, 0, nullptr, &count);
  // CL_DEVICE_NOT_FOUND is the normal answer for a platform without devices of this type, so it
  // gives an empty list instead of an error.
  if (status == CL_DEVICE_NOT_FOUND || (status == CL_SUCCESS && count == 0)) {
    return std::vector<cl_device_id>{};
  }
  if (status != CL_SUCCESS) {
    return base::Fail(base::Error::Wrap(fmt::format("platform {}", base::Quote(platform.name)),
                                        ClCallError("clGetDeviceIDs", status)));
  }
  std::vector<cl_device_id> ids(count);
  if (const cl_int listed = clGetDeviceIDs(platform.id, type, count, ids.data(), nullptr);
      listed != CL_SUCCESS) {
    return base::Fail(ClCallError("clGetDeviceIDs", listed));
  }
  return ids;
}

// Builds one Device record. String queries that fail leave empty strings, and the extension-only
// queries below run only when the extension string lists that extension.
Device Describe(const Platform& platform, cl_device_id id) {
  Device device{
      .id = id,
      .name = InfoText(clGetDeviceInfo, id, CL_DEVICE_NAME),
      .platform_name = platform.name,
      .platform_version = platform.version,
      .device_version = InfoText(clGetDeviceInfo, id, CL_DEVICE_VERSION),
      .driver_version = InfoText(clGetDeviceInfo, id, CL_DRIVER_VERSION),
      .compute_units = DeviceValue<cl_uint>(id, CL_DEVICE_MAX_COMPUTE_UNITS),
      .max_work_group_size = DeviceValue<size_t>(id, CL_DEVICE_MAX_WORK_GROUP_SIZE),
      .local_memory_size = DeviceValue<cl_ulong>(id, CL_DEVICE_LOCAL_MEM_SIZE),
      .vendor = InfoText(clGetDeviceInfo, id, CL_DEVICE_VENDOR),
      .extensions = InfoText(clGetDeviceInfo, id, CL_DEVICE_EXTENSIONS),
  };
  // Asked only where the extension is listed: other drivers may refuse the query.
  if (ListsExtension(device.extensions, "cl_khr_integer_dot_product")) {
    device.dot_product_capabilities = DeviceValue<cl_bitfield>(id, kIntegerDotProductCapabilities);
  }
  if (ListsExtension(device.extensions, "cl_nv_device_attribute_query")) {
    device.compute_capability_major = DeviceValue<cl_uint>(id, kComputeCapabilityMajor);
    device.compute_capability_minor = DeviceValue<cl_uint>(id, kComputeCapabilityMinor);
  }
  return device;
}

}  // namespace

// Matches whole space-separated names only, so "cl_khr_fp16" does not match "cl_khr_fp". An empty
// extensions string gives false.
bool ListsExtension(std::string_view extensions, std::string_view name) {
  while (!extensions.empty()) {
    const size_t space = extensions.find(' ');
    if (extensions.substr(0, space) == name) return true;
    if (space == std::string_view::npos) break;
    extensions.remove_prefix(space + 1);
  }
  return false;
}

base::Result<DeviceKinds> DeviceKindsFromSetting(const char* value) {
  // A null (unset) value is treated like an empty one and selects GPUs. The comparison is
  // case-sensitive, so "GPU" is refused.
  const std::string_view text = value == nullptr ? "" : value;
  if (text.empty() || text == "gpu") return DeviceKinds::kGpus;
  if (text == "all") return DeviceKinds::kAll;
  // The quoted value is cut to kShownSettingBytes bytes, so a long setting cannot flood the
  // message.
  return base::Fail(fmt::format("KORVANE_OPENCL_DEVICE_TYPE is {}: want gpu or all",
                                base::Quote(text.substr(0, kShownSettingBytes))));
}

base::Result<std::vector<Device>> DiscoverDevices(DeviceKinds kinds) {
  auto platforms = Platforms();
  if (!platforms) return base::Fail(platforms.error());
  std::vector<Device> devices;
  for (const Platform& platform : *platforms) {
    auto ids = DeviceIds(platform, kinds);
    if (!ids) return base::Fail(ids.error());
    for (cl_device_id id : *ids) {
      // Devices that report themselves unavailable are skipped without a message. An error listing
      // any one platform's devices fails the whole discovery.
      if (DeviceValue<cl_bool>(id, CL_DEVICE_AVAILABLE)) devices.push_back(Describe(platform, id));
    }
  }
  return devices;
}

}  // namespace korvane::solveropencl
