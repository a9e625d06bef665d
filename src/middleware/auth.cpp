#include "middleware/auth.hpp"

#include "config/config.hpp"
#include "utility/paths.hpp"

namespace sendarbor::middleware {

std::string UserFolder() { return utility::JoinPath({config::GetValue("UPLOAD_FOLDER"), "public"}); }

http::Handler Auth(http::Handler next) {
  return [next = std::move(next)](http::Request& req) {
    req.SetValue("user", UserFolder());
    return next(req);
  };
}

}  // namespace sendarbor::middleware
