#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace korvane::testing {

// File systems mounted for one test: a small tmpfs to fill, a read-only view
// of a folder. They live in a mount namespace of the test's own thread, so
// nothing mounted here is seen outside the test process, even when a test
// fails before it unmounts; threads see the mounts only when the test's
// thread starts them after Enter. Each mount is undone when the object goes
// away, newest first; declare the object after the folders it mounts on.
// Mounting needs root.
class PrivateMounts {
 public:
  PrivateMounts() = default;
  ~PrivateMounts();
  PrivateMounts(const PrivateMounts&) = delete;
  PrivateMounts& operator=(const PrivateMounts&) = delete;

  // Why this process cannot mount, or nothing when it can.
  static std::string Unavailable();

  // Moves the calling thread into a mount namespace of its own; the mounts
  // below do it when it has not been done.
  base::Status Enter();
  // A tmpfs of `bytes` at the existing folder `at`.
  base::Status Tmpfs(const std::filesystem::path& at, size_t bytes);
  // `folder` over itself, read-only from here on, as a disk remounted
  // read-only after errors is.
  base::Status ReadOnly(const std::filesystem::path& folder);
  // Undoes the newest mount: `folder` is as before ReadOnly or Tmpfs.
  base::Status Undo();

 private:
  bool entered_ = false;
  std::vector<std::string> mounted_;
};

// Writes to `path` until the file system holding it is full; the bytes
// written.
size_t FillDisk(const std::filesystem::path& path);

}  // namespace korvane::testing
