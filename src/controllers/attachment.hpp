#pragma once
// What the routes that send stored files share: the validators of a stored
// file and its content type, the header that names the saved file, the log
// lines of a download, and how a transfer that the client broke off is told
// apart.
#include "http/content.hpp"
#include "platform/fs.hpp"

#include <string>
#include <string_view>
#include <system_error>

namespace sendarbor::controllers {

// The content type that stored files are sent with: their bytes as they were
// uploaded, whatever their name says.
inline constexpr std::string_view kStoredContentType = "application/octet-stream";

// A strong entity tag for the file as it is now: a different file, or the
// same file changed in size or modification time, gets a different one.
std::string EntityTag(const platform::FileInfo& info);

// The validators of a stored file: its entity tag and modification time.
http::Validators StoredValidators(const platform::FileInfo& info);

// The reply to req (a GET or HEAD) for the stored file storedName, opened as
// file, whose information is info: http::ServeContent with the stored
// content type and the file's validators. When the body goes out, its end is
// logged: "Downloaded file", or "Tryed to download file" (after an error
// line unless the client went away). Size and validators are those of info,
// even if the file changes while it is sent.
http::Reply ServeStoredFile(const http::Request& req, platform::File file, const platform::FileInfo& info,
                            const std::string& storedName);

// "attachment; filename=<name>", and for a name beyond ASCII also the RFC 6266
// form "; filename*=UTF-8''<percent-encoded name>", so that clients which read
// the raw bytes as Latin-1 still get the right name.
std::string ContentDisposition(std::string_view name);

// Whether a send failed because the client went away: it reset the
// connection, or stopped reading until the idle time-out closed it, or the
// server's orderly stop cut it. None of these is a failure of the server.
bool IsClientGone(std::error_code ec);

}  // namespace sendarbor::controllers
