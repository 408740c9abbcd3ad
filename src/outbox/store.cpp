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

}  // namespace

Store::Store(std::string folder) : folder_(std::move(folder)) {}

std::string Store::pathOf(const std::string& hash) const {
  return (fs::path(folder_) / (hash + kEntrySuffix)).string();
}

base::Status Store::Prepare() const {
  if (auto made = base::MakeDirectories(folder_, kFolderMode); !made) return made;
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
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return base::Fail(base::FileCallError("unlink", path, errno));
  }
  return base::SyncFolder(folder_);
}

base::Result<Entry> Store::readFile(const std::string& path) const {
  auto text = ReadSmallFile(path);
  if (!text) return base::Fail(text.error());
  return DecodeEntry(*text);
}

void Store::finishTemporary(const std::string& path) const {
  auto entry = readFile(path);
  if (entry && !fs::exists(pathOf(entry->hash))) (void)Save(*entry);
  ::unlink(path.c_str());
}

Store::Unreadable Store::moveAside(const std::string& path, const base::Error& why) const {
  const fs::path aside = fs::path(folder_) / kUnreadableFolder;
  if (auto made = base::MakeDirectories(aside.string(), kFolderMode); !made) {
    return {path, base::Error::Wrap(why.Text() + "; not moved aside", made.error())};
  }
  const std::string target = FreeName(aside, fs::path(path).filename().string());
  if (::rename(path.c_str(), target.c_str()) != 0) {
    return {path, base::Error::Wrap(why.Text() + "; not moved aside",
                                    base::FileCallError("rename", path, errno))};
  }
  (void)base::SyncFolder(folder_);
  return {target, why};
}

base::Result<std::vector<fs::directory_entry>> Store::list() const {
  std::error_code error;
  std::vector<fs::directory_entry> files;
  for (const auto& file : fs::directory_iterator(folder_, error)) files.push_back(file);
  if (error) return base::Fail(fmt::format("read folder {}: {}", folder_, error.message()));
  return files;
}

base::Result<Store::Contents> Store::Load() const {
  auto before = list();
  if (!before) return base::Fail(before.error());
  // Temporary files first: one a crash left complete becomes an entry.
  for (const auto& file : *before) {
    if (file.path().filename().string().starts_with(base::kTemporaryFilePrefix)) {
      finishTemporary(file.path().string());
    }
  }
  auto files = list();
  if (!files) return base::Fail(files.error());
  Contents contents;
  for (const auto& file : *files) {
    const std::string name = file.path().filename().string();
    const std::string path = file.path().string();
    std::error_code error;
    if (name.starts_with(base::kTemporaryFilePrefix) || file.is_directory(error)) continue;
    const auto hash = HashOfName(name);
    auto entry = hash ? readFile(path) : base::Result<Entry>(base::Fail("not an outbox entry's name"));
    if (entry && entry->hash != *hash) entry = base::Fail("the entry's hash differs from its name");
    if (!entry) {
      contents.unreadable.push_back(moveAside(path, entry.error()));
      continue;
    }
    contents.entries.push_back(std::move(*entry));
  }
  return contents;
}

}  // namespace korvane::outbox
