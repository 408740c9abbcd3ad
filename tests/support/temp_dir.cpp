/*
 * Gives each test a fresh, uniquely named folder under the system temporary folder, writes files
 * of chosen content and mode into it, and removes the whole tree when the TempDir is destroyed.
 * ReadFile reads any file back whole.
 */
#include "support/temp_dir.hpp"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace korvane::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "korvane-test-XXXXXX").string();
  // mkdtemp needs the name to end in exactly six X characters, and it overwrites them in the
  // buffer itself, so afterwards `pattern` holds the name of the folder it created.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor; anything
  // left behind stays.
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempDir::WriteFile(const std::string& name, const std::string& content,
                                         std::filesystem::perms mode) const {
  const auto path = path_ / name;
  // Makes any missing parent folders, so a name like "a/b.txt" works.
  std::filesystem::create_directories(path.parent_path());
  {
    // The stream is closed at the end of this block, before the mode is changed. That way even a
    // mode without owner_write still leaves the content written.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
  }
  std::filesystem::permissions(path, mode);
  return path;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // Copies the whole stream buffer, so the text comes back byte for byte.
  text << in.rdbuf();
  return text.str();
}

}  // namespace korvane::testing
