/*
 * Derives the user folder from the UPLOAD_FOLDER setting on every request and stores it as the
 * request value "user" before handing the request on. Plain and cached handlers share one wrapper.
 */
#include "middleware/auth.hpp"

#include "config/config.hpp"
#include "utility/paths.hpp"

namespace sendarbor::middleware {

// The setting is looked up on each call, not once at start-up.
std::string UserFolder() { return utility::UserFolderOf(config::GetValue("UPLOAD_FOLDER")); }

namespace {

template <class Next>
Next WithUserFolder(Next next) {
  // The lambda owns next and returns its result unchanged. Next must be callable with an
  // http::Request&.
  return [next = std::move(next)](http::Request& req) {
    req.SetValue("user", UserFolder());
    return next(req);
  };
}

}  // namespace

http::Handler Auth(http::Handler next) { return WithUserFolder(std::move(next)); }

http::CachedHandler AuthCached(http::CachedHandler next) { return WithUserFolder(std::move(next)); }

}  // namespace sendarbor::middleware
