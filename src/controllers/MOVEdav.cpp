// MOVE /dav/...: refused. What someone shared keeps its name and its place;
// copying it (COPY) leaves it where it is.
#include "controllers/controllers.hpp"
#include "controllers/dav_request.hpp"

namespace sendarbor::controllers {

http::Response DavMove(http::Request& r) {
  auto target = OpenTarget(r);
  if (auto* reply = std::get_if<http::Reply>(&target)) return std::move(*reply);
  auto& [path, view, folderAddress] = std::get<DavTarget>(target);
  auto entry = view.Resolve(path);
  if (!entry) return ServerFailure("Cant read upload folder", entry.error());
  if (!*entry) return http::PlainError(404, "File not found");
  return http::PlainError(403, "Nothing shared is moved or renamed");
}

}  // namespace sendarbor::controllers
