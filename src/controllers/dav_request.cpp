/*
 * The steps the share's handlers have in common. OpenTarget maps a request to a view path in an
 * opened DavView, and WithXmlBody reads a bounded XML body through XmlBodyReader before it runs
 * the handler's continuation. EvaluateIf checks the "If" header against the view and the LockTable
 * and yields the tokens it submits; CheckNewEntryLocks and ClaimNewEntry use those tokens to guard
 * a new entry's name by locks and then by a write claim. The settings and name checks make a write
 * keep the stored name an upload would give it, and the failure helpers log errors and map them to
 * 500 or 503.
 */
#include "controllers/dav_request.hpp"

#include "common/units.hpp"
#include "config/config.hpp"
#include "controllers/attachment.hpp"
#include "controllers/dav_props.hpp"
#include "controllers/user_folder.hpp"
#include "http/if_header.hpp"
#include "logger/logger.hpp"
#include "utility/names.hpp"
#include "utility/sanitize.hpp"

#include <ranges>

#include <charconv>

namespace sendarbor::controllers {
namespace {

// Gathers an XML body up to kMaxXmlBody, then answers.
class XmlBodyReader : public http::BodyConsumer {
 public:
  // The reader keeps its own Request, since then_ runs only after the whole body has come.
  XmlBodyReader(http::Request request, AfterXmlBody then) : request_(std::move(request)), then_(std::move(then)) {}

  // The check runs before appending, so body_ never grows past kMaxXmlBody: with 65,000 bytes
  // held, a 1,000-byte chunk gives 66,000 > 65,536 and is refused. False stops the reading, and
  // Finish then answers 413.
  bool Consume(std::string_view bytes) override {
    if (body_.size() + bytes.size() > kMaxXmlBody) {
      tooLarge_ = true;
      return false;
    }
    body_.append(bytes);
    return true;
  }

  http::Reply Finish(std::error_code transportFailure) override {
    if (transportFailure) {
      // Nobody is left to answer.
      http::Reply gone;
      gone.abandon = true;
      return gone;
    }
    // The size check comes first, so a cut-off body is never parsed.
    if (tooLarge_) return http::PlainError(413, "Request body too large");
    // A body of whitespace only counts as no body: then_ gets null, as when none was sent.
    if (text::TrimLeft(body_, " \t\r\n").empty()) return then_(request_, nullptr);
    Result<text::XmlElement> document = text::ParseXml(body_);
    if (!document) return http::PlainError(400, document.error().Text());
    // The document lives only in this frame, so the pointer then_ gets is valid only while it
    // runs.
    return then_(request_, &*document);
  }

 private:
  http::Request request_;
  AfterXmlBody then_;
  std::string body_;
  bool tooLarge_ = false;
};

// Whether the condition holds for the resource at path.
bool ConditionHolds(const http::IfCondition& c, const DavView& view, const ViewPath& path, const std::string& key,
                    const LockTable& locks) {
  bool holds = false;
  // An entity tag can hold only for an existing file; folders and missing entries fail. A "W/"
  // prefix is dropped, so a weak tag matches like a strong one.
  if (c.isEntityTag) {
    auto entry = view.Resolve(path);
    if (entry && *entry && !(*entry)->info.isDirectory) {
      std::string_view tag = c.value;
      if (tag.starts_with("W/")) tag.remove_prefix(2);
      holds = tag == EntityTag((*entry)->info);
    }
  } else {
    // Tokens are looked up under key, the name a listing shows, which is the name locks are kept
    // under.
    holds = locks.Names(c.value, key);
  }
  // A "Not" condition flips the result.
  return holds != c.negated;
}

}  // namespace

std::variant<DavTarget, http::Reply> OpenTarget(const http::Request& r) {
  // Paths outside the prefix, or with an empty, "." or ".." element, all end here.
  std::optional<ViewPath> path = ReadViewPath(r.path);
  if (!path) return http::PlainError(404, "File not found");
  auto view = DavView::Open(UserFolder(r));
  if (!view) return ServerFailure("Cant open upload folder", view.error());
  return DavTarget{std::move(*path), std::move(*view), r.path.ends_with('/')};
}

http::Reply XmlReply(unsigned status, std::string body) {
  http::Reply r;
  r.status = status;
  r.SetHeader("Content-Type", kXmlType);
  r.body = std::move(body);
  return r;
}

http::Reply ConditionReply(unsigned status, std::string_view name, std::string_view inside) {
  std::string body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:error xmlns:D=\"DAV:\"><D:";
  body += name;
  if (inside.empty()) {
    body += "/>";
  } else {
    body += '>';
    body += inside;
    body += "</D:";
    body += name;
    body += '>';
  }
  body += "</D:error>\n";
  return XmlReply(status, std::move(body));
}

// The body names the root of the lock in the way, as a file's address.
http::Reply LockedReply(const LockTable::Lock& lock) {
  return ConditionReply(423, "lock-token-submitted",
                        "<D:href>" + text::EscapeXml(HrefOfKey(lock.path, false)) + "</D:href>");
}

// A Content-Length of "0", or none and no Transfer-Encoding, means no body.
bool HasBody(const http::Request& r) {
  if (r.HasHeader("Transfer-Encoding")) return true;
  std::string_view length = r.HeaderValue("Content-Length");
  return !length.empty() && length != "0";
}

http::Response WithXmlBody(const http::Request& r, AfterXmlBody then) {
  // Without a body no reader is made, and then runs at once.
  if (!HasBody(r)) return then(r, nullptr);
  // A declared length over the limit is refused before the body comes.
  std::string_view length = r.HeaderValue("Content-Length");
  std::uint64_t declared = 0;
  // A length that is no number, or above 65,536 ("70000"), is refused. With no Content-Length
  // (chunks) the limit is kept by Consume instead.
  auto [end, failure] = std::from_chars(length.data(), length.data() + length.size(), declared);
  if (!length.empty() && (failure != std::errc() || declared > kMaxXmlBody)) {
    return http::PlainError(413, "Request body too large");
  }
  return std::unique_ptr<http::BodyConsumer>(std::make_unique<XmlBodyReader>(r, std::move(then)));
}

std::variant<Submitted, http::Reply> EvaluateIf(const http::Request& r, const DavView& view, const ViewPath& path,
                                                const LockTable& locks) {
  // With no header the token list is empty, so any lock covering the target blocks a write.
  if (!r.HasHeader("If")) return Submitted{};
  auto lists = http::ParseIfHeader(r.HeaderValue("If"));
  if (!lists) return http::PlainError(400, lists.error().Text());
  bool holds = false;
  for (const http::IfList& list : *lists) {
    // A list without a resource tag speaks of the request's own path; a tagged one names an
    // address, read against Host.
    std::optional<ViewPath> resource = path;
    if (!list.resource.empty()) resource = ReadViewAddress(list.resource, r.HeaderValue("Host"));
    if (!resource) continue;  // a resource elsewhere: its conditions cannot hold here
    const std::string key = LockKey(view, *resource);
    // The conditions of a list must all hold, and one holding list is enough: the first one ends
    // the search. A list with no conditions holds.
    bool all = true;
    for (const http::IfCondition& c : list.conditions) {
      if (!ConditionHolds(c, view, *resource, key, locks)) {
        all = false;
        break;
      }
    }
    if (all) {
      holds = true;
      break;
    }
  }
  if (!holds) return http::PlainError(412, "412 Precondition Failed");
  // The tokens come from the parsed lists, as SubmittedTokens gathers them.
  return Submitted{http::SubmittedTokens(*lists)};
}

std::string LockKey(const DavView& view, const ViewPath& path) {
  // The top's key is empty, as lock paths name the top.
  if (path.IsTop()) return {};
  auto entry = view.Resolve(path);
  // When nothing is found, or the lookup fails, the key is the path as asked: a lock there
  // reserves a name not yet shown.
  if (!entry || !*entry) return path.Key();
  // A found entry is keyed by its parent's key and its shown name, whatever name the client used.
  return path.Parent().Child((*entry)->name).Key();
}

std::optional<http::Reply> CheckNewEntryLocks(const ViewPath& path, const Submitted& submitted,
                                              const LockTable& locks) {
  // A lock on the folder, of any depth, guards its list of entries as well.
  for (const std::string& key : {path.Key(), path.Parent().Key()}) {
    if (std::optional<LockTable::Lock> lock = locks.Blocking(key, submitted.tokens)) return LockedReply(*lock);
  }
  return std::nullopt;
}

std::variant<WriteSettings, http::Reply> ReadWriteSettings() {
  auto downloadOnly = config::GetValueAsBool("DOWNLOAD_ONLY_MODE");
  // The settings are read before download-only mode is checked, so a setting that cannot be read
  // gives 503 "Server failure" even in that mode.
  if (!downloadOnly) return ConfigFailure("Cant get DOWNLOAD_ONLY_MODE as bool", downloadOnly.error());
  auto maxFileSize = config::GetValueAsInt("MAX_FILE_SIZE");
  if (!maxFileSize) return ConfigFailure("Cant get MAX_FILE_SIZE as int", maxFileSize.error());
  auto maxNameLength = config::GetValueAsInt("MAX_FILE_NAME_LENGTH");
  if (!maxNameLength) return ConfigFailure("Cant get MAX_FILE_NAME_LENGTH as int", maxNameLength.error());
  if (*downloadOnly) return http::PlainError(503, "Downloads only at the moment");
  // A MAX_FILE_SIZE of 0 stays 0, for no limit; any other value is taken as megabytes and turned
  // into bytes.
  return WriteSettings{*maxFileSize == 0 ? 0 : MegabytesToBytes(*maxFileSize), *maxNameLength};
}

std::variant<std::string, http::Reply> StoredNameFor(std::string_view name, const WriteSettings& settings) {
  if (!utility::IsFileNameClean(name)) {
    return http::PlainError(403, "Names of files may hold only letters, numbers, \"-\", \"_\" and \".\"");
  }
  // The name is stored the way uploads store it and read back: any change, such as a cut to
  // maxNameLength, gives 403.
  std::string stored = utility::GenerateSaveFileName(name, settings.maxNameLength);
  if (utility::GetOriginalFileName(stored) != name) {
    return http::PlainError(403, "The name is longer than uploads keep (MAX_FILE_NAME_LENGTH)");
  }
  return stored;
}

std::optional<http::Reply> CheckFolderName(std::string_view name) {
  // Separators are refused here as well as by the directory-name check.
  if (!utility::IsDirectoryNameClean(name) || name.find_first_of("/\\") != std::string_view::npos) {
    return http::PlainError(403, "Names of folders may hold only letters, numbers, \"-\" and \"_\"");
  }
  return std::nullopt;
}

http::Reply ConfigFailure(std::string_view message, const Error& e) {
  logger::Error(message, {{"error", e}});
  return http::PlainError(503, "Server failure");
}

http::Reply ServerFailure(std::string_view message, const Error& e) {
  logger::Error(message, {{"error", e}});
  return http::PlainError(500, "Server failure, please try again later");
}

std::variant<NewEntry, http::Reply> ClaimNewEntry(const http::Request& r, const DavView& view, const ViewPath& path,
                                                  const ViewPath& target) {
  // The parent folder is opened first, so a missing folder gives 409 before any "If" or lock
  // check.
  auto folder = view.OpenFolder(target.Parent());
  if (!folder) {
    if (folder.error().IsNotFound()) return http::PlainError(409, "The folder does not exist");
    return ServerFailure("Cant read upload folder", folder.error());
  }
  LockTable& locks = LockTable::Shared();
  // The "If" header is checked against path, the request's own resource; the locks are checked
  // against target.
  auto conditions = EvaluateIf(r, view, path, locks);
  if (auto* reply = std::get_if<http::Reply>(&conditions)) return std::move(*reply);
  if (auto locked = CheckNewEntryLocks(target, std::get<Submitted>(conditions), locks)) return std::move(*locked);
  // The claim is taken only after the lock checks pass; a second write to the same key meanwhile
  // gets 423.
  std::optional<LockTable::Claim> claim = locks.ClaimWrite(target.Key());
  if (!claim) return http::PlainError(423, "Another upload to this name is running");
  // This is read while the claim is held, so no other write through the table can make the name in
  // between.
  auto taken = view.KeyShown(*folder, target.names.back());
  if (!taken) return ServerFailure("Cant read upload folder", taken.error());
  return NewEntry{std::move(*claim), *taken};
}

http::Reply NotAllowedHere(std::string_view method, std::string_view message) {
  std::string allow;
  // kDavMethods is split on ", " and method is left out: for "MKCOL" Allow names the other eleven.
  for (auto part : kDavMethods | std::views::split(std::string_view(", "))) {
    std::string_view name(part.begin(), part.end());
    if (name == method) continue;
    if (!allow.empty()) allow += ", ";
    allow += name;
  }
  http::Reply reply = http::PlainError(405, message);
  reply.SetHeader("Allow", allow);
  return reply;
}

}  // namespace sendarbor::controllers
