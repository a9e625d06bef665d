/*
 * Decodes quoted-printable text one byte at a time with a state machine whose state carries over
 * between Decode calls. An escape split across two pieces, such as "=4" then "F", still yields one
 * byte.
 */
#include "http/quoted_printable.hpp"

#include "text/ascii.hpp"

namespace sendarbor::http {

bool QuotedPrintableDecoder::Decode(std::string_view in, std::string& out) {
  for (const char c : in) {
    switch (state_) {
      case State::Text:
        if (c == '=') {
          state_ = State::Equals;
        } else {
          out += c;
        }
        break;
      case State::Equals:
        if (c == '\n') {
          state_ = State::Text;  // soft line break
        } else if (c == '\r') {
          state_ = State::EqualsCr;
        } else {
          high_ = text::HexValue(c);
          state_ = high_ >= 0 ? State::OneDigit : State::Failed;
        }
        break;
      case State::OneDigit:
        if (const int low = text::HexValue(c); low >= 0) {
          // high_ holds the first digit's value, so "=4F" gives 4 * 16 + 15 = 79.
          out += static_cast<char>(high_ * 16 + low);
          state_ = State::Text;
        } else {
          state_ = State::Failed;
        }
        break;
      case State::EqualsCr:
        state_ = c == '\n' ? State::Text : State::Failed;
        break;
      case State::Failed:
        return false;
    }
    // Returning at the first bad byte keeps anything after an invalid escape out of out.
    if (state_ == State::Failed) return false;
  }
  return state_ != State::Failed;
}

bool QuotedPrintableDecoder::Finish() {
  // An encoder ends a body without a final line break by a trailing "=".
  const bool ok = state_ == State::Text || state_ == State::Equals;
  // A failed decoder stays failed, while a good one is ready for another body.
  state_ = ok ? State::Text : State::Failed;
  return ok;
}

}  // namespace sendarbor::http
