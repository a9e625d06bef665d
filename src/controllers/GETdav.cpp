// GET and HEAD /dav/...: a file of the share as /download sends it (ranges,
// validators, the same entity tag), without naming it an attachment; a
// folder sends the browser to its listing page.
#include "controllers/attachment.hpp"
#include "controllers/controllers.hpp"
#include "controllers/dav_request.hpp"

#include <boost/url/url.hpp>

namespace sendarbor::controllers {

http::Response DavGet(http::Request& r) {
  auto target = OpenTarget(r);
  if (auto* reply = std::get_if<http::Reply>(&target)) return std::move(*reply);
  auto& [path, view, folderAddress] = std::get<DavTarget>(target);
  auto entry = view.Resolve(path);
  if (!entry) return ServerFailure("Cant read upload folder", entry.error());
  if (!*entry) return http::PlainError(404, "File not found");
  if ((*entry)->info.isDirectory) {
    boost::urls::url listing("/files");
    if (!path.IsTop()) listing.params().set("folder", path.Key());
    return http::Redirect(r, 302, listing.buffer());
  }
  const std::string rel = path.Parent().EntryRel((*entry)->diskName);
  auto file = view.Root().OpenRead(rel);
  if (!file) {
    if (file.error().IsNotFound()) return http::PlainError(404, "File not found");
    return ServerFailure("Cant open file", file.error());
  }
  auto info = file->Info(view.Root().PathOf(rel));
  if (!info) return ServerFailure("Cant get file info", info.error());
  if (!info->isRegular) return http::PlainError(404, "File not found");
  return ServeStoredFile(r, std::move(*file), *info, (*entry)->diskName);
}

}  // namespace sendarbor::controllers
