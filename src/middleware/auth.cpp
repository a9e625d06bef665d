#include "middleware/auth.hpp"

#include "config/config.hpp"
#include "utility/paths.hpp"

namespace sendarbor::middleware {

std::string UserFolder() { return utility::UserFolderOf(config::GetValue("UPLOAD_FOLDER")); }

http::Handler Auth(http::Handler next) {
  return [next = std::move(next)](http::Request& req) {
    req.SetValue("user", UserFolder());
    return next(req);
  };
}

}  // namespace sendarbor::middleware
