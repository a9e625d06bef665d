#pragma once
// The one place that answers a request with a body, whether the bytes are in
// memory or in an open file: the validators and the conditional headers
// (304, 412), "If-Range" and byte ranges (206, 416), and otherwise the whole
// body. Every route that sends stored or compiled-in bytes calls it.
#include "http/message.hpp"
#include "platform/fs.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace sendarbor::http {

// What names the current version of a body; either may be missing.
struct Validators {
  std::string etag;                      // a strong entity tag with its quotes; empty: none
  std::optional<std::int64_t> modified;  // the modification time in seconds since 1970 UTC
};

// An open file whose first size bytes are the body.
struct FileBytes {
  platform::File file;
  std::uint64_t size = 0;
};

// A body and what describes it.
struct Content {
  // Bytes that live as long as the program (the compiled-in files), or an
  // open file that the reply takes over when it sends the body.
  std::variant<std::string_view, FileBytes> bytes;
  std::string type;  // the "Content-Type" of the whole body
  Validators validators;
};

// The reply to req (a GET or HEAD; other methods get only the preconditions'
// answers and the whole body) for content, in this order:
//  1. "If-Match" (strong comparison; "*" matches) fails, or without it
//     "If-Unmodified-Since" is a valid date earlier than the modification
//     time: 412 "412 Precondition Failed" as a plain error reply.
//  2. "If-None-Match" (weak comparison; "*" matches) matches, or without it
//     "If-Modified-Since" is a valid date not earlier than the modification
//     time: 304 for GET and HEAD (412 for other methods), with "ETag",
//     "Last-Modified" and the "Content-Length" that the whole body would
//     have (the only length RFC 9110 allows on a 304), and no body.
//  3. "Range" counts for GET and HEAD when there is no "If-Range", or when it
//     holds the strong tag or the exact modification date (a weak tag never
//     fits); otherwise the whole body goes out. One range: 206 with
//     "Content-Range"; several: 206 multipart/byteranges; a header that
//     http::ParseRange refuses: 416 with its text as a plain error reply,
//     "Accept-Ranges" and, when no range overlaps, "Content-Range: bytes */size".
//  4. Otherwise 200 with the whole body.
// Dates compare in whole seconds, and a condition needing a validator that
// content lacks is never met (assets carry none: "If-Modified-Since" gets the
// whole file). Every 200 and 206 carries "Content-Type", "Accept-Ranges:
// bytes", "Content-Length" and the validators present ("ETag",
// "Last-Modified"). A memory body, whole or one range, points into the bytes
// without a copy; a file body becomes Reply::file with the ranges as pieces,
// its done callback unset. Replies without a body close the file at once.
Reply ServeContent(const Request& req, Content content);

// Whether ServeContent answers req with the body (200 or 206) for a body of
// size bytes with these validators: no precondition stops it and any range
// asked for is served.
bool SendsBody(const Request& req, const Validators& validators, std::uint64_t size);

}  // namespace sendarbor::http
