/*
 * Turns system error numbers and codes into Error values whose text reads "<op> <path>:
 * <message>", and supplies POSIX message text where the C library's own message is only "Unknown
 * error". FromErrno wraps the number in the generic category and passes it to FromCode, which
 * builds the text through MessageOf. IsNotFound classifies the stored code, and
 * throw_exception_from_error turns a held Error into a std::system_error carrying the same code
 * and text.
 */
#include "common/error.hpp"

#include <boost/throw_exception.hpp>

#include <stdexcept>

namespace sendarbor {

Error Error::FromErrno(int err, std::string_view op, std::string_view path) {
  // errno values belong to the generic category, so the std::errc comparisons in IsNotFound and
  // MessageOf match them.
  return FromCode(std::error_code(err, std::generic_category()), op, path);
}

Error Error::FromCode(std::error_code code, std::string_view op, std::string_view path) {
  std::string text(op);
  // An empty path drops the separating space: FromCode(code, "open", "") gives "open: <message>",
  // not "open : <message>".
  if (!path.empty()) {
    text += ' ';
    text += path;
  }
  text += ": ";
  text += MessageOf(code);
  return Error(std::move(text), code);
}

std::string Error::MessageOf(std::error_code code) {
  std::string message = code.message();
  // Only generic-category codes whose library text begins "Unknown error" are replaced; a
  // system-category code, or any message the library does know, passes through unchanged.
  if (code.category() != std::generic_category() || !message.starts_with("Unknown error")) return message;
  switch (static_cast<std::errc>(code.value())) {
    case std::errc::address_in_use: return "Address already in use";
    case std::errc::address_not_available: return "Cannot assign requested address";
    case std::errc::connection_aborted: return "Software caused connection abort";
    case std::errc::connection_refused: return "Connection refused";
    case std::errc::connection_reset: return "Connection reset by peer";
    case std::errc::host_unreachable: return "No route to host";
    case std::errc::network_unreachable: return "Network is unreachable";
    case std::errc::network_reset: return "Network dropped connection on reset";
    case std::errc::not_connected: return "Transport endpoint is not connected";
    case std::errc::timed_out: return "Connection timed out";
    case std::errc::operation_canceled: return "Operation canceled";
    case std::errc::operation_would_block: return "Resource temporarily unavailable";
    case std::errc::no_buffer_space: return "No buffer space available";
    case std::errc::no_message_available: return "No data available";
    case std::errc::not_supported: return "Operation not supported";
    case std::errc::value_too_large: return "Value too large for defined data type";
    case std::errc::too_many_symbolic_link_levels: return "Too many levels of symbolic links";
    case std::errc::not_a_socket: return "Socket operation on non-socket";
    default: return message;
  }
}

bool Error::IsNotFound() const {
  // A name too long for the file system names nothing that can exist.
  return code_ == std::errc::no_such_file_or_directory || code_ == std::errc::not_a_directory ||
         code_ == std::errc::filename_too_long;
}

void throw_exception_from_error(const Error& error, const boost::source_location& location) {
  boost::throw_exception(std::system_error(error.Code(), error.Text()), location);
}

}  // namespace sendarbor
