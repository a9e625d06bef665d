#include "controllers/attachment.hpp"

#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include <cerrno>

namespace sendarbor::controllers {
namespace {

bool IsAscii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

std::string ContentDisposition(std::string_view name) {
  std::string value = "attachment; filename=";
  value += name;
  if (!IsAscii(name)) {
    value += "; filename*=UTF-8''";
    value += boost::urls::encode(name, boost::urls::unreserved_chars);
  }
  return value;
}

bool IsClientGone(std::error_code ec) {
  return ec == std::errc::connection_reset || ec == std::errc::broken_pipe || ec == std::errc::timed_out ||
         ec == std::errc::connection_aborted ||
         (ec.category() == std::system_category() && (ec.value() == ECONNRESET || ec.value() == EPIPE));
}

}  // namespace sendarbor::controllers
