#pragma once

#include <filesystem>
#include <string>

namespace korvane::testing {

// A fresh folder under the system's temporary folder, removed with its
// content when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  // Writes `content` to `name` inside the folder with the given mode.
  std::filesystem::path WriteFile(const std::string& name, const std::string& content,
                                  std::filesystem::perms mode = std::filesystem::perms::owner_read |
                                                                std::filesystem::perms::owner_write) const;

 private:
  std::filesystem::path path_;
};

std::string ReadFile(const std::filesystem::path& path);

}  // namespace korvane::testing
