#pragma once
// A failure as a value: its text (what the logs show) and, where it came from
// the operating system, the system error code that callers may classify.
#include <boost/assert/source_location.hpp>
#include <boost/system/result.hpp>

#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace sendarbor {

class Error {
 public:
  // No text and no code: what Result's error() gives for a success.
  Error() = default;
  Error(std::string text, std::error_code code) : text_(std::move(text)), code_(code) {}
  // A failure that no system code describes. (A text alone does not make an
  // Error, so that a Result<std::string> takes a text as its value.)
  static Error Plain(std::string text) { return Error(std::move(text), std::error_code()); }

  // "<op> <path>: <system message>", the form every file-system failure takes.
  static Error FromErrno(int err, std::string_view op, std::string_view path);
  static Error FromCode(std::error_code code, std::string_view op, std::string_view path);
  // The failure code's own text, as a failure of the system (code.message()),
  // also where the C library has no text of its own for it.
  static Error FromCode(std::error_code code) { return Error(MessageOf(code), code); }
  // code.message(), or the standard POSIX text where the C library has none
  // (Windows' knows only the older error numbers: "Unknown error").
  static std::string MessageOf(std::error_code code);

  const std::string& Text() const { return text_; }
  std::error_code Code() const { return code_; }
  // True when the failure says that a file or a folder on its path does not exist.
  bool IsNotFound() const;

 private:
  std::string text_;
  std::error_code code_;
};

// What Result's value() throws when it holds a failure instead (callers test
// a Result before they read it, so this marks a fault of the caller).
[[noreturn]] void throw_exception_from_error(const Error& error, const boost::source_location& location);

// A value, or the failure that prevented it; Result<void> is success or the
// failure. Its boolean value is true on success: callers test it first (or
// has_value(), has_error()), then read *r or r.error(). Success of a
// Result<void> is {}. r.error() hands out a copy: keep the Error it gives (a
// const reference to it lives as long as the reference), never a view of its
// Text() beyond the statement.
template <class T = void>
using Result = boost::system::result<T, Error>;

}  // namespace sendarbor
