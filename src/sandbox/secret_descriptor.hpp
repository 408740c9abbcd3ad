#pragma once

#include <string>

#include "base/result.hpp"

namespace korvane::sandbox {

// The descriptor a program gets its secret settings on: 0 to 2 are its
// standard streams, 3 is the start's status pipe until the program runs.
inline constexpr int kSecretDescriptor = 4;
// The path through which the program reads it as a file.
inline constexpr const char* kSecretDescriptorPath = "/proc/self/fd/4";

// The content of a small private file, read while the process may still
// read it (before it gives up root).
base::Result<std::string> ReadSecretFile(const std::string& path);

// Hands `content` to the program this process runs as an anonymous file of
// its own user at kSecretDescriptor, the only descriptor beyond the standard
// ones it inherits: the file it came from stays closed to that user.
base::Status HandOverSecret(const std::string& content);

}  // namespace korvane::sandbox
