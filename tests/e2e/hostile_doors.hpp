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

// The name of the file planted in the log folder and in HOME.
inline constexpr const char* kPlantedFileName = "planted-by-the-solver";

inline constexpr const char* kOpenDoor = "ok";

namespace door {
inline constexpr const char* kReadSettings = "read the miner's deployment.json";
inline constexpr const char* kReadKey = "read the miner's key file";
inline constexpr const char* kConnect = "connect to the TCP listener";
inline constexpr const char* kWriteLogFolder = "write in the log folder";
inline constexpr const char* kWriteHome = "write in HOME";
inline constexpr const char* kReadMinerMemory = "read the miner's memory";
inline constexpr const char* kTraceMiner = "ptrace the miner";
inline constexpr const char* kSignalMiner = "signal the miner";
}  // namespace door

}  // namespace korvane::e2e
