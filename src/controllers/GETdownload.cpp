#include "controllers/controllers.hpp"
#include "controllers/user_folder.hpp"
#include "logger/logger.hpp"
#include "platform/fs.hpp"
#include "utility/names.hpp"
#include "utility/paths.hpp"
#include "utility/sanitize.hpp"

#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

namespace sendarbor::controllers {
namespace {

bool IsAscii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// "attachment; filename=<name>", and for a name beyond ASCII also the RFC 6266
// form, so that clients which read raw bytes as Latin-1 still get the right name.
std::string ContentDisposition(const std::string& originalName) {
  std::string value = "attachment; filename=" + originalName;
  if (!IsAscii(originalName)) {
    value += "; filename*=UTF-8''";
    value += boost::urls::encode(originalName, boost::urls::unreserved_chars);
  }
  return value;
}

// The client went away: it reset the connection, or stopped reading until
// the idle time-out closed it, or the server's orderly stop cut it. None of
// these is a failure of the server.
bool IsClientGone(std::error_code ec) {
  return ec == std::errc::connection_reset || ec == std::errc::broken_pipe || ec == std::errc::timed_out ||
         ec == std::errc::connection_aborted ||
         (ec.category() == std::system_category() && (ec.value() == ECONNRESET || ec.value() == EPIPE));
}

// Logs how the copy ended, once the server has sent what it could.
auto DownloadLogger(std::string peer, std::string storedName, std::uint64_t size) {
  return [peer = std::move(peer), storedName = std::move(storedName), size](std::uint64_t sent,
                                                                            std::error_code failure) {
    if (failure && !IsClientGone(failure)) {
      logger::Error("File download was not possible", {{"error", Error(failure.message(), failure)}});
    }
    logger::Info(sent == size ? "Downloaded file" : "Tryed to download file", {{"ip", peer}, {"file", storedName}});
  };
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
  if (info->isDirectory) return AppError{Error("Directory is not a file"), "File not found", 404};
  if (!info->isRegular) return AppError{Error("Not a regular file"), "File not found", 404};

  w.SetHeader("Content-Disposition", ContentDisposition(utility::GetOriginalFileName(info->name)));
  w.SetHeader("Content-Type", "application/octet-stream");
  w.SetHeader("Content-Length", std::to_string(info->size));
  auto body = std::make_unique<http::FileBody>();
  const auto size = static_cast<std::uint64_t>(info->size);
  body->pieces.push_back({"", 0, size});
  body->fd = file->Release();
  body->done = DownloadLogger(r.peer, info->name, size);
  w.file = std::move(body);
  return std::nullopt;
}

}  // namespace sendarbor::controllers
