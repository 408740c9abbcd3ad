/*
 * Runs batches of proof-of-work attempts for one seed on an OpenCL device. Open creates the
 * context and queue, loads or builds the kernel program, falling back to the plain product path
 * when the chosen one fails, and reads the compiled work-group size. It then allocates three
 * buffers: the job derived from the seed, a found counter and an array of found entries. Run sets
 * the kernel arguments, zeroes the counter, launches one work-group per attempt, and reads back
 * how many attempts met the bar along with as many entries as fit. SetSeed rewrites only the job
 * buffer, so the same program and buffers serve later seeds.
 */
#include "opencl/device_attempts.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "crypto/blake3_xof.hpp"
#include "opencl/attempt_kernel_source.hpp"
#include "opencl/cl_error.hpp"
#include "opencl/device_program.hpp"

namespace korvane::solveropencl {
namespace {

// The kernel's job: the chaining value after the seed's first 192 bytes
// (the same for every attempt), then the seed's last 48 bytes, which hold
// the nonce and form the root node's block.
constexpr size_t kPrefixBytes = 192;
// Eight words of chaining value come first, then the seed's tail as words. With the 240-byte seed
// this is 8 + (240 - 192) / 4 = 20 words.
constexpr size_t kJobWords = 8 + (solver::SolSeedSize - kPrefixBytes) / 4;
// A found entry: the attempt's group number in the batch, then C.
constexpr size_t kFoundWords = 1 + solver::MatrixRows * solver::MatrixCols;

// Builds the job the kernel reads: the root's chaining value from crypto::MakeBlake3XofRoot, then
// the tail bytes packed little-endian into words. So bytes 01 02 03 04 become 0x04030201, whatever
// the host's byte order.
std::array<cl_uint, kJobWords> JobWords(const solverprogram::Seed& seed) {
  const auto root = crypto::MakeBlake3XofRoot(seed);  // a seed is always one chunk
  std::array<cl_uint, kJobWords> words{};
  std::copy(std::begin(root->cv), std::end(root->cv), words.begin());
  for (size_t w = 0; w < kJobWords - 8; ++w) {
    const uint8_t* bytes = seed.data() + kPrefixBytes + 4 * w;
    // Only the top byte is cast before shifting. Without the cast, bytes[3] would be promoted to
    // int, and a shift by 24 could reach the sign bit.
    words[8 + w] = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<cl_uint>(bytes[3]) << 24;
  }
  return words;
}

// Wraps clCreateBuffer so that the caller gets either the owned handle or an error naming the
// status.
base::Result<BufferHandle> NewBuffer(cl_context context, cl_mem_flags flags, size_t size,
                                     void* host = nullptr) {
  cl_int status = CL_SUCCESS;
  BufferHandle buffer(clCreateBuffer(context, flags, size, host, &status));
  if (status != CL_SUCCESS) return base::Fail(ClCallError("clCreateBuffer", status));
  return buffer;
}

// Reads the work-group size the kernel was compiled with (its first dimension). It fails when the
// device allows less for this kernel, because Run launches exactly that group size. For example, a
// kernel compiled for 256 on a device that allows 128 is refused here rather than at launch.
base::Result<size_t> CompiledGroupSize(cl_kernel kernel, cl_device_id device) {
  size_t compiled[3] = {};
  cl_int status = clGetKernelWorkGroupInfo(kernel, device, CL_KERNEL_COMPILE_WORK_GROUP_SIZE,
                                           sizeof compiled, compiled, nullptr);
  if (status != CL_SUCCESS) return base::Fail(ClCallError("clGetKernelWorkGroupInfo", status));
  size_t allowed = 0;
  status = clGetKernelWorkGroupInfo(kernel, device, CL_KERNEL_WORK_GROUP_SIZE, sizeof allowed,
                                    &allowed, nullptr);
  if (status != CL_SUCCESS) return base::Fail(ClCallError("clGetKernelWorkGroupInfo", status));
  if (allowed < compiled[0]) {
    return base::Fail(fmt::format("the kernel needs work-groups of {}; this device allows {}",
                                  compiled[0], allowed));
  }
  return compiled[0];
}

}  // namespace

base::Result<std::unique_ptr<DeviceAttempts>> DeviceAttempts::Open(
    const Device& device, const solverprogram::Seed& seed, const ProgramCache* cache,
    const DeviceAttemptsSettings& settings) {
  // The object is made with new because the constructor is private and make_unique cannot reach
  // it. Each handle member releases its object if Open returns early.
  std::unique_ptr<DeviceAttempts> attempts(new DeviceAttempts());
  attempts->settings_ = settings;
  cl_int status = CL_SUCCESS;
  attempts->context_.reset(clCreateContext(nullptr, 1, &device.id, nullptr, nullptr, &status));
  if (status != CL_SUCCESS) return base::Fail(ClCallError("clCreateContext", status));
  attempts->queue_.reset(clCreateCommandQueue(attempts->context_.get(), device.id, 0, &status));
  if (status != CL_SUCCESS) return base::Fail(ClCallError("clCreateCommandQueue", status));

  // An explicit setting wins; otherwise ChooseProductPath picks a path from the device
  // description.
  ProductPath path = settings.product_path.value_or(ChooseProductPath(device));
  auto program = LoadDeviceProgram(attempts->context_.get(), device, cache, kAttemptKernelSource,
                                   KernelBuildOptions(path));
  // The retry happens only once and only from a path other than plain. A failed plain build is
  // reported as it is.
  if (!program && path != ProductPath::kPlain) {
    // A driver whose compiler lacks the dot product the device was taken to
    // have still gets the plain product, which every compiler builds.
    path = ProductPath::kPlain;
    program = LoadDeviceProgram(attempts->context_.get(), device, cache, kAttemptKernelSource,
                                KernelBuildOptions(path));
  }
  if (!program) return base::Fail(program.error());
  // The path is recorded after any fallback, so Path() reports the path the program was actually
  // built for.
  attempts->product_path_ = path;
  attempts->program_ = std::move(program->program);
  attempts->program_from_cache_ = program->from_cache;
  attempts->cache_store_error_ = std::move(program->store_error);
  attempts->kernel_.reset(clCreateKernel(attempts->program_.get(), "attempts", &status));
  if (status != CL_SUCCESS) return base::Fail(ClCallError("clCreateKernel", status));
  auto group_size = CompiledGroupSize(attempts->kernel_.get(), device.id);
  if (!group_size) return base::Fail(group_size.error());
  attempts->group_size_ = *group_size;

  auto job_words = JobWords(seed);
  // CL_MEM_COPY_HOST_PTR copies job_words when the buffer is created, so the local array need not
  // outlive Open.
  auto job = NewBuffer(attempts->context_.get(), CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR,
                       sizeof job_words, job_words.data());
  auto count = NewBuffer(attempts->context_.get(), CL_MEM_READ_WRITE, sizeof(cl_uint));
  // At least one entry is allocated because OpenCL refuses a buffer of size zero. With capacity
  // 64, the size is 64 * kFoundWords * 4 bytes.
  auto found = NewBuffer(attempts->context_.get(), CL_MEM_WRITE_ONLY,
                         std::max<size_t>(1, settings.capacity) * kFoundWords * sizeof(cl_uint));
  // The three results are checked together. A buffer created before a failed one is released when
  // its Result goes out of scope.
  for (auto* buffer : {&job, &count, &found}) {
    if (!*buffer) return base::Fail(buffer->error());
  }
  attempts->job_ = std::move(*job);
  attempts->found_count_ = std::move(*count);
  attempts->found_ = std::move(*found);
  return attempts;
}

// The write is blocking, so the new seed is in place before the next Run enqueues work.
base::Status DeviceAttempts::SetSeed(const solverprogram::Seed& seed) {
  const auto job_words = JobWords(seed);
  const cl_int status = clEnqueueWriteBuffer(queue_.get(), job_.get(), CL_TRUE, 0, sizeof job_words,
                                             job_words.data(), 0, nullptr, nullptr);
  if (status != CL_SUCCESS) return base::Fail(ClCallError("clEnqueueWriteBuffer", status));
  return {};
}

base::Result<BatchResult> DeviceAttempts::Run(uint64_t first, uint32_t count) {
  BatchResult result;
  // An empty batch returns no candidates without touching the device.
  if (count == 0) return result;
  cl_kernel kernel = kernel_.get();
  cl_mem job = job_.get();
  cl_mem found_count = found_count_.get();
  cl_mem found = found_.get();
  const cl_ulong first_attempt = first;
  const cl_uint min_zero_bits = settings_.min_zero_bits;
  const cl_uint capacity = settings_.capacity;
  const cl_uint zero = 0;

  cl_int status = CL_SUCCESS;
  // Once one argument fails, the rest are skipped, so the status reported is the first failing
  // one.
  const auto set = [&](cl_uint index, size_t size, const void* value) {
    if (status == CL_SUCCESS) status = clSetKernelArg(kernel, index, size, value);
  };
  set(0, sizeof job, &job);
  set(1, sizeof first_attempt, &first_attempt);
  set(2, sizeof min_zero_bits, &min_zero_bits);
  set(3, sizeof capacity, &capacity);
  set(4, sizeof found_count, &found_count);
  set(5, sizeof found, &found);
  if (status != CL_SUCCESS) return base::Fail(ClCallError("clSetKernelArg", status));

  cl_command_queue queue = queue_.get();
  // The counter has to start at zero each batch because the kernel adds to it. The queue was
  // created with no properties and so runs in order: this reset finishes before the kernel runs,
  // and the blocking read below waits for both.
  status = clEnqueueWriteBuffer(queue, found_count, CL_FALSE, 0, sizeof zero, &zero, 0, nullptr,
                                nullptr);
  if (status != CL_SUCCESS) return base::Fail(ClCallError("clEnqueueWriteBuffer", status));
  // Each attempt gets one work-group of group_size_ items, and the group number is the attempt's
  // offset in the batch. For example, count 1000 with a group size of 64 gives a global size of
  // 64000.
  const size_t global = group_size_ * count;
  status = clEnqueueNDRangeKernel(queue, kernel, 1, nullptr, &global, &group_size_, 0, nullptr,
                                  nullptr);
  if (status != CL_SUCCESS) return base::Fail(ClCallError("clEnqueueNDRangeKernel", status));
  cl_uint met_bar = 0;
  status = clEnqueueReadBuffer(queue, found_count, CL_TRUE, 0, sizeof met_bar, &met_bar, 0,
                               nullptr, nullptr);
  if (status != CL_SUCCESS) return base::Fail(ClCallError("clEnqueueReadBuffer", status));
  result.met_bar = met_bar;

  // met_bar can be larger than capacity when more attempts met the bar than the buffer holds. Only
  // capacity entries are read, while met_bar keeps the full count.
  const size_t stored = std::min<size_t>(met_bar, settings_.capacity);
  std::vector<cl_uint> words(stored * kFoundWords);
  if (stored > 0) {
    status = clEnqueueReadBuffer(queue, found, CL_TRUE, 0, words.size() * sizeof(cl_uint),
                                 words.data(), 0, nullptr, nullptr);
    if (status != CL_SUCCESS) return base::Fail(ClCallError("clEnqueueReadBuffer", status));
  }
  for (size_t n = 0; n < stored; ++n) {
    const cl_uint* entry = words.data() + n * kFoundWords;
    // Each entry's group number is checked against the batch, so a bad device value cannot give an
    // attempt number outside first .. first + count - 1.
    if (entry[0] >= count) return base::Fail("the device reported an attempt outside its batch");
    DeviceCandidate candidate{.attempt = first + entry[0]};
    for (size_t e = 0; e < candidate.c.size(); ++e) {
      // The device's unsigned words are reinterpreted as the signed entries of C.
      candidate.c[e] = static_cast<int32_t>(entry[1 + e]);
    }
    result.candidates.push_back(candidate);
  }
  // Entries arrive in whatever order the work-groups stored them. Sorting gives the attempt order
  // that BatchResult promises.
  std::sort(result.candidates.begin(), result.candidates.end(),
            [](const DeviceCandidate& a, const DeviceCandidate& b) { return a.attempt < b.attempt; });
  return result;
}

}  // namespace korvane::solveropencl
