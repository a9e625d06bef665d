#pragma once
// One handler per route.
#include "handlers/app_error.hpp"
#include "http/message.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace sendarbor::controllers {

using handlers::AppError;

// GET /: the upload page, or a redirect to the listing in download-only mode.
std::optional<AppError> Index(http::Reply& w, const http::Request& r);
// GET /files: one stored folder, newest first; as JSON for a request that
// asks for it (handlers::AsksForJson).
std::optional<AppError> Files(http::Reply& w, const http::Request& r);
// GET /file: one stored file's details page; as JSON for a request that
// asks for it.
std::optional<AppError> File(http::Reply& w, const http::Request& r);
// GET /download: one stored file as an attachment under its original name.
std::optional<AppError> Download(http::Reply& w, const http::Request& r);
// The same from what the kernel holds in memory, without waiting on the
// disk: the reply when the file opens from cached look-ups and is sent whole
// or in ranges; nothing otherwise (Download then answers on a worker).
std::optional<http::Response> DownloadCached(http::Request& r);
// GET /zip: a stored folder with everything below it as a zip attachment.
std::optional<AppError> Zip(http::Reply& w, const http::Request& r);
// GET /qrcode: a QR code of the "text" parameter as an SVG image.
std::optional<AppError> QrCode(http::Reply& w, const http::Request& r);
// POST /upload: stores every file of a multipart request, or none of them,
// and answers with their addresses when the client asks (UploadedReply).
http::Response Upload(http::Request& r);
// /tus/: resumable uploads (tus 1.0): OPTIONS, POST /tus/ to make one,
// HEAD, PATCH and DELETE /tus/<id>.
http::Response Tus(http::Request& r);
// GET /healthz: 200 "ok" while the user folder answers a look-up and a
// statvfs within 2 s; otherwise, and from MarkStopping on, 503 with the
// reason. Writes nothing to the disk and nothing to the log. One look at the
// folder is in flight at a time; requests that come meanwhile share it.
http::Response Healthz(http::Request& r);
// Makes every later health check answer 503: the server is going.
void MarkStopping();
// PUT /<folders>/<name>: stores the body as one file, named as a multipart
// part's "folders/name" would be, and answers 201 with its page's address.
http::Response Put(http::Request& r);

// The share for file managers (WebDAV) below /dav/, one handler per method:
// the user folder as the listing shows it (dav_view.hpp); writing a new file
// is uploading it, and nothing shared is ever overwritten, renamed or
// deleted.
http::Response DavOptions(http::Request& r);
http::Response DavPropfind(http::Request& r);
http::Response DavGet(http::Request& r);
http::Response DavPut(http::Request& r);
http::Response DavMkcol(http::Request& r);
http::Response DavCopy(http::Request& r);
http::Response DavMove(http::Request& r);
http::Response DavDelete(http::Request& r);
http::Response DavProppatch(http::Request& r);
http::Response DavLock(http::Request& r);
http::Response DavUnlock(http::Request& r);

// The name a folder's zip is saved under: the original name of the folder
// path's last element and ".zip"; "files.zip" for the top of the user folder.
std::string ZipFileName(std::string_view queryFolder);

}  // namespace sendarbor::controllers
