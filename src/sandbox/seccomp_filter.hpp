#pragma once

#include "base/result.hpp"

namespace korvane::sandbox {

// Whether this kernel filters system calls with seccomp.
bool SeccompAvailable();

// A deny-list for this process and everything it starts: sockets of the
// Internet and packet families (so that kernels without Landlock's network
// rules still keep the network out), and the calls that reach into other
// processes or the kernel: ptrace, process_vm_readv/writev, pidfd_getfd,
// mounts, kexec, BPF, module loading, io_uring (whose operations would pass
// the socket rule) and open_by_handle_at. Each is refused with an error;
// every other call stays open, so a closed program keeps what it may need.
// System calls of another architecture end the process. Irreversible.
// Needs no_new_privs first.
base::Status InstallSeccompDenyList();

}  // namespace korvane::sandbox
