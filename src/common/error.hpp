#pragma once
// A failure as a value: its text (what the logs show) and, where it came from
// the operating system, the system error code that callers may classify.
#include <cassert>
#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

namespace sendarbor {

class Error {
 public:
  Error() = default;
  explicit Error(std::string text, std::error_code code = {})
      : text_(std::move(text)), code_(code), failed_(true) {}

  // "<op> <path>: <system message>", the form every file-system failure takes.
  static Error FromErrno(int err, std::string_view op, std::string_view path);
  static Error FromCode(std::error_code code, std::string_view op, std::string_view path);
  // The failure code's own text, as a failure of the system (code.message()),
  // also where the C library has no text of its own for it.
  static Error FromCode(std::error_code code) { return Error(MessageOf(code), code); }
  // code.message(), or the standard POSIX text where the C library has none
  // (Windows' knows only the older error numbers: "Unknown error").
  static std::string MessageOf(std::error_code code);

  bool Failed() const { return failed_; }
  explicit operator bool() const { return failed_; }
  const std::string& Text() const { return text_; }
  std::error_code Code() const { return code_; }
  // True when the failure says that a file or a folder on its path does not exist.
  bool IsNotFound() const;

 private:
  std::string text_;
  std::error_code code_;
  bool failed_ = false;
};

// A value or the failure that prevented it. Callers test it first
// (has_value(), has_error() or its boolean value), then read *r or r.error().
template <class T>
class Result {
 public:
  Result(const T& value) : state_(std::in_place_index<0>, value) {}             // NOLINT
  Result(T&& value) : state_(std::in_place_index<0>, std::move(value)) {}       // NOLINT
  Result(const Error& error) : state_(std::in_place_index<1>, error) {}         // NOLINT
  Result(Error&& error) : state_(std::in_place_index<1>, std::move(error)) {}   // NOLINT
  template <class U>
    requires(std::is_constructible_v<T, U &&> && !std::is_same_v<std::remove_cvref_t<U>, T> &&
             !std::is_same_v<std::remove_cvref_t<U>, Error> && !std::is_same_v<std::remove_cvref_t<U>, Result>)
  Result(U&& value) : state_(std::in_place_index<0>, std::forward<U>(value)) {}  // NOLINT

  bool has_value() const { return state_.index() == 0; }
  bool has_error() const { return state_.index() == 1; }
  explicit operator bool() const { return has_value(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return std::get<0>(state_); }
  const T& operator*() const& { return std::get<0>(state_); }
  T&& operator*() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &std::get<0>(state_); }
  const T* operator->() const { return &std::get<0>(state_); }
  const Error& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, Error> state_;
};

}  // namespace sendarbor
