#include "controllers/attachment.hpp"
#include "controllers/controllers.hpp"
#include "controllers/user_folder.hpp"
#include "http/content.hpp"
#include "logger/logger.hpp"
#include "platform/fs.hpp"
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

  // The size and validators are taken once: the headers and the log line
  // describe the file as it was when opened, even if it changes while sent.
  const auto size = static_cast<std::uint64_t>(info->size);
  http::Validators validators{EntityTag(*info), info->modified.seconds};
  w = http::ServeContent(r, {http::FileBytes{std::move(*file), size}, "application/octet-stream", validators});
  if (w.file) {
    w.SetHeader("Content-Disposition", ContentDisposition(utility::GetOriginalFileName(info->name)));
    w.file->done = DownloadLogger(r.peer, info->name, w.file->Size());
  }
  return std::nullopt;
}

}  // namespace sendarbor::controllers
