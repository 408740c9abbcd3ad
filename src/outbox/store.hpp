#pragma once

#include <filesystem>
#include <optional>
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

  // Makes the folder when it is missing (its name flushed into the parent
  // folder on the disk) and restricts it to the owner.
  base::Status Prepare() const;
  // Writes the entry, replacing an earlier version of it.
  base::Status Save(const Entry& entry) const;
  // Removes the entry's file; a file that is not there is no error.
  base::Status Remove(const std::string& hash) const;

  struct Unreadable {
    std::string file;   // where it lies now
    base::Error error;  // why it could not be read, or moved
  };
  struct Contents {
    std::vector<Entry> entries;
    std::vector<Unreadable> unreadable;
    // The first write that failed while tidying up, if any.
    std::optional<base::Error> writeFailure;
  };
  // Every entry in the folder; none when the folder is missing. A file that
  // cannot be read as the entry its name promises is moved to the folder's
  // "unreadable" folder, kept for the operator and never sent. A temporary
  // file a crash left behind is put in place when it holds a whole entry
  // that no finished file holds, moved aside when it cannot be read, and
  // removed when it holds less than an entry (a write cut short) or when a
  // finished file holds the same entry. A temporary file that cannot be put
  // in place stays as it is, the only copy, and its entry is loaded from it.
  // Works on a folder that cannot be written.
  base::Result<Contents> Load() const;

 private:
  std::string pathOf(const std::string& hash) const;
  base::Result<std::vector<std::filesystem::directory_entry>> list() const;
  base::Result<Entry> readFile(const std::string& path) const;
  void finishTemporary(const std::string& path, Contents& contents) const;
  Unreadable moveAside(const std::string& path, const base::Error& why, Contents& contents) const;

  const std::string folder_;
};

}  // namespace korvane::outbox
