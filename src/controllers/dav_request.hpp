#pragma once
// What the share's handlers (the /dav/ routes) share: the replies WebDAV
// gives beside plain errors, reading an XML request body, the conditions of
// the "If" header and the locks that a write must name, and the settings and
// name rules that make a write an upload.
#include "common/error.hpp"
#include "controllers/dav_locks.hpp"
#include "controllers/dav_view.hpp"
#include "http/message.hpp"
#include "text/xml.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace sendarbor::controllers {

// The largest XML request body read (PROPFIND, PROPPATCH, LOCK): these are a
// few hundred bytes; anything larger is no client's request (413).
inline constexpr std::size_t kMaxXmlBody = 64 * 1024;

// The place a request names and the view it lies in.
struct DavTarget {
  ViewPath path;
  DavView view;
  bool folderAddress = false;  // the address ends in "/"
};

// The target of r, or its reply: 404 for a path outside the share, 500
// (logged) when the user folder cannot be opened.
std::variant<DavTarget, http::Reply> OpenTarget(const http::Request& r);

// A reply with an XML body.
http::Reply XmlReply(unsigned status, std::string body);
// A reply whose body names the precondition or postcondition that failed
// (RFC 4918, 16): <D:error><D:name>inside</D:name></D:error>.
http::Reply ConditionReply(unsigned status, std::string_view name, std::string_view inside = {});
// 423: lock stands in the way, and the client did not name it.
http::Reply LockedReply(const LockTable::Lock& lock);

// Whether the request comes with a body (a length above zero, or chunks).
bool HasBody(const http::Request& r);

// Answers r once its XML body is read: then(the document's root, or null
// when there is no body). A body over kMaxXmlBody gets 413, a body that is
// not well-formed XML 400. then runs on a blocking worker.
using AfterXmlBody = std::function<http::Reply(const http::Request& r, const text::XmlElement* body)>;
http::Response WithXmlBody(const http::Request& r, AfterXmlBody then);

// The lock tokens a request names in its "If" header, once that header holds.
struct Submitted {
  std::vector<std::string> tokens;
};

// Evaluates the "If" header of r, whose own resource is at path: the tokens
// it submits when it holds (or is absent), else the reply (400 for a header
// that breaks the grammar, 412 when no list holds). A token condition holds
// when a live lock with that token covers the list's resource, an entity
// tag condition when it is the resource's (as a download sends it).
std::variant<Submitted, http::Reply> EvaluateIf(const http::Request& r, const DavView& view, const ViewPath& path,
                                                const LockTable& locks);

// The key that locks on the entry at path are kept under: the name that a
// listing of its folder shows, also when path names it by another name (a
// marked name that its file keeps after the others went).
std::string LockKey(const DavView& view, const ViewPath& path);

// 423 when a lock on path, or on the folder that holds it, was not named by
// submitted: making an entry changes its folder too.
std::optional<http::Reply> CheckNewEntryLocks(const ViewPath& path, const Submitted& submitted,
                                              const LockTable& locks);

// The name of a new entry, claimed for the write that makes it: the claim
// (held until the write ends), and whether the view shows the name already.
struct NewEntry {
  LockTable::Claim claim;
  bool taken = false;
};

// Claims the name of the entry that r makes at target (path: the request's
// own resource, which is target but for a COPY, whose target is its
// destination), or the reply: 409 when target's folder does not exist, the
// reply of an "If" header that does not hold, 423 for a lock that r did not
// name or another write to the name running, 500 when the folder cannot be
// read.
std::variant<NewEntry, http::Reply> ClaimNewEntry(const http::Request& r, const DavView& view, const ViewPath& path,
                                                  const ViewPath& target);

// The methods the share speaks, as OPTIONS names them.
inline constexpr std::string_view kDavMethods =
    "OPTIONS, GET, HEAD, PROPFIND, PROPPATCH, PUT, MKCOL, COPY, MOVE, DELETE, LOCK, UNLOCK";

// 405 with message, for a method that the resource does not take (MKCOL on
// a name in use, PUT to a folder): "Allow" names the share's other methods.
http::Reply NotAllowedHere(std::string_view method, std::string_view message);

// The settings a write reads, as the upload form reads them.
struct WriteSettings {
  std::int64_t maxFileBytes = 0;  // 0: no limit
  std::int64_t maxNameLength = 0;
};

// The settings for a write, or its reply: 503 "Downloads only at the
// moment" in download-only mode, 503 "Server failure" (logged) when a
// setting cannot be read.
std::variant<WriteSettings, http::Reply> ReadWriteSettings();

// The stored name of a new file that the client names name, or 403 with the
// reason when the view would show it under another name (a character that
// uploads remove, or more than MAX_FILE_NAME_LENGTH characters).
std::variant<std::string, http::Reply> StoredNameFor(std::string_view name, const WriteSettings& settings);

// 403 with the reason when a folder named name would be stored under another
// name (a character outside the directory-name alphabet, a separator).
std::optional<http::Reply> CheckFolderName(std::string_view name);

// The reply when a setting cannot be read: 503 "Server failure", and the
// failure logged under message.
http::Reply ConfigFailure(std::string_view message, const Error& e);
// The reply when the disk fails: 500 "Server failure, please try again
// later", and the failure logged under message.
http::Reply ServerFailure(std::string_view message, const Error& e);

}  // namespace sendarbor::controllers
