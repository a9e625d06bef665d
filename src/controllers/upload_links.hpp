#pragma once
// What a successful upload answers: nothing (the upload page's script and a
// browser's form), the addresses of the stored files' pages, one per line
// (a terminal), or the stored files as JSON (a script). The client chooses
// by its "Accept" header, or by "links" in the query.
#include "http/message.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace sendarbor::controllers {

// One file that an upload stored.
struct StoredUpload {
  std::string name;    // the client's file name, its last segment
  std::string stored;  // the stored name
  std::string folder;  // below the user folder, in AddressFolder form ("" at the top)
  std::int64_t size = 0;
};

enum class UploadAnswer {
  Nothing,  // an empty body
  Links,    // "text/plain": the file pages' addresses, one per line
  Json,     // "application/json": [{"name", "stored", "folder", "size", "page", "download"}, ...]
};

// How a successful upload answers a request, and the origin of its addresses.
struct UploadReplyForm {
  UploadAnswer answer = UploadAnswer::Nothing;
  std::string origin;  // PublicOrigin
};

// The form for r: Links when the query names "links"; else, by the first of
// text/html, text/plain and application/json that "Accept" names, Nothing,
// Links or Json; Links when it names none of them but a wildcard ("*/*",
// "text/*", what curl sends); Nothing without "Accept" or for any other.
UploadReplyForm UploadReplyFormFor(const http::Request& r);

// The success reply: status 200 and the body of the form for files, in the
// order they were stored.
http::Reply UploadedReply(const UploadReplyForm& form, const std::vector<StoredUpload>& files);

}  // namespace sendarbor::controllers
