#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace korvane::solveropencl {

// The device numbers a --gpu-ids text names ("0,2": devices 0 and 2, blanks
// around each number allowed), in the order given; every device when the
// text is empty. `names` are the devices found, by number. Numbers that are
// not whole numbers, that appear twice or that no device has are refused,
// and the error lists the devices there are.
base::Result<std::vector<size_t>> SelectDevices(std::string_view gpu_ids,
                                                std::span<const std::string> names);

}  // namespace korvane::solveropencl
