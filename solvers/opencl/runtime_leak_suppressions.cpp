// Built into the programs that use OpenCL, in AddressSanitizer builds only.
//
// The CPU OpenCL runtime (pocl) compiles kernels with LLVM inside this
// process and leaves what it allocates for that until the process ends; the
// leak check at exit would fail every run that compiles a kernel. Only
// allocations with pocl, LLVM or clang on their stack are let go: a leak of
// this program's own memory is still reported.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libpocl.so\n"
         "leak:libLLVM\n"
         "leak:libclang-cpp\n";
}
