/*
 * Answers static-file requests from a file tree held in memory. ServeFile turns the URL path into
 * a rooted name, opens it through a FileSystem and turns open failures into 404, 403 or 500
 * replies. It redirects paths ending in "/index.html" and file names followed by "/", and passes
 * the bytes, typed by ContentTypeFor, to ServeContent. EmbeddedFS finds names by binary search
 * over a list sorted by name.
 */
#include "http/static_files.hpp"

#include "http/content.hpp"
#include "text/ascii.hpp"
#include "text/lexical_path.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

namespace sendarbor::http {
namespace {

constexpr std::string_view kNotFound = "404 page not found";

struct TypeRow {
  std::string_view extension;
  std::string_view type;
};

constexpr std::array kTypesByExtension = {
    TypeRow{".css", "text/css; charset=utf-8"},
    TypeRow{".gif", "image/gif"},
    TypeRow{".htm", "text/html; charset=utf-8"},
    TypeRow{".html", "text/html; charset=utf-8"},
    TypeRow{".jpeg", "image/jpeg"},
    TypeRow{".jpg", "image/jpeg"},
    TypeRow{".js", "text/javascript; charset=utf-8"},
    TypeRow{".json", "application/json"},
    TypeRow{".mjs", "text/javascript; charset=utf-8"},
    TypeRow{".pdf", "application/pdf"},
    TypeRow{".png", "image/png"},
    TypeRow{".svg", "image/svg+xml"},
    TypeRow{".webp", "image/webp"},
    TypeRow{".woff2", "font/woff2"},
};

// For example, "/css/Site.CSS" gives base "Site.CSS" and extension ".css" after lowering, so
// "text/css; charset=utf-8". A base with no dot, or an extension not in the table, returns empty,
// and the caller then sniffs the bytes.
std::string_view TypeByExtension(std::string_view name) {
  std::string_view base = text::BaseName(name);
  std::size_t dot = base.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string extension = text::Lower(base.substr(dot));
  for (const TypeRow& row : kTypesByExtension) {
    if (row.extension == extension) return row.type;
  }
  return {};
}

// A small content sniffer: the signatures of the kinds a web folder holds,
// then text or binary by the presence of control bytes.
std::string_view SniffType(std::string_view contents) {
  // Only the first 512 bytes are examined; a shorter file is examined whole.
  std::string_view head = contents.substr(0, 512);
  struct Signature {
    std::string_view magic;
    std::string_view type;
  };
  static constexpr std::array kSignatures = {
      Signature{"\x89PNG\r\n\x1a\n", "image/png"},
      Signature{"wOF2", "font/woff2"},
      Signature{"wOFF", "font/woff"},
      Signature{"GIF87a", "image/gif"},
      Signature{"GIF89a", "image/gif"},
      Signature{"\xff\xd8\xff", "image/jpeg"},
      Signature{"%PDF-", "application/pdf"},
  };
  for (const Signature& s : kSignatures) {
    if (head.starts_with(s.magic)) return s.type;
  }
  // Leading whitespace is skipped only for the markup checks, not for the byte signatures above.
  const std::string_view markup = text::TrimLeft(head, " \t\r\n\f");
  if (text::StartsWithIgnoreCase(markup, "<!doctype html") || text::StartsWithIgnoreCase(markup, "<html")) {
    return "text/html; charset=utf-8";
  }
  if (markup.starts_with("<?xml")) return "text/xml; charset=utf-8";
  for (unsigned char c : head) {
    // Bytes 0x09, 0x0A, 0x0C, 0x0D and 0x1B do not count as binary, so ordinary text with tabs,
    // line ends or escapes stays text/plain. Bytes above 0x1F never count as binary.
    bool binary = c <= 0x08 || c == 0x0b || (c >= 0x0e && c <= 0x1a) || (c >= 0x1c && c <= 0x1f);
    if (binary) return "application/octet-stream";
  }
  return "text/plain; charset=utf-8";
}

// The request's query string is kept on the redirect target.
Reply LocalRedirect(const Request& req, std::string location) {
  if (!req.query.empty()) location += "?" + req.query;
  Reply r;
  r.status = 301;
  r.SetHeader("Location", location);
  return r;
}

Reply OpenFailure(const Error& e) {
  if (e.IsNotFound()) return PlainError(404, kNotFound);
  if (e.Code() == std::errc::permission_denied) return PlainError(403, "403 Forbidden");
  return PlainError(500, "500 Internal Server Error");
}

}  // namespace

// Never fails; the size is the length of the in-memory bytes, which is 0 for a folder.
Result<FileInfo> File::Stat() const { return FileInfo{name_, data_.size(), isDir_}; }

Result<File> EmbeddedFS::Open(std::string_view name) const {
  if (name == "/") return File(".", {}, true);
  std::string_view rel = name.starts_with('/') ? name.substr(1) : name;
  auto byName = [](const EmbeddedFile& f, std::string_view key) { return f.name < key; };

  // Binary search, so files_ must be sorted in byte order by name, or lookups miss.
  auto file = std::lower_bound(files_.begin(), files_.end(), rel, byName);
  if (!rel.empty() && file != files_.end() && file->name == rel) {
    return File(std::string(text::BaseName(rel)), file->data, false);
  }
  // A folder exists when some file's path lies below it.
  std::string folder = std::string(rel) + "/";
  auto below = std::lower_bound(files_.begin(), files_.end(), folder, byName);
  if (!rel.empty() && below != files_.end() && below->name.starts_with(folder)) {
    return File(std::string(text::BaseName(rel)), {}, true);
  }
  // ENOENT makes the failure report not-found, which OpenFailure turns into 404.
  return Error::FromErrno(ENOENT, "open", name);
}

std::string ContentTypeFor(std::string_view name, std::string_view contents) {
  std::string_view type = TypeByExtension(name);
  return std::string(type.empty() ? SniffType(contents) : type);
}

Reply ServeFile(const Request& req, const FileSystem& root, std::string_view urlPath) {
  std::string upath;
  // A path given without its leading "/" is made rooted before the checks below.
  if (!urlPath.starts_with('/')) upath = "/";
  upath += urlPath;
  if (upath.ends_with("/index.html")) return LocalRedirect(req, "./");

  std::string name = text::CleanPath(upath, text::kRootedName);
  Result<File> file = root.Open(name);
  if (file.has_error()) return OpenFailure(file.error());
  Result<FileInfo> info = file->Stat();
  if (info.has_error()) return OpenFailure(info.error());
  // Folders are never listed.
  if (info->isDir) return PlainError(404, kNotFound);
  // A file reached through a trailing "/" is redirected to its own base name one level up, so
  // relative links resolve against the right folder.
  if (upath.ends_with('/')) {
    std::string location = "../";
    location += text::BaseName(name);
    return LocalRedirect(req, std::move(location));
  }
  // Compiled-in files carry no validator: no modification time, no tag.
  std::string_view contents = file->Contents();
  return ServeContent(req, Content{contents, ContentTypeFor(name, contents), {}});
}

}  // namespace sendarbor::http
