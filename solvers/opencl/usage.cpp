/*
 * Returns the fixed --help text of the OpenCL solver, covering its options, exit statuses, device
 * numbering, program cache folder, background device host and deployment settings file.
 */
#include "opencl/usage.hpp"

namespace korvane::solveropencl {

std::string Usage() {
  // The adjacent literals join into one string at compile time, and the string is returned without
  // formatting, so braces or percent signs need no escaping. The seed figures agree: 240 bytes
  // take 480 hex digits at two per byte, and the nonce is the last 12 of those bytes. Exit
  // statuses are 0 for a solution, 1 for none and 2 for usage or setup errors. The cache folder
  // sources are listed in the order ProgramCache::FolderFromEnvironment tries them.
  return "Usage: korvane-solver-opencl [--timeout MS] [--verbose] [--benchmark] [--gpu-ids IDS]\n"
         "\n"
         "Searches for a proof-of-work solution of the 240-byte seed given as 480 hex digits\n"
         "in SOL_SEED on OpenCL devices. The first attempt is the seed itself; later attempts\n"
         "advance its last 12 bytes (the nonce), and the devices share the attempts in order.\n"
         "A solution (the seed, then tensor C encrypted with the layer-1 key) is written to\n"
         "standard output as hex, and the run ends with status 0. Without a solution the run\n"
         "ends with status 1; a usage or setup error (no device, a bad id, a kernel that does\n"
         "not build) gives 2. Metrics are written to standard error as key=value lines.\n"
         "\n"
         "  --timeout MS     start no batch of attempts after MS milliseconds (default 30000;\n"
         "                   also SOLVER_TIMEOUT_MS)\n"
         "  --verbose        report the devices and progress on standard error (also\n"
         "                   SOLVER_VERBOSE=true)\n"
         "  --benchmark      make 1000 attempts (fewer if the time-out comes first), going on\n"
         "                   after solutions, then print the metrics and no solution\n"
         "  --gpu-ids IDS    use only these devices, e.g. 0,2 (default: all of them)\n"
         "  --no-hugepages   accepted for compatibility; the devices do not use huge pages\n"
         "\n"
         "Devices are the OpenCL GPUs of every platform, numbered by platform name, then in\n"
         "each platform's order. KORVANE_OPENCL_DEVICE_TYPE=all admits every device type\n"
         "(CPU runtimes too).\n"
         "\n"
         "Built kernels are kept in KORVANE_OPENCL_CACHE_DIR, else $XDG_CACHE_HOME/korvane/opencl,\n"
         "else ~/.cache/korvane/opencl, per device, driver and kernel source.\n"
         "\n"
         "The devices stay open between runs: the first run starts a device host (this program\n"
         "run with --device-host, in the background), which keeps contexts and built kernels and\n"
         "does the device work of later runs handed to it over a socket in the cache folder's\n"
         "hosts/ folder. It leaves after KORVANE_OPENCL_HOST_IDLE_MS milliseconds without a run\n"
         "(default 30000); 0 turns it off. A run that cannot reach a working host does the work\n"
         "itself.\n"
         "\n"
         "The layer-1 secret is read from the deployment settings file named by\n"
         "KORVANE_DEPLOYMENT_FILE, else from ../deployment.json beside this program's folder.\n";
}

}  // namespace korvane::solveropencl
