#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "opencl/cl_handles.hpp"

namespace korvane::solveropencl {

// The name of an OpenCL status code ("CL_OUT_OF_RESOURCES"), or its number
// when it has none here.
std::string ClStatusName(cl_int status);

// "<call> failed: <status name>".
base::Error ClCallError(std::string_view call, cl_int status);

}  // namespace korvane::solveropencl
