// Prints the options korvane-solver-opencl hands to clBuildProgram, so the
// compiler checks build the kernel with exactly the options the solver uses.
#include <iostream>

#include "opencl/device_attempts.hpp"

int main() {
  std::cout << korvane::solveropencl::kKernelBuildOptions << '\n';
  return 0;
}
