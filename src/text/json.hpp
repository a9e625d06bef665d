#pragma once
// JSON string escaping in the two forms the program writes.
#include <string>
#include <string_view>

namespace sendarbor::text {

enum class JsonFlavor {
  // Log lines: "<", ">" and "&" stay; control characters other than \n \r \t as \u00XX.
  Log,
  // Values inside an HTML page's script: also \b and \f, and "<", ">", "&" as
  // \u003c, \u003e, \u0026, so no value can close the script or open a comment.
  Html,
};

// Appends s as a quoted JSON string. Invalid UTF-8 bytes become \ufffd,
// U+2028 and U+2029 become \u2028 and \u2029.
void AppendJsonString(std::string& out, std::string_view s, JsonFlavor flavor);

}  // namespace sendarbor::text
