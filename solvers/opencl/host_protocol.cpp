/*
 * Turns HostRequest and HostResponse into length-prefixed frames and back again. Writer appends
 * little-endian integers and raw bytes, then wraps them with the tag and the payload length.
 * Reader walks a payload and fails, consuming nothing, when too few bytes remain. Each Decode
 * first checks the frame through Payload and FrameLength. It then reads the fields in exactly the
 * order its Encode wrote them and refuses any bytes left over, so both sides and the tag must
 * change together. One flag byte marks which optional parts follow.
 */
#include "opencl/host_protocol.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

namespace korvane::solveropencl {
namespace {

// The frame head is these 4 tag bytes followed by the 4-byte length, together the 8 bytes of
// kFrameHeadBytes.
static_assert(kHostProtocolTag.size() == 4);
// A response is a few kilobytes at most: the devices' counts and an error text.
constexpr size_t kMostPayloadBytes = 64 * 1024;
// Bounds the per-device counts in a response: the encoder drops devices past it, and the decoder
// refuses a larger count before it adds any entry.
constexpr size_t kMostDevices = 64;
// Error texts are cut to this many bytes when written, and a longer length is refused when read
// back.
constexpr size_t kMostErrorBytes = 4096;

// Bits of the single flag byte: kStopAtSolution appears only in requests, and the rest only in
// responses, where each marks a state or an optional part.
enum Flags : uint8_t { kStopAtSolution = 1, kBusy = 2, kSolution = 4, kStarted = 8, kError = 16, kProgress = 32 };

class Writer {
 public:
  // Writes the low sizeof(T) bytes of the value, least significant first:
  // Put(uint32_t{0x01020304}) appends 04 03 02 01.
  template <class T>
  void Put(T value) {
    for (size_t i = 0; i < sizeof(T); ++i) {
      bytes_.push_back(static_cast<char>(static_cast<uint64_t>(value) >> (8 * i)));
    }
  }
  void PutBytes(const void* data, size_t size) { bytes_.append(static_cast<const char*>(data), size); }
  // Writes a 4-byte length and then at most kMostErrorBytes of the text, so a longer text arrives
  // cut short.
  void PutText(const std::string& text) {
    const std::string kept = text.substr(0, kMostErrorBytes);
    Put(static_cast<uint32_t>(kept.size()));
    bytes_ += kept;
  }
  // Prefixes the payload with the tag and its 4-byte little-endian length: a 300-byte payload gets
  // length bytes 2C 01 00 00 and makes a 308-byte frame.
  std::string Frame() const {
    std::string frame(kHostProtocolTag);
    const auto size = static_cast<uint32_t>(bytes_.size());
    for (size_t i = 0; i < 4; ++i) frame.push_back(static_cast<char>(size >> (8 * i)));
    return frame + bytes_;
  }

 private:
  std::string bytes_;
};

class Reader {
 public:
  explicit Reader(std::string_view payload) : rest_(payload) {}

  // Rebuilds a little-endian integer from the next sizeof(T) bytes; when fewer remain it returns
  // false and leaves the view as it was.
  template <class T>
  bool Get(T& value) {
    if (rest_.size() < sizeof(T)) return false;
    uint64_t raw = 0;
    for (size_t i = 0; i < sizeof(T); ++i) {
      raw |= static_cast<uint64_t>(static_cast<uint8_t>(rest_[i])) << (8 * i);
    }
    value = static_cast<T>(raw);
    rest_.remove_prefix(sizeof(T));
    return true;
  }
  bool GetBytes(void* data, size_t size) {
    if (rest_.size() < size) return false;
    std::memcpy(data, rest_.data(), size);
    rest_.remove_prefix(size);
    return true;
  }
  // Reads a 4-byte length and then that many bytes, refusing a length above `most` or one that
  // runs past the payload's end.
  bool GetText(std::string& text, size_t most) {
    uint32_t size = 0;
    if (!Get(size) || size > most || rest_.size() < size) return false;
    text.assign(rest_.substr(0, size));
    rest_.remove_prefix(size);
    return true;
  }
  bool AtEnd() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

// The payload of a frame whose size is exactly what its header announces; a truncated or padded
// frame is refused.
base::Result<std::string_view> Payload(std::string_view frame) {
  auto length = FrameLength(frame);
  if (!length) return base::Fail(length.error());
  if (frame.size() != *length) return base::Fail("frame length does not match its header");
  return frame.substr(kFrameHeadBytes);
}

// Sends the seed bytes, then each element of c as 32 bits, so a negative element such as -1
// travels as FF FF FF FF.
void PutSolution(Writer& writer, const solverprogram::Candidate& solution) {
  writer.PutBytes(solution.seed.data(), solution.seed.size());
  for (int32_t element : solution.c) writer.Put(static_cast<uint32_t>(element));
}

// Reads what PutSolution wrote and casts each 32-bit word back to signed; the candidate is rebuilt
// by CandidateWithProduct from the seed and c alone.
bool GetSolution(Reader& reader, std::optional<solverprogram::Candidate>& solution) {
  solverprogram::Seed seed{};
  solver::Tensor c{};
  if (!reader.GetBytes(seed.data(), seed.size())) return false;
  for (int32_t& element : c) {
    uint32_t raw = 0;
    if (!reader.Get(raw)) return false;
    element = static_cast<int32_t>(raw);
  }
  solution = solverprogram::CandidateWithProduct(seed, c);
  return true;
}

}  // namespace

// Needs only the first 8 bytes, so a reader learns how much more to wait for; a payload over
// kMostPayloadBytes is refused before any of it is buffered.
base::Result<size_t> FrameLength(std::string_view head) {
  if (head.size() < kFrameHeadBytes || !head.starts_with(kHostProtocolTag)) {
    return base::Fail("not a device host message of this version");
  }
  uint32_t size = 0;
  for (size_t i = 0; i < 4; ++i) size |= static_cast<uint32_t>(static_cast<uint8_t>(head[4 + i])) << (8 * i);
  if (size > kMostPayloadBytes) return base::Fail(fmt::format("message of {} bytes is too large", size));
  return kFrameHeadBytes + size;
}

// The field order here is the wire format and must match DecodeRequest read for read.
std::string EncodeRequest(const HostRequest& request) {
  Writer writer;
  writer.PutBytes(request.host_key.data(), request.host_key.size());
  writer.PutBytes(request.challenge.data(), request.challenge.size());
  writer.PutBytes(request.run_proof.data(), request.run_proof.size());
  writer.PutBytes(request.seed.data(), request.seed.size());
  writer.Put(static_cast<uint64_t>(request.timeout_ms));
  writer.Put(static_cast<uint8_t>(request.stop_at_solution ? kStopAtSolution : 0));
  writer.Put(request.max_attempts);
  return writer.Frame();
}

base::Result<HostRequest> DecodeRequest(std::string_view frame) {
  auto payload = Payload(frame);
  if (!payload) return base::Fail(payload.error());
  Reader reader(*payload);
  HostRequest request;
  uint64_t timeout = 0;
  uint8_t flags = 0;
  if (!reader.GetBytes(request.host_key.data(), request.host_key.size()) ||
      !reader.GetBytes(request.challenge.data(), request.challenge.size()) ||
      !reader.GetBytes(request.run_proof.data(), request.run_proof.size()) ||
      !reader.GetBytes(request.seed.data(), request.seed.size()) || !reader.Get(timeout) ||
      !reader.Get(flags) || !reader.Get(request.max_attempts) || !reader.AtEnd()) {
    return base::Fail("malformed run request");
  }
  // The time-out travels as 64 bits but must fit in an int32 of milliseconds.
  if (timeout > static_cast<uint64_t>(INT32_MAX)) return base::Fail("run time-out out of range");
  // Any set bit other than kStopAtSolution is refused rather than ignored.
  if ((flags & ~kStopAtSolution) != 0) return base::Fail("unknown run request flags");
  request.timeout_ms = static_cast<int64_t>(timeout);
  request.stop_at_solution = (flags & kStopAtSolution) != 0;
  return request;
}

std::string EncodeResponse(const HostResponse& response) {
  const DeviceSearchOutcome& outcome = response.outcome;
  Writer writer;
  uint8_t flags = response.busy ? kBusy : 0;
  if (response.progress) flags |= kProgress;
  // A progress report never carries a solution, even when the outcome already holds one, so this
  // encoder never sets kSolution together with kProgress.
  if (outcome.search.solution && !response.progress) flags |= kSolution;
  // kStarted tells a start time of 0 apart from none, because the time field is always written, as
  // 0 when it is absent.
  if (response.first_batch_started_us) flags |= kStarted;
  if (outcome.error) flags |= kError;
  writer.PutBytes(response.host_proof.data(), response.host_proof.size());
  writer.Put(flags);
  writer.Put(outcome.search.attempts);
  writer.Put(static_cast<uint64_t>(outcome.search.freivalds_passes));
  writer.Put(static_cast<uint64_t>(outcome.search.freivalds_failures));
  writer.Put(outcome.rejected_candidates);
  writer.Put(outcome.lost_candidates);
  writer.Put(static_cast<uint64_t>(response.first_batch_started_us.value_or(0)));
  // Only the first kMostDevices counts are sent, and the count written matches the entries that
  // follow.
  writer.Put(static_cast<uint32_t>(std::min(outcome.device_attempts.size(), kMostDevices)));
  for (size_t n = 0; n < outcome.device_attempts.size() && n < kMostDevices; ++n) {
    writer.Put(outcome.device_attempts[n]);
  }
  if (flags & kSolution) PutSolution(writer, *outcome.search.solution);
  if (outcome.error) writer.PutText(outcome.error->Text());
  return writer.Frame();
}

base::Result<HostResponse> DecodeResponse(std::string_view frame) {
  auto payload = Payload(frame);
  if (!payload) return base::Fail(payload.error());
  Reader reader(*payload);
  HostResponse response;
  DeviceSearchOutcome& outcome = response.outcome;
  uint8_t flags = 0;
  uint64_t passes = 0, failures = 0, started = 0;
  uint32_t devices = 0;
  // The device count is checked inside this chain, before the loop, so a peer cannot make the
  // decoder grow the vector past kMostDevices entries.
  bool read = reader.GetBytes(response.host_proof.data(), response.host_proof.size()) && reader.Get(flags) &&
              reader.Get(outcome.search.attempts) && reader.Get(passes) &&
              reader.Get(failures) && reader.Get(outcome.rejected_candidates) &&
              reader.Get(outcome.lost_candidates) && reader.Get(started) && reader.Get(devices) &&
              devices <= kMostDevices;
  for (uint32_t n = 0; read && n < devices; ++n) {
    read = reader.Get(outcome.device_attempts.emplace_back());
  }
  // A frame that claims both a solution and progress is refused.
  if (read && (flags & kSolution)) read = !(flags & kProgress) && GetSolution(reader, outcome.search.solution);
  std::string error;
  if (read && (flags & kError)) read = reader.GetText(error, kMostErrorBytes);
  // Bytes left after the last optional part make the whole response malformed.
  if (!read || !reader.AtEnd()) return base::Fail("malformed run response");
  response.busy = (flags & kBusy) != 0;
  response.progress = (flags & kProgress) != 0;
  outcome.search.freivalds_passes = static_cast<int64_t>(passes);
  outcome.search.freivalds_failures = static_cast<int64_t>(failures);
  if (flags & kStarted) response.first_batch_started_us = static_cast<int64_t>(started);
  if (flags & kError) outcome.error = base::Error(error);
  return response;
}

}  // namespace korvane::solveropencl
