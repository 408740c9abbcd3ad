#include "outbox/store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>

#include <fmt/format.h>

#include "base/durable_file.hpp"
#include "base/filesystem.hpp"
#include "base/unique_fd.hpp"

namespace korvane::outbox {
namespace {

namespace fs = std::filesystem;

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;
constexpr const char* kEntrySuffix = ".json";
constexpr const char* kUnreadableFolder = "unreadable";
// An entry is under 2 KiB; anything much larger is not one.
constexpr size_t kMaxEntryBytes = 64 * 1024;

base::Result<std::string> ReadSmallFile(const std::string& path) {
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.Valid()) return base::Fail(base::FileCallError("open", path, errno));
  std::string content;
  std::array<char, 4096> buffer{};
  for (;;) {
    const ssize_t count = ::read(fd.Get(), buffer.data(), buffer.size());
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return base::Fail(base::FileCallError("read", path, errno));
    if (count == 0) return content;
    content.append(buffer.data(), static_cast<size_t>(count));
    if (content.size() > kMaxEntryBytes) {
      return base::Fail(fmt::format("{} is larger than {} bytes", path, kMaxEntryBytes));
    }
  }
}

// The hash a finished entry's file name promises, or nothing.
std::optional<std::string> HashOfName(const std::string& name) {
  if (!name.ends_with(kEntrySuffix)) return std::nullopt;
  std::string hash = name.substr(0, name.size() - std::string_view(kEntrySuffix).size());
  if (!IsSolutionHash(hash)) return std::nullopt;
  return hash;
}

// A name in `folder` that no file has yet, based on `name`.
std::string FreeName(const fs::path& folder, const std::string& name) {
  std::error_code error;
  if (!fs::exists(folder / name, error)) return (folder / name).string();
  for (int suffix = 1;; ++suffix) {
    const fs::path candidate = folder / fmt::format("{}.{}", name, suffix);
    if (!fs::exists(candidate, error)) return candidate.string();
  }
}

// Whether anything is at `path`; an error when the disk cannot tell.
base::Result<bool> Exists(const std::string& path) {
  struct stat info{};
  if (::lstat(path.c_str(), &info) == 0) return true;
  if (errno == ENOENT) return false;
  return base::Fail(base::FileCallError("stat", path, errno));
}

std::string ParentOf(const std::string& folder) {
  const fs::path parent = fs::path(folder).lexically_normal().parent_path();
  return parent.empty() ? "." : parent.string();
}

// Makes `folder` when it is missing. A folder's name, like a file's, is only
// safe from a power cut once its parent folder has been flushed.
base::Status MakeFolder(const std::string& folder) {
  auto existed = Exists(folder);
  if (auto made = base::MakeDirectories(folder, kFolderMode); !made) return made;
  if (existed && *existed) return {};
  return base::SyncFolder(ParentOf(folder));
}

void NoteWriteFailure(Store::Contents& contents, base::Error error) {
  if (!contents.writeFailure) contents.writeFailure = std::move(error);
}

}  // namespace

Store::Store(std::string folder) : folder_(std::move(folder)) {}

std::string Store::pathOf(const std::string& hash) const {
  return (fs::path(folder_) / (hash + kEntrySuffix)).string();
}

base::Status Store::Prepare() const {
  if (auto made = MakeFolder(folder_); !made) return made;
  if (::chmod(folder_.c_str(), kFolderMode) != 0) {
    return base::Fail(base::FileCallError("chmod", folder_, errno));
  }
  return {};
}

base::Status Store::Save(const Entry& entry) const {
  return base::WriteFileDurably(pathOf(entry.hash), EncodeEntry(entry), kFileMode);
}

base::Status Store::Remove(const std::string& hash) const {
  const std::string path = pathOf(hash);
  if (::unlink(path.c_str()) != 0) {
    // Nothing there: a solution kept in memory only, or removed before.
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return base::Fail(base::FileCallError("unlink", path, errno));
  }
  return base::SyncFolder(folder_);
}

base::Result<Entry> Store::readFile(const std::string& path) const {
  auto text = ReadSmallFile(path);
  if (!text) return base::Fail(text.error());
  return DecodeEntry(*text);
}

// A temporary file holds a whole entry only when the crash came between its
// write and its rename: flushed and renamed now, it is finished. Putting it
// in place needs no room on the disk; a copy would.
void Store::finishTemporary(const std::string& path, Contents& contents) const {
  auto text = ReadSmallFile(path);
  if (!text) {
    contents.unreadable.push_back(moveAside(path, text.error(), contents));
    return;
  }
  auto entry = DecodeEntry(*text);
  const std::string target = entry ? pathOf(entry->hash) : std::string();
  auto finished = entry ? Exists(target) : base::Result<bool>(true);
  if (finished && *finished) {
    // A write cut short, or an older or newer copy of a finished entry.
    if (::unlink(path.c_str()) != 0) NoteWriteFailure(contents, base::FileCallError("unlink", path, errno));
    return;
  }
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  std::optional<base::Error> failure;
  if (!finished) {
    failure = finished.error();
  } else if (!fd.Valid() || ::fsync(fd.Get()) != 0) {
    failure = base::FileCallError("fsync", path, errno);
  } else if (::rename(path.c_str(), target.c_str()) != 0) {
    failure = base::FileCallError("rename", path + " " + target, errno);
  } else {
    if (auto synced = base::SyncFolder(folder_); !synced) NoteWriteFailure(contents, synced.error());
    return;  // listed with the finished files
  }
  // The temporary file stays, the only copy, and the entry is sent from it.
  NoteWriteFailure(contents, *failure);
  contents.entries.push_back(std::move(*entry));
}

Store::Unreadable Store::moveAside(const std::string& path, const base::Error& why,
                                   Contents& contents) const {
  const std::string aside = (fs::path(folder_) / kUnreadableFolder).string();
  if (auto made = MakeFolder(aside); !made) {
    return {path, base::Error::Wrap(why.Text() + "; not moved aside", made.error())};
  }
  const std::string target = FreeName(aside, fs::path(path).filename().string());
  if (::rename(path.c_str(), target.c_str()) != 0) {
    return {path, base::Error::Wrap(why.Text() + "; not moved aside",
                                    base::FileCallError("rename", path, errno))};
  }
  for (const std::string& folder : {aside, folder_}) {
    if (auto synced = base::SyncFolder(folder); !synced) NoteWriteFailure(contents, synced.error());
  }
  return {target, why};
}

base::Result<std::vector<fs::directory_entry>> Store::list() const {
  std::vector<fs::directory_entry> files;
  std::error_code error;
  // Stepped with error codes: the throwing forms would end the process.
  fs::directory_iterator file(folder_, error);
  if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory) {
    return files;
  }
  for (; !error && file != fs::directory_iterator(); file.increment(error)) files.push_back(*file);
  if (error) return base::Fail(fmt::format("read folder {}: {}", folder_, error.message()));
  return files;
}

base::Result<Store::Contents> Store::Load() const {
  auto before = list();
  if (!before) return base::Fail(before.error());
  Contents contents;
  // Temporary files first: one a crash left complete becomes an entry.
  for (const auto& file : *before) {
    if (file.path().filename().string().starts_with(base::kTemporaryFilePrefix)) {
      finishTemporary(file.path().string(), contents);
    }
  }
  auto files = list();
  if (!files) return base::Fail(files.error());
  for (const auto& file : *files) {
    const std::string name = file.path().filename().string();
    const std::string path = file.path().string();
    std::error_code error;
    if (name.starts_with(base::kTemporaryFilePrefix) || file.is_directory(error)) continue;
    const auto hash = HashOfName(name);
    auto entry = hash ? readFile(path) : base::Result<Entry>(base::Fail("not an outbox entry's name"));
    if (entry && entry->hash != *hash) entry = base::Fail("the entry's hash differs from its name");
    if (!entry) {
      contents.unreadable.push_back(moveAside(path, entry.error(), contents));
      continue;
    }
    contents.entries.push_back(std::move(*entry));
  }
  return contents;
}

}  // namespace korvane::outbox
