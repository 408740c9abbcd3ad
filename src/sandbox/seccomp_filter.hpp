#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace korvane::sandbox {

// Whether this kernel filters system calls with seccomp.
bool SeccompAvailable();

// The filter, compiled for this architecture: its BPF instructions
// (struct sock_filter) as bytes, compiled once per process, so that a
// child is handed it rather than compile it at every start. Refused, each with an
// error: sockets of every family but AF_UNIX (so that kernels without
// Landlock's network rules still keep the network out, netlink and vsock
// included); the calls that reach into other processes or the kernel
// (ptrace, process_vm_readv/writev, pidfd_getfd, mounts, kexec, BPF, module
// loading, io_uring, whose operations would pass the socket rule, and
// open_by_handle_at); the calls that change the host or read the kernel's
// secrets (reboot, swap, clock and time setting, host and domain names, I/O
// ports, syslog, keyrings, acct, quotactl, perf_event_open, userfaultfd); and
// new namespaces (setns, and clone or unshare with a namespace flag). Every
// other call stays open, so a closed program keeps what it may need. System
// calls of another architecture end the process.
const base::Result<std::string>& CompiledSeccompFilter();

// Installs `program` (as CompiledSeccompFilter gives it; empty: compiled
// here) for this process and everything it starts. Irreversible. Needs
// no_new_privs first.
base::Status InstallSeccompFilter(std::string_view program);

}  // namespace korvane::sandbox
