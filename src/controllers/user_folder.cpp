/*
 * Finds the user folder of a request, falling back to the configured one, and joins query names
 * into a path relative to it.
 */
#include "controllers/user_folder.hpp"

#include "middleware/auth.hpp"
#include "utility/paths.hpp"

namespace sendarbor::controllers {

std::string UserFolder(const http::Request& r) {
  const std::string* user = r.Value("user");
  return user != nullptr ? *user : middleware::UserFolder();
}

std::string BelowUserFolder(std::string_view queryFolder, std::string_view queryFile) {
  return utility::JoinRelative({queryFolder, queryFile});
}

}  // namespace sendarbor::controllers
