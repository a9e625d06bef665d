/*
 * Serves a stored file through http::ServeContent with a fixed content type and validators made
 * from its file information, and attaches a callback that logs how the download ended; also builds
 * the attachment header and tells a client that left apart from a real send failure.
 */
#include "controllers/attachment.hpp"

#include "logger/logger.hpp"

#include <boost/url/encode.hpp>
#include <fmt/format.h>
#include <boost/url/rfc/unreserved_chars.hpp>

#include <cerrno>

namespace sendarbor::controllers {
namespace {

bool IsAscii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

std::string EntityTag(const platform::FileInfo& info) {
  // Five hex fields joined by '-' and '.': device 0x803, inode 26, size 10, 100 s and 5 ns give
  // "803-1a-a-64.5", quotes included.
  return fmt::format("\"{:x}-{:x}-{:x}-{:x}.{:x}\"", info.device, info.inode, info.size, info.modified.seconds,
                     info.modified.nanos);
}

http::Validators StoredValidators(const platform::FileInfo& info) { return {EntityTag(info), info.modified.seconds}; }

http::Reply ServeStoredFile(const http::Request& req, platform::File file, const platform::FileInfo& info,
                            const std::string& storedName) {
  http::Reply w = http::ServeContent(req, {http::FileBytes{std::move(file), static_cast<std::uint64_t>(info.size)},
                                           std::string(kStoredContentType), StoredValidators(info)});
  if (w.file) {
    // Only a reply that carries file bytes gets the callback; it keeps copies of the peer, the
    // name and the body size instead of referring to req, and a send that stops short of size logs
    // the "Tryed" line.
    w.file->done = [peer = req.peer, storedName, size = w.file->Size()](std::uint64_t sent, std::error_code failure) {
      if (failure && !IsClientGone(failure)) {
        logger::Error("File download was not possible", {{"error", Error::FromCode(failure)}});
      }
      logger::Info(sent == size ? "Downloaded file" : "Tryed to download file", {{"ip", peer}, {"file", storedName}});
    };
  }
  return w;
}

std::string ContentDisposition(std::string_view name) {
  std::string value = "attachment; filename=";
  value += name;
  if (!IsAscii(name)) {
    value += "; filename*=UTF-8''";
    value += boost::urls::encode(name, boost::urls::unreserved_chars);
  }
  return value;
}

bool IsClientGone(std::error_code ec) {
  // The raw ECONNRESET and EPIPE values of the system category are checked too.
  return ec == std::errc::connection_reset || ec == std::errc::broken_pipe || ec == std::errc::timed_out ||
         ec == std::errc::connection_aborted ||
         (ec.category() == std::system_category() && (ec.value() == ECONNRESET || ec.value() == EPIPE));
}

}  // namespace sendarbor::controllers
