#pragma once

#include <string>

namespace korvane::solveropencl {

// The usage text for --help.
std::string Usage();

}  // namespace korvane::solveropencl
