/*
 * Writes a quoted JSON string by copying runs of bytes that a compile-time table marks plain,
 * escaping the ASCII bytes that are not, and passing bytes from 0x80 up through DecodeUtf8 so
 * invalid bytes and the two line separators are escaped.
 */
#include "text/json.hpp"

#include "text/utf8.hpp"

namespace sendarbor::text {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendU00(std::string& out, unsigned char b) {
  out += "\\u00";
  out.push_back(kHex[b >> 4]);
  out.push_back(kHex[b & 0xF]);
}

// Bytes that stand for themselves in the output, per flavor.
struct PlainBytes {
  bool log[256] = {};
  bool html[256] = {};
  constexpr PlainBytes() {
    // Only 0x20 to 0x7F can be plain; every byte from 0x80 up ends the run and goes to UTF-8
    // decoding.
    for (int b = 0x20; b < 0x80; ++b) {
      log[b] = b != '"' && b != '\\';
      html[b] = log[b] && b != '<' && b != '>' && b != '&';
    }
  }
};
constexpr PlainBytes kPlain;

inline bool IsPlain(unsigned char b, bool html) { return html ? kPlain.html[b] : kPlain.log[b]; }

}  // namespace

void AppendJsonString(std::string& out, std::string_view s, JsonFlavor flavor) {
  const bool html = flavor == JsonFlavor::Html;
  out.push_back('"');
  std::size_t i = 0;
  while (i < s.size()) {
    // Copy a run of characters that need no escape in one go.
    std::size_t run = i;
    while (run < s.size() && IsPlain(static_cast<unsigned char>(s[run]), html)) ++run;
    if (run > i) {
      out.append(s.data() + i, run - i);
      i = run;
      // Without this stop, s[i] below would read past the end.
      if (i == s.size()) break;
    }
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b':
          if (html) out += "\\b"; else AppendU00(out, b);
          break;
        case '\f':
          if (html) out += "\\f"; else AppendU00(out, b);
          break;
        case '<':
        case '>':
        case '&':
          if (html) AppendU00(out, b); else out.push_back(static_cast<char>(b));
          break;
        default:
          if (b < 0x20) AppendU00(out, b); else out.push_back(static_cast<char>(b));
      }
      ++i;
      continue;
    }
    Utf8Unit u = DecodeUtf8(s, i);
    if (!u.valid) {
      out += "\\ufffd";
    } else if (u.codePoint == 0x2028) {
      out += "\\u2028";
    } else if (u.codePoint == 0x2029) {
      out += "\\u2029";
    } else {
      out.append(s.substr(i, u.length));
    }
    // The index moves past the whole unit, whatever was written for it.
    i += u.length;
  }
  out.push_back('"');
}

}  // namespace sendarbor::text
