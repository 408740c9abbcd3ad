#pragma once

// The OpenCL C API as this program uses it: version 1.2 interfaces only, so
// it runs on every driver, and each object released by its owner.
#ifndef CL_TARGET_OPENCL_VERSION
#define CL_TARGET_OPENCL_VERSION 120
#endif
#include <CL/cl.h>

#include <memory>
#include <type_traits>

namespace korvane::solveropencl {

template <class Handle, cl_int (*Release)(Handle)>
struct ClReleaser {
  void operator()(Handle handle) const { Release(handle); }
};

template <class Handle, cl_int (*Release)(Handle)>
using ClHandle = std::unique_ptr<std::remove_pointer_t<Handle>, ClReleaser<Handle, Release>>;

using ContextHandle = ClHandle<cl_context, clReleaseContext>;
using QueueHandle = ClHandle<cl_command_queue, clReleaseCommandQueue>;
using ProgramHandle = ClHandle<cl_program, clReleaseProgram>;
using KernelHandle = ClHandle<cl_kernel, clReleaseKernel>;
using BufferHandle = ClHandle<cl_mem, clReleaseMemObject>;

}  // namespace korvane::solveropencl
