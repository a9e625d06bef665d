// PROPFIND /dav/...: the properties of an entry of the share (Depth 0), or of
// a folder and everything it shows (Depth 1), as 207 Multi-Status. A folder
// is answered while it is read, however many entries it holds. Depth
// infinity (also what a request without Depth asks) is refused: a whole tree
// in one reply is no file manager's need and any client's way to keep the
// server busy.
#include "controllers/controllers.hpp"
#include "controllers/dav_listing.hpp"
#include "controllers/dav_props.hpp"
#include "controllers/dav_request.hpp"
#include "text/ascii.hpp"

namespace sendarbor::controllers {
namespace {

// The reserved name at path as an entry: an empty file until its lock's
// holder stores one there.
std::optional<ViewEntry> ReservedEntry(const ViewPath& path, const LockTable& locks) {
  for (const LockTable::Lock& lock : locks.Covering(path.Key())) {
    if (!lock.reserved || lock.path != path.Key()) continue;
    ViewEntry entry;
    entry.name = path.names.back();
    entry.info.isRegular = true;
    entry.info.modified = TimeStamp::Now();
    return entry;
  }
  return std::nullopt;
}

http::Reply Answer(const http::Request& r, bool withEntries, const PropfindRequest& request) {
  auto target = OpenTarget(r);
  if (auto* reply = std::get_if<http::Reply>(&target)) return std::move(*reply);
  auto& [path, view, folderAddress] = std::get<DavTarget>(target);
  const LockTable& locks = LockTable::Shared();
  auto found = view.Resolve(path);
  if (!found) return ServerFailure("Cant read upload folder", found.error());
  std::optional<ViewEntry> entry = std::move(*found);
  if (!entry && !path.IsTop()) entry = ReservedEntry(path, locks);
  if (!entry) return http::PlainError(404, "File not found");
  const bool isFolder = entry->info.isDirectory;

  if (isFolder && withEntries) {
    auto folder = view.OpenFolder(path);
    if (!folder) {
      if (folder.error().IsNotFound()) return http::PlainError(404, "File not found");
      return ServerFailure("Cant read upload folder", folder.error());
    }
    auto listing = DavFolderListing::Make(std::move(view), std::move(*folder), path, std::move(*entry), request, locks);
    if (!listing) return ServerFailure("Cant read upload folder", listing.error());
    http::Reply w;
    w.status = 207;
    w.SetHeader("Content-Type", kXmlType);
    w.source = std::move(*listing);
    return w;
  }
  std::string body(kMultistatusHead);
  PropTarget one{path.Href(isFolder), entry->name, entry->info, isFolder, locks.Covering(LockKey(view, path))};
  AppendPropResponse(body, one, request);
  body += kMultistatusTail;
  return XmlReply(207, std::move(body));
}

}  // namespace

http::Response DavPropfind(http::Request& r) {
  const std::string_view depth = r.HeaderValue("Depth");
  if (depth.empty() || text::EqualsIgnoreCase(depth, "infinity")) return ConditionReply(403, "propfind-finite-depth");
  if (depth != "0" && depth != "1") return http::PlainError(400, "Depth must be 0 or 1");
  return WithXmlBody(r, [withEntries = depth == "1"](const http::Request& req, const text::XmlElement* body) {
    Result<PropfindRequest> request = ReadPropfind(body);
    if (!request) return http::PlainError(400, request.error().Text());
    return Answer(req, withEntries, *request);
  });
}

}  // namespace sendarbor::controllers
