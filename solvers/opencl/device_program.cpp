/*
 * Gives the OpenCL program for one device. LoadDeviceProgram first looks up a cached binary under
 * a key made from the device's platform, device and driver strings, the source and the build
 * options. If there is no entry, or the driver rejects it, the source is compiled instead. The
 * resulting binary is then read back and stored; a failed store is reported in store_error, while
 * the program is still returned.
 */
#include "opencl/device_program.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/text.hpp"
#include "opencl/cl_error.hpp"

namespace korvane::solveropencl {
namespace {

// How much of a failed build's log goes into the error.
constexpr size_t kBuildLogLines = 12;
// The byte cap applies after the line cut, so even a few very long lines stay short.
constexpr size_t kBuildLogBytes = 2000;

// Two calls are needed: the first asks only for the log's size, the second fills it. The result is
// an empty string when either call fails or the log is empty, and the caller then leaves out the
// log part of its message.
std::string BuildLogStart(cl_program program, cl_device_id device) {
  size_t size = 0;
  if (clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size) !=
          CL_SUCCESS ||
      size == 0) {
    return "";
  }
  std::string log(size, '\0');
  if (clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, size, log.data(), nullptr) !=
      CL_SUCCESS) {
    return "";
  }
  // The driver's size counts a terminating NUL. Cutting at the first NUL keeps it out of the
  // trimmed text.
  log.resize(log.find('\0') == std::string::npos ? size : log.find('\0'));
  size_t end = 0;
  // Each step moves `end` past the next newline, or to the end of the log. For example, a 30-line
  // log stops after its 12th newline, and a 3-line log ends the loop early when `end` reaches the
  // size.
  for (size_t lines = 0; lines < kBuildLogLines && end < log.size(); ++lines) {
    const size_t newline = log.find('\n', end);
    end = newline == std::string::npos ? log.size() : newline + 1;
  }
  return std::string(base::TrimSpace(std::string_view(log).substr(0, std::min(end, kBuildLogBytes))));
}

base::Result<ProgramHandle> BuildFromSource(cl_context context, const Device& device,
                                            std::string_view source,
                                            std::string_view build_options) {
  const char* text = source.data();
  const size_t length = source.size();
  cl_int status = CL_SUCCESS;
  ProgramHandle program(clCreateProgramWithSource(context, 1, &text, &length, &status));
  if (status != CL_SUCCESS) return base::Fail(ClCallError("clCreateProgramWithSource", status));
  const std::string options(build_options);
  // The options are copied because clBuildProgram needs a NUL-terminated string, and a string_view
  // need not be one.
  status = clBuildProgram(program.get(), 1, &device.id, options.c_str(), nullptr, nullptr);
  if (status != CL_SUCCESS) {
    const std::string log = BuildLogStart(program.get(), device.id);
    return base::Fail(fmt::format("the kernel failed to build ({}){}", ClStatusName(status),
                                  log.empty() ? "" : ":\n" + log));
  }
  return program;
}

std::optional<ProgramHandle> BuildFromBinary(cl_context context, const Device& device,
                                             const base::Bytes& binary,
                                             std::string_view build_options) {
  const unsigned char* data = binary.data();
  const size_t length = binary.size();
  cl_int binary_status = CL_SUCCESS;
  cl_int status = CL_SUCCESS;
  ProgramHandle program(
      clCreateProgramWithBinary(context, 1, &device.id, &length, &data, &binary_status, &status));
  // A rejected binary gives nullopt rather than an error, so the caller quietly builds from
  // source.
  if (status != CL_SUCCESS || binary_status != CL_SUCCESS) return std::nullopt;
  const std::string options(build_options);
  // In OpenCL, a program made from a binary still has to be built before kernels can be made from
  // it.
  if (clBuildProgram(program.get(), 1, &device.id, options.c_str(), nullptr, nullptr) !=
      CL_SUCCESS) {
    return std::nullopt;
  }
  return program;
}

base::Result<base::Bytes> ProgramBinary(cl_program program) {
  size_t size = 0;
  cl_int status =
      clGetProgramInfo(program, CL_PROGRAM_BINARY_SIZES, sizeof size, &size, nullptr);
  if (status != CL_SUCCESS) return base::Fail(ClCallError("clGetProgramInfo", status));
  if (size == 0) return base::Fail("the driver gives no program binary");
  base::Bytes binary(size);
  unsigned char* data = binary.data();
  // CL_PROGRAM_BINARIES takes an array with one buffer pointer per device. With a single device,
  // that is the one pointer `data`.
  status = clGetProgramInfo(program, CL_PROGRAM_BINARIES, sizeof data, &data, nullptr);
  if (status != CL_SUCCESS) return base::Fail(ClCallError("clGetProgramInfo", status));
  return binary;
}

}  // namespace

// Every version string is part of the key, so a driver or platform update gives a new key and
// misses old entries.
ProgramKey KeyFor(const Device& device, std::string_view source, std::string_view build_options) {
  return ProgramKey{.platform_name = device.platform_name,
                    .platform_version = device.platform_version,
                    .device_name = device.name,
                    .device_version = device.device_version,
                    .driver_version = device.driver_version,
                    .source = std::string(source),
                    .build_options = std::string(build_options)};
}

base::Result<DeviceProgram> LoadDeviceProgram(cl_context context, const Device& device,
                                              const ProgramCache* cache, std::string_view source,
                                              std::string_view build_options) {
  const ProgramKey key = KeyFor(device, source, build_options);
  if (cache != nullptr) {
    if (auto binary = cache->Load(key)) {
      if (auto program = BuildFromBinary(context, device, *binary, build_options)) {
        return DeviceProgram{.program = std::move(*program), .from_cache = true, .store_error = {}};
      }
    }
  }
  auto built = BuildFromSource(context, device, source, build_options);
  if (!built) return base::Fail(built.error());
  DeviceProgram result{.program = std::move(*built), .from_cache = false, .store_error = {}};
  if (cache != nullptr) {
    auto binary = ProgramBinary(result.program.get());
    // A failure to read the binary is reported the same way as a failed store.
    auto stored = binary ? cache->Store(key, *binary) : base::Status(base::Fail(binary.error()));
    if (!stored) result.store_error = stored.error();
  }
  return result;
}

}  // namespace korvane::solveropencl
