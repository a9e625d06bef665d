#pragma once
// The asset route: the compiled-in asset folder below "/assets/", served
// through a guard that hides folders and ".go" names.
#include "common/error.hpp"
#include "http/message.hpp"
#include "http/static_files.hpp"

#include <string_view>

namespace sendarbor::handlers {

// A file system that refuses folders and names with the extension ".go"
// exactly as if they did not exist.
struct NeuteredFileSystem final : http::FileSystem {
  explicit NeuteredFileSystem(const http::FileSystem& fs) : FS(fs) {}

  // Opens path in FS and returns the open file, or FS's failure unchanged, or
  // the not-found failure for a folder or a name whose extension (from the
  // last "." with no "/" or "\" after it) is exactly ".go".
  Result<http::File> Open(std::string_view path) const override;

  const http::FileSystem& FS;
};

// Serves req below the prefix "/assets/" from root: a path that does not
// start with the prefix gets 404 "404 page not found"; the rest of the path
// is served by http::ServeFile.
http::Response ServeAssetsFrom(const NeuteredFileSystem& root, http::Request& req);

// The handler of "GET /assets/": ServeAssetsFrom over the guarded view of
// embedded::AssetFiles(), built once and shared by all requests.
http::Response ServeAssets(http::Request& req);

}  // namespace sendarbor::handlers
