// DELETE /dav/...: refused for everything the share shows: nothing shared is
// deleted here (the auto-clean does that, when it is on). A name that a lock
// only reserves, with no file yet, is given up by its lock's holder.
#include "controllers/controllers.hpp"
#include "controllers/dav_request.hpp"

namespace sendarbor::controllers {

http::Response DavDelete(http::Request& r) {
  auto target = OpenTarget(r);
  if (auto* reply = std::get_if<http::Reply>(&target)) return std::move(*reply);
  auto& [path, view, folderAddress] = std::get<DavTarget>(target);
  auto entry = view.Resolve(path);
  if (!entry) return ServerFailure("Cant read upload folder", entry.error());
  if (*entry) return http::PlainError(403, "Nothing shared is deleted");

  LockTable& locks = LockTable::Shared();
  for (const LockTable::Lock& lock : locks.Covering(path.Key())) {
    if (!lock.reserved || lock.path != path.Key()) continue;
    auto conditions = EvaluateIf(r, view, path, locks);
    if (auto* reply = std::get_if<http::Reply>(&conditions)) return std::move(*reply);
    const std::vector<std::string>& tokens = std::get<Submitted>(conditions).tokens;
    if (std::find(tokens.begin(), tokens.end(), lock.token) == tokens.end()) return LockedReply(lock);
    locks.Release(lock.token, lock.path);
    http::Reply done;
    done.status = 204;
    return done;
  }
  return http::PlainError(404, "File not found");
}

}  // namespace sendarbor::controllers
