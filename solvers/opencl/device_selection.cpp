/*
 * Turns a --gpu-ids text into device numbers. Each comma-separated item is trimmed, parsed and
 * checked against the devices found and those already taken, and the first bad item ends the parse
 * with an error. DeviceList builds the list of devices that the unknown-number error shows.
 */
#include "opencl/device_selection.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/parse_number.hpp"
#include "base/text.hpp"

namespace korvane::solveropencl {
namespace {

// How much of a bad list item an error repeats.
constexpr size_t kShownItemBytes = 32;

std::string DeviceList(std::span<const std::string> names) {
  if (names.empty()) return "no device was found";
  // Two names give "2 devices found:" and one name gives "one device found:"; each entry below
  // ends with ';', and pop_back drops the last one.
  std::string list = fmt::format("{} found:", names.size() == 1 ? "one device" : fmt::format("{} devices", names.size()));
  for (size_t n = 0; n < names.size(); ++n) list += fmt::format(" {} {};", n, base::Quote(names[n]));
  list.pop_back();
  return list;
}

}  // namespace

base::Result<std::vector<size_t>> SelectDevices(std::string_view gpu_ids,
                                                std::span<const std::string> names) {
  std::vector<size_t> selected;
  if (gpu_ids.empty()) {
    for (size_t n = 0; n < names.size(); ++n) selected.push_back(n);
    return selected;
  }
  size_t start = 0;
  // `<=` lets the item after the last comma, up to the text's end, be read; after that item
  // `comma` equals the size and `start` passes it, which ends the loop.
  while (start <= gpu_ids.size()) {
    const size_t comma = std::min(gpu_ids.find(',', start), gpu_ids.size());
    const std::string_view item = base::TrimSpace(gpu_ids.substr(start, comma - start));
    const auto number = base::ParseInt64(item);
    // The sign check refuses items such as "+2" or "-0", which could parse to an accepted number,
    // so only bare digits pass.
    if (!number || *number < 0 || item.front() == '+' || item.front() == '-') {
      return base::Fail(fmt::format("--gpu-ids: {} is not a device number",
                                    base::Quote(item.substr(0, kShownItemBytes))));
    }
    const auto device = static_cast<size_t>(*number);
    if (device >= names.size()) {
      return base::Fail(fmt::format("--gpu-ids: there is no device {} ({})", device, DeviceList(names)));
    }
    if (std::find(selected.begin(), selected.end(), device) != selected.end()) {
      return base::Fail(fmt::format("--gpu-ids: device {} is named twice", device));
    }
    selected.push_back(device);
    start = comma + 1;
  }
  return selected;
}

}  // namespace korvane::solveropencl
