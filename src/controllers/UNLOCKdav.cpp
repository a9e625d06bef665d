// UNLOCK /dav/...: ends the lock that the "Lock-Token" header names, when its
// scope holds the address. A reserved name whose lock ends without a file
// stored is free again.
#include "controllers/controllers.hpp"
#include "controllers/dav_request.hpp"
#include "text/ascii.hpp"

namespace sendarbor::controllers {

http::Response DavUnlock(http::Request& r) {
  std::string_view token = text::Trim(r.HeaderValue("Lock-Token"), text::kSpaceTab);
  if (token.size() < 3 || !token.starts_with('<') || !token.ends_with('>')) {
    return http::PlainError(400, "UNLOCK needs a Lock-Token");
  }
  token = token.substr(1, token.size() - 2);
  auto target = OpenTarget(r);
  if (auto* reply = std::get_if<http::Reply>(&target)) return std::move(*reply);
  auto& [path, view, folderAddress] = std::get<DavTarget>(target);
  if (!LockTable::Shared().Release(token, LockKey(view, path))) {
    return ConditionReply(409, "lock-token-matches-request-uri");
  }
  http::Reply done;
  done.status = 204;
  return done;
}

}  // namespace sendarbor::controllers
