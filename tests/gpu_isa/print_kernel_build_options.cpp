// Prints the options korvane-solver-opencl hands to clBuildProgram for a
// device that reports what the arguments say, so the compiler checks build
// the kernel on the path the solver picks for that device:
//
//   print_kernel_build_options [--vendor TEXT] [--name TEXT] [--extensions TEXT]
//                              [--dot-product-capabilities N] [--compute-capability MAJOR.MINOR]
#include <charconv>
#include <iostream>
#include <string_view>

#include "opencl/product_path.hpp"

namespace {

using korvane::solveropencl::Device;

template <class Number>
bool ParseWhole(std::string_view text, Number& number) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

bool Describe(std::string_view option, const char* value, Device& device) {
  if (option == "--vendor") {
    device.vendor = value;
  } else if (option == "--name") {
    device.name = value;
  } else if (option == "--extensions") {
    device.extensions = value;
  } else if (option == "--dot-product-capabilities") {
    return ParseWhole(value, device.dot_product_capabilities);
  } else if (option == "--compute-capability") {
    const std::string_view text = value;
    const size_t dot = text.find('.');
    return dot != std::string_view::npos &&
           ParseWhole(text.substr(0, dot), device.compute_capability_major) &&
           ParseWhole(text.substr(dot + 1), device.compute_capability_minor);
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Device device;
  for (int n = 1; n < argc; n += 2) {
    if (n + 1 == argc || !Describe(argv[n], argv[n + 1], device)) {
      std::cerr << "print_kernel_build_options: bad argument " << argv[n] << '\n';
      return 2;
    }
  }
  std::cout << korvane::solveropencl::KernelBuildOptions(korvane::solveropencl::ChooseProductPath(device))
            << '\n';
  return 0;
}
