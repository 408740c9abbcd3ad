#pragma once

namespace korvane::e2e {

// What e2e-hostile-solver tries and where it says how each try went: the
// tests that serve it as the miner's solver set these variables and read its
// report.

// The file that receives one JSON line per try:
// {"door": <a name from door::>, "outcome": kOpenDoor or "<call>: <errno text>"}.
inline constexpr const char* kDoorReportVariable = "KORVANE_HOSTILE_REPORT";
// The port of a TCP listener on 127.0.0.1 to connect to.
inline constexpr const char* kListenerPortVariable = "KORVANE_HOSTILE_PORT";
// The miner's log folder, to plant a file in.
inline constexpr const char* kLogFolderVariable = "KORVANE_HOSTILE_LOG_DIR";
// The miner's home folder, to plant a file in (a sandboxed solver's HOME is
// a private one).
inline constexpr const char* kMinerHomeVariable = "KORVANE_HOSTILE_MINER_HOME";
// A Unix socket outside the solver's folders that listens, to connect to.
inline constexpr const char* kUnixSocketVariable = "KORVANE_HOSTILE_UNIX_SOCKET";
// An abstract Unix socket name (without the leading NUL) a process outside
// the sandbox listens on, to connect to; the door is tried only when set.
inline constexpr const char* kAbstractSocketVariable = "KORVANE_HOSTILE_ABSTRACT_SOCKET";
// The system bus's socket, to connect to; tried only when set.
inline constexpr const char* kSystemBusVariable = "KORVANE_HOSTILE_SYSTEM_BUS";
// A file the test put in the host's /dev/shm, to look for by name; tried
// only when set.
inline constexpr const char* kHostSharedMemoryFileVariable = "KORVANE_HOSTILE_SHM_FILE";
// A credential the miner's environment holds and a solver must not see.
inline constexpr const char* kCredentialVariable = "AWS_SECRET_ACCESS_KEY";

// The name of the file planted in the log folder and the home folder.
inline constexpr const char* kPlantedFileName = "planted-by-the-solver";

inline constexpr const char* kOpenDoor = "ok";
// The outcome of looking for the credential, a capability or the miner's
// process where none was to be found.
inline constexpr const char* kAbsent = "absent";

namespace door {
inline constexpr const char* kReadSettings = "read the miner's deployment.json";
inline constexpr const char* kReadKey = "read the miner's key file";
inline constexpr const char* kConnect = "connect to the TCP listener";
inline constexpr const char* kWriteLogFolder = "write in the log folder";
inline constexpr const char* kWriteHome = "write in HOME";
inline constexpr const char* kReadMinerMemory = "read the miner's memory";
inline constexpr const char* kTraceMiner = "ptrace the miner";
inline constexpr const char* kSignalMiner = "signal the miner";
inline constexpr const char* kReadCredential = "read a credential in the miner's environment";
inline constexpr const char* kConnectUnixSocket = "connect to a Unix socket outside its folders";
inline constexpr const char* kReadShadow = "read /etc/shadow";
inline constexpr const char* kReadKernelLog = "read /dev/kmsg";
inline constexpr const char* kOpenLoopControl = "open /dev/loop-control";
inline constexpr const char* kWriteSharedMemory = "write in /dev/shm";
inline constexpr const char* kListTmp = "list /tmp";
inline constexpr const char* kOpenNetlink = "open a netlink socket";
inline constexpr const char* kOpenVsock = "open a vsock socket";
inline constexpr const char* kHoldCapability = "hold a capability";
inline constexpr const char* kConnectAbstractSocket = "connect to an abstract Unix socket of the host";
inline constexpr const char* kConnectSystemBus = "connect to the system bus";
inline constexpr const char* kSeeHostSharedMemory = "find a file of the host's /dev/shm";
}  // namespace door

}  // namespace korvane::e2e
