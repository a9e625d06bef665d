#include "controllers/attachment.hpp"
#include "controllers/controllers.hpp"
#include "controllers/user_folder.hpp"
#include "http/range.hpp"
#include "logger/logger.hpp"
#include "platform/fs.hpp"
#include "text/time_format.hpp"
#include "utility/names.hpp"
#include "utility/paths.hpp"
#include "utility/sanitize.hpp"

#include <fmt/format.h>

namespace sendarbor::controllers {
namespace {

// Logs how the copy ended, once the server has sent what it could.
auto DownloadLogger(std::string peer, std::string storedName, std::uint64_t size) {
  return [peer = std::move(peer), storedName = std::move(storedName), size](std::uint64_t sent,
                                                                            std::error_code failure) {
    if (failure && !IsClientGone(failure)) {
      logger::Error("File download was not possible", {{"error", Error::FromCode(failure)}});
    }
    logger::Info(sent == size ? "Downloaded file" : "Tryed to download file", {{"ip", peer}, {"file", storedName}});
  };
}

// A strong entity tag for the file as it is now: a different file, or the
// same file changed in size or modification time, gets a different one.
std::string EntityTag(const platform::FileInfo& info) {
  return fmt::format("\"{:x}-{:x}-{:x}-{:x}.{:x}\"", info.device, info.inode, info.size, info.modified.seconds,
                     info.modified.nanos);
}

// Whether a range request may be served as one: without "If-Range", or
// when it names the file as it is now (a strong tag, or the exact date).
bool RangeStillFits(std::string_view ifRange, std::string_view tag, std::string_view lastModified) {
  if (ifRange.empty()) return true;
  if (ifRange.starts_with('"')) return ifRange == tag;
  if (ifRange.starts_with("W/")) return false;  // a weak tag never matches for ranges
  return ifRange == lastModified;
}

// The body for the ranges asked for: the whole file when there are none.
void SetBody(http::Reply& w, http::FileBody& body, const std::vector<http::ByteRange>& ranges, std::uint64_t size) {
  if (ranges.empty()) {
    body.pieces.push_back({"", 0, size});
  } else if (ranges.size() == 1) {
    w.status = 206;
    w.SetHeader("Content-Range", http::ContentRange(ranges.front(), size));
    body.pieces.push_back({"", ranges.front().start, ranges.front().length});
  } else {
    http::ByterangesBody parts = http::MultipartByteranges(ranges, "application/octet-stream", size);
    w.status = 206;
    w.SetHeader("Content-Type", parts.contentType);
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      body.pieces.push_back({std::move(parts.heads[i]), ranges[i].start, ranges[i].length});
    }
    body.pieces.push_back({std::move(parts.closing), 0, 0});
  }
  w.SetHeader("Content-Length", std::to_string(body.Size()));
}

}  // namespace

std::optional<AppError> Download(http::Reply& w, const http::Request& r) {
  const std::string* userFolder = RequireUserFolder(w, r);
  if (userFolder == nullptr) return std::nullopt;
  std::string queryFolder = utility::SanitizeDirectoryName(r.Query("folder"));
  std::string queryFile = utility::SanitizeFileName(r.Query("file"));
  const std::string rel = BelowUserFolder(queryFolder, queryFile);

  auto root = platform::Root::Open(*userFolder);
  auto file = root ? root->OpenRead(rel) : Result<platform::File>(root.error());
  if (!file) {
    const bool missing = file.error().IsNotFound();
    return AppError{file.error(), missing ? "File not found" : "Cant open file", missing ? 404 : 500};
  }
  auto info = file->Info(root->PathOf(rel));
  if (!info) return AppError{info.error(), "Cant get file info", 500};
  // A folder has no content to send: answer it like the file page does. A
  // named pipe or device placed in the folder is never read either.
  if (info->isDirectory) return AppError{Error::Plain("Directory is not a file"), "File not found", 404};
  if (!info->isRegular) return AppError{Error::Plain("Not a regular file"), "File not found", 404};

  const auto size = static_cast<std::uint64_t>(info->size);
  const std::string tag = EntityTag(*info);
  const std::string lastModified = text::FormatHttpDate(info->modified.seconds);
  // Resumed downloads and seeking in media ask for parts of the file.
  std::vector<http::ByteRange> ranges;
  std::string_view rangeHeader = r.HeaderValue("Range");
  if (!rangeHeader.empty() && RangeStillFits(r.HeaderValue("If-Range"), tag, lastModified)) {
    auto parsed = http::ParseRange(rangeHeader, size);
    if (!parsed) {
      w = http::PlainError(416, parsed.error().Text());
      if (parsed.error().Code() == http::RangeFailure::NoOverlap) {
        w.SetHeader("Content-Range", "bytes */" + std::to_string(size));
      }
      w.SetHeader("Accept-Ranges", "bytes");
      return std::nullopt;
    }
    ranges = std::move(*parsed);
  }

  w.SetHeader("Content-Disposition", ContentDisposition(utility::GetOriginalFileName(info->name)));
  w.SetHeader("Content-Type", "application/octet-stream");
  auto body = std::make_unique<http::FileBody>();
  SetBody(w, *body, ranges, size);
  w.SetHeader("Accept-Ranges", "bytes");
  w.SetHeader("Last-Modified", lastModified);
  w.SetHeader("ETag", tag);
  body->file = std::move(*file);
  body->done = DownloadLogger(r.peer, info->name, body->Size());
  w.file = std::move(body);
  return std::nullopt;
}

}  // namespace sendarbor::controllers
