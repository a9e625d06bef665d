#include "common/error.hpp"


namespace sendarbor {

Error Error::FromErrno(int err, std::string_view op, std::string_view path) {
  return FromCode(std::error_code(err, std::generic_category()), op, path);
}

Error Error::FromCode(std::error_code code, std::string_view op, std::string_view path) {
  std::string text(op);
  if (!path.empty()) {
    text += ' ';
    text += path;
  }
  text += ": ";
  text += code.message();
  return Error(std::move(text), code);
}

bool Error::IsNotFound() const {
  // A name too long for the file system names nothing that can exist.
  return code_ == std::errc::no_such_file_or_directory || code_ == std::errc::not_a_directory ||
         code_ == std::errc::filename_too_long;
}

}  // namespace sendarbor
