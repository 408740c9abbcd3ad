#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "sandbox/identity.hpp"

namespace korvane::sandbox {

// What a sandboxed child may do, and which of the kernel's sandbox layers
// enforce it. Paths that do not exist are left out when it is applied.
struct SandboxPolicy {
  // Landlock ABI to restrict files (and, from ABI 4, TCP; from ABI 6,
  // signals and abstract Unix sockets) with; 0 for none.
  int landlockAbi = 0;
  // Refuse network sockets and the calls that reach into other processes or
  // the kernel (see seccomp_filter.hpp).
  bool seccomp = false;
  // The compiled filter a decoded policy carries (the encoding side adds
  // CompiledSeccompFilter); empty: the child compiles it.
  std::string seccompProgram = {};
  std::vector<std::string> readExecute = {};  // files and folders: read and run
  std::vector<std::string> readOnly = {};     // files and folders: read
  std::vector<std::string> readWrite = {};    // folders: anything beneath them
  // The user to become, for a process run by root; none keeps the user.
  std::optional<Identity> identity = std::nullopt;
  // A file read before the change of user and handed to the program as
  // descriptor kSecretDescriptor (see secret_descriptor.hpp); empty: none.
  std::string secretFile = {};
  // The process whose namespaces the program runs in (see nest.hpp); none:
  // the host's.
  std::optional<pid_t> nest = std::nullopt;
};

// The policy as a list of entries for the child's confinement, and back
// (an entry may hold any byte: the compiled filter's instructions).
std::vector<std::string> EncodeSandboxPolicy(const SandboxPolicy& policy);
base::Result<SandboxPolicy> DecodeSandboxPolicy(const std::vector<std::string>& texts);

}  // namespace korvane::sandbox
