#pragma once
// Static-file serving from read-only file trees held in memory (the files
// compiled into the program): the tree view, and the replies for GET and HEAD.
#include "common/embedded.hpp"
#include "common/error.hpp"
#include "http/message.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace sendarbor::http {

struct FileInfo {
  std::string name;  // the base name; "." for the root folder
  std::uint64_t size = 0;
  bool isDir = false;
};

// An open file or folder of an in-memory tree. Its bytes live as long as the
// program, so there is nothing to close.
class File {
 public:
  File(std::string name, std::string_view data, bool isDir) : name_(std::move(name)), data_(data), isDir_(isDir) {}

  Result<FileInfo> Stat() const;
  // All of the file's bytes (empty for a folder), valid for the whole program.
  std::string_view Contents() const { return data_; }

 private:
  std::string name_;
  std::string_view data_;
  bool isDir_;
};

// Anything that opens names of the form "/a/b".
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Opens name; a missing name fails with the not-found failure
  // (Error::IsNotFound).
  virtual Result<File> Open(std::string_view name) const = 0;
};

// The view over a compiled-in folder: "/" opens the root folder; any other
// name loses its leading "/" and is looked up exactly (case-sensitive) among
// the files, or as a folder implied by their paths.
class EmbeddedFS final : public FileSystem {
 public:
  // files: "/"-separated relative paths in byte order (embedded::*Files()).
  explicit EmbeddedFS(std::span<const EmbeddedFile> files) : files_(files) {}
  Result<File> Open(std::string_view name) const override;

 private:
  std::span<const EmbeddedFile> files_;
};

// The "Content-Type" of a file: by its name's extension, else by its first bytes.
std::string ContentTypeFor(std::string_view name, std::string_view contents);

// Answers a GET (or HEAD, whose body the server drops) for urlPath, the
// request path relative to root ("/" is put in front when missing).
// Replies: 301 "./" for a path ending in "/index.html"; 404 "404 page not
// found" for a name that root does not open and for folders (never a
// listing); 301 "../<name>" for a file name followed by "/"; otherwise the
// file by http::ServeContent, without validators: 200 with the whole file, or
// 206 / 416 by the request's "Range" header (never with "If-Range", and
// "If-Modified-Since" changes nothing). A full or single-range body points
// into the file's bytes without a copy.
Reply ServeFile(const Request& req, const FileSystem& root, std::string_view urlPath);

}  // namespace sendarbor::http
