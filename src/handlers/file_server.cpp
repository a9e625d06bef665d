/*
 * Serves the compiled-in assets below "/assets/". ServeAssets builds an embedded file system and
 * wraps it in NeuteredFileSystem on its first call. ServeAssetsFrom strips the prefix and hands
 * the rest of the path to http::ServeFile, whose opens pass through the guard.
 */
#include "handlers/file_server.hpp"

#include "common/embedded.hpp"

#include <cerrno>

namespace sendarbor::handlers {
namespace {

constexpr std::string_view kPrefix = "/assets/";

// The part from the last "." on, unless a separator follows it.
std::string_view Extension(std::string_view path) {
  std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return {};
  // "a.b/c" has no extension because a separator follows the dot, while "x.go" gives ".go".
  if (path.find_first_of("/\\", dot) != std::string_view::npos) return {};
  return path.substr(dot);
}

}  // namespace

Result<http::File> NeuteredFileSystem::Open(std::string_view path) const {
  Result<http::File> file = FS.Open(path);
  if (file.has_error()) return file;
  Result<http::FileInfo> info = file->Stat();
  if (info.has_error()) return info.error();
  // The file is opened and stat'ed before the check, so a refused folder or ".go" name reports
  // ENOENT in the same way as a missing path.
  if (Extension(path) == ".go" || info->isDir) return Error::FromErrno(ENOENT, "open", path);
  return file;
}

http::Response ServeAssetsFrom(const NeuteredFileSystem& root, http::Request& req) {
  std::string_view path = req.path;
  if (!path.starts_with(kPrefix)) return http::PlainError(404, "404 page not found");
  return http::ServeFile(req, root, path.substr(kPrefix.size()));
}

http::Response ServeAssets(http::Request& req) {
  static const http::EmbeddedFS assets(embedded::AssetFiles());
  // Function-local statics are built once, on the first call. guarded refers to assets, which is
  // declared first and so lives at least as long.
  static const NeuteredFileSystem guarded(assets);
  return ServeAssetsFrom(guarded, req);
}

}  // namespace sendarbor::handlers
