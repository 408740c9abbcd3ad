#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace korvane::crypto {

// Overwrites `bytes` with zeros in a way the compiler may not optimise away;
// used on every buffer that held key material or keystream.
void Wipe(std::span<uint8_t> bytes);
void Wipe(std::string& text);

// Wipes a buffer when the scope ends, whichever way it ends. The buffer must
// not be reallocated while the guard lives.
class [[nodiscard]] ScopedWipe {
 public:
  explicit ScopedWipe(std::span<uint8_t> bytes) : bytes_(bytes) {}
  ~ScopedWipe() { Wipe(bytes_); }
  ScopedWipe(const ScopedWipe&) = delete;
  ScopedWipe& operator=(const ScopedWipe&) = delete;

 private:
  std::span<uint8_t> bytes_;
};

}  // namespace korvane::crypto
