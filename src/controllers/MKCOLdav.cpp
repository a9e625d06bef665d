// MKCOL /dav/...: a new folder of the share, made as an upload makes the
// folders of its files. A name that uploads would change is refused.
#include "controllers/controllers.hpp"
#include "controllers/dav_request.hpp"
#include "controllers/user_folder.hpp"
#include "logger/logger.hpp"
#include "utility/upload_commit.hpp"

namespace sendarbor::controllers {

http::Response DavMkcol(http::Request& r) {
  auto settings = ReadWriteSettings();
  if (auto* reply = std::get_if<http::Reply>(&settings)) return std::move(*reply);
  auto target = OpenTarget(r);
  if (auto* reply = std::get_if<http::Reply>(&target)) return std::move(*reply);
  auto& [path, view, folderAddress] = std::get<DavTarget>(target);
  // No body describes what a new folder holds here.
  if (HasBody(r)) return http::PlainError(415, "MKCOL takes no body");
  if (path.IsTop()) return NotAllowedHere("MKCOL", "The share exists");
  if (auto refused = CheckFolderName(path.names.back())) return std::move(*refused);

  auto entry = ClaimNewEntry(r, view, path, path);
  if (auto* reply = std::get_if<http::Reply>(&entry)) return std::move(*reply);
  if (std::get<NewEntry>(entry).taken) return NotAllowedHere("MKCOL", "This name is taken");

  utility::UploadCommit commit(UserFolder(r));
  Result<void> made = commit.OpenFolder(path.FolderRel());
  if (made) made = commit.Finish();
  if (!made) {
    (void)commit.Abandon();
    return ServerFailure("Cant create file path folders", made.error());
  }
  http::Reply created;
  created.status = 201;
  return created;
}

}  // namespace sendarbor::controllers
