#include "controllers/user_folder.hpp"

#include "utility/paths.hpp"

#include <cerrno>

namespace sendarbor::controllers {

const std::string* RequireUserFolder(http::Reply& w, const http::Request& r) {
  const std::string* user = r.Value("user");
  if (user == nullptr) w.abandon = true;
  return user;
}

Result<void> CheckInside(const std::string& userFolder, const std::string& path) {
  auto inside = utility::ResolvesInside(userFolder, path);
  if (!inside) return inside.error();
  if (!*inside) {
    return Error(path + ": outside the user folder", std::make_error_code(std::errc::no_such_file_or_directory));
  }
  return {};
}

std::string BelowUserFolder(std::string_view queryFolder, std::string_view queryFile) {
  // "." first keeps a folder that starts with a separator below the user folder.
  return utility::JoinPath({".", queryFolder, queryFile});
}

}  // namespace sendarbor::controllers
