#pragma once
// A streaming decoder of the quoted-printable transfer encoding (RFC 2045),
// fed piece by piece with no limit on where the pieces split.
#include <string>
#include <string_view>

namespace sendarbor::http {

class QuotedPrintableDecoder {
 public:
  // Appends the decoded bytes of in to out: "=XX" (hex digits in either
  // letter case) becomes the byte XX, "=" followed by a line break ("\r\n" or
  // "\n") vanishes, every other byte is copied. Returns false on an invalid
  // escape; the decoder then stays failed and appends nothing more.
  bool Decode(std::string_view in, std::string& out);

  // The input has ended. Returns false when it stopped inside an escape,
  // except that a lone "=" at the very end is read as a final soft line break.
  bool Finish();

 private:
  enum class State { Text, Equals, OneDigit, EqualsCr, Failed };
  State state_ = State::Text;
  int high_ = 0;  // the first digit of an escape, in OneDigit
};

}  // namespace sendarbor::http
