#pragma once
// Escaping text for HTML element text and double- or single-quoted
// attribute values.
#include <string>
#include <string_view>

namespace sendarbor::text {

enum class HtmlEscape {
  // The five characters markup gives a meaning to: '&' "&amp;", '<' "&lt;",
  // '>' "&gt;", '"' "&#34;", '\'' "&#39;" (links in redirect bodies).
  Markup,
  // Markup's five, and also '+' "&#43;" and NUL as U+FFFD (the page
  // templates' text and attribute slots).
  TemplateSlot,
};

// s with the characters of the chosen set replaced; every other byte stays.
std::string EscapeHtml(std::string_view s, HtmlEscape set);

}  // namespace sendarbor::text
