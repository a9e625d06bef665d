/*
 * Replaces markup characters one byte at a time; the TemplateSlot set also rewrites '+' and NUL,
 * and every other byte, UTF-8 included, is copied unchanged.
 */
#include "text/html.hpp"

namespace sendarbor::text {

std::string EscapeHtml(std::string_view s, HtmlEscape set) {
  const bool slot = set == HtmlEscape::TemplateSlot;
  std::string out;
  // Escapes only lengthen, so the input size is a lower bound.
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      case '+':
        if (slot) out += "&#43;"; else out.push_back(c);
        break;
      case '\0':
        if (slot) out += "\xEF\xBF\xBD"; else out.push_back(c);
        break;
      default: out.push_back(c);
    }
  }
  return out;
}

}  // namespace sendarbor::text
