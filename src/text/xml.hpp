#pragma once
// XML as WebDAV requests and replies carry it: a small document (a request
// body of some kilobytes) read whole into elements named by namespace and
// local name, and text escaped for what a reply writes.
#include "common/error.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace sendarbor::text {

struct XmlElement {
  std::string space;  // the namespace name ("DAV:"); empty for none
  std::string name;   // the local name
  std::string text;   // the character data directly inside, pieces joined
  std::vector<XmlElement> children;

  bool Is(std::string_view ns, std::string_view local) const { return space == ns && name == local; }
  // The first child of that name, or null.
  const XmlElement* Child(std::string_view ns, std::string_view local) const;
};

// How deeply elements may nest in a document that ParseXml reads.
inline constexpr std::size_t kMaxXmlDepth = 32;

// Reads a whole UTF-8 document with its namespaces resolved: elements,
// attributes (only the namespace declarations among them are kept), text
// with the predefined entities and character references, CDATA sections;
// comments and processing instructions are skipped. Fails for malformed XML,
// for elements nested deeper than kMaxXmlDepth, and for any document type
// declaration: no entity is ever defined, so none is expanded.
Result<XmlElement> ParseXml(std::string_view document);

// s with the characters that XML gives a meaning to escaped ('&' "&amp;",
// '<' "&lt;", '>' "&gt;", '"' "&#34;", '\'' "&#39;"), for element text and
// quoted attribute values.
std::string EscapeXml(std::string_view s);

// The element written back as XML: each element declares its namespace as
// the default one (<href xmlns="DAV:">), its text comes before its children,
// escaped, and attributes are not kept. For echoing what a client sent (a
// lock's owner).
std::string WriteXml(const XmlElement& element);

}  // namespace sendarbor::text
