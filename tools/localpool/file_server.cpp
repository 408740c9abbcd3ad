/*
 * Loads solver files into memory once, keyed by the name each is served under, together with the
 * SHA-256 of its content in hex. It then serves GET requests from that memory. A path listed under
 * several names is read and hashed once, and its names share one buffer. Loading stops at the
 * first file that cannot be read.
 */
#include "localpool/file_server.hpp"

#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "base/bytes.hpp"
#include "base/logger.hpp"
#include "crypto/hex.hpp"
#include "crypto/sha256.hpp"

namespace korvane::localpool {
namespace {

base::Result<std::string> ReadWholeFile(const std::filesystem::path& path) {
  std::error_code error;
  // The error_code overload does not throw, so a missing path, a folder and a failed stat all give
  // this same failure.
  if (!std::filesystem::is_regular_file(path, error)) {
    return base::Fail(fmt::format("{} is not a readable regular file", path.string()));
  }
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  // A failed open sets the input stream's failbit, which this check catches.
  if (!in) return base::Fail(fmt::format("cannot read {}", path.string()));
  return content.str();
}

}  // namespace

base::Result<SolverFiles> SolverFiles::Load(const std::vector<SolverFileOption>& options) {
  SolverFiles files;
  std::map<std::filesystem::path, File> loaded;  // one read per path served under several names
  for (const auto& option : options) {
    auto found = loaded.find(option.path);
    if (found == loaded.end()) {
      auto content = ReadWholeFile(option.path);
      if (!content)
        return base::Fail(base::Error::Wrap("failed to load solver file", content.error()));
      // The digest covers the whole content as read, which is exactly the content served later.
      auto digest = crypto::Sha256Hash({base::AsBytes(*content)});
      if (!digest) return base::Fail(digest.error());
      found =
          loaded
              .emplace(option.path, File{std::make_shared<const std::string>(std::move(*content)),
                                         crypto::EncodeHex(*digest)})
              .first;
    }
    // A later option with the same name replaces the earlier one.
    files.files_[option.name] = found->second;
  }
  return files;
}

const SolverFiles::File* SolverFiles::Find(const std::string& name) const {
  auto found = files_.find(name);
  // The pointer refers into files_ and stays valid only while this SolverFiles is neither changed
  // nor destroyed.
  return found == files_.end() ? nullptr : &found->second;
}

std::map<std::string, std::string> SolverFiles::Digests() const {
  std::map<std::string, std::string> digests;
  for (const auto& [name, file] : files_) digests[name] = file.sha256;
  return digests;
}

void AddSolverFileRoutes(httplib::Server& server, const SolverFiles& files) {
  server.Get(fmt::format("{}/([^/]+)", kSolverDownloadPath),
             [&files](const httplib::Request& request, httplib::Response& response) {
               // The capture excludes '/', so only a single name right below the download path
               // matches.
               const std::string name = request.matches[1];
               const SolverFiles::File* file = files.Find(name);
               if (file == nullptr) {
                 base::log::With("file", name).Warning("Solver file not found");
                 response.status = 404;
                 response.set_content("not found\n", "text/plain");
                 return;
               }
               base::log::With("file", name)
                   .With("bytes", file->content->size())
                   .With("sha256", file->sha256)
                   .Info("Solver file served");
               // The provider keeps its own shared_ptr, which keeps the content alive for the
               // whole transfer after the handler returns.
               auto content = file->content;
               response.set_content_provider(
                   content->size(), "application/octet-stream",
                   [content](size_t offset, size_t length, httplib::DataSink& sink) {
                     // httplib asks for pieces by offset and length within the announced size.
                     return sink.write(content->data() + offset, length);
                   });
             });
}

}  // namespace korvane::localpool
