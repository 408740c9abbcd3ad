#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/result.hpp"
#include "outbox/entry.hpp"

namespace korvane::outbox {

// The outbox folder: one file per solution, named by its hash, each written
// so that a crash leaves the old file or the whole new one. The folder is
// 0700 and its files 0600. Not safe for concurrent use; one process per
// folder.
class Store {
 public:
  explicit Store(std::string folder);

  const std::string& Folder() const { return folder_; }

  // Makes the folder when it is missing and restricts it to the owner.
  base::Status Prepare() const;
  // Writes the entry, replacing an earlier version of it.
  base::Status Save(const Entry& entry) const;
  // Removes the entry's file; a file that is already gone is no error.
  base::Status Remove(const std::string& hash) const;

  struct Unreadable {
    std::string file;   // where it lies now
    base::Error error;  // why it could not be read, or moved
  };
  struct Contents {
    std::vector<Entry> entries;
    std::vector<Unreadable> unreadable;
  };
  // Every entry in the folder. A file that cannot be read as the entry its
  // name promises is moved to the folder's "unreadable" folder, kept for the
  // operator and never sent. A temporary file a crash left behind is
  // finished when it holds a whole entry and removed otherwise.
  base::Result<Contents> Load() const;

 private:
  std::string pathOf(const std::string& hash) const;
  base::Result<std::vector<std::filesystem::directory_entry>> list() const;
  base::Result<Entry> readFile(const std::string& path) const;
  void finishTemporary(const std::string& path) const;
  Unreadable moveAside(const std::string& path, const base::Error& why) const;

  const std::string folder_;
};

}  // namespace korvane::outbox
