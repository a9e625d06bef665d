#include "text/xml.hpp"

#include "text/html.hpp"

#include <expat.h>

#include <climits>
#include <memory>

namespace sendarbor::text {
namespace {

// Expat gives a name in a namespace as the namespace name, this separator
// and the local name; a namespace name (a URI) never holds a space.
constexpr XML_Char kSeparator = ' ';

struct ParserFree {
  void operator()(XML_Parser p) const { XML_ParserFree(p); }
};

// What the handlers build while expat reads.
struct Builder {
  XML_Parser parser = nullptr;
  XmlElement root;
  bool rootSeen = false;
  std::vector<XmlElement*> open;  // the elements not closed yet, outermost first
  std::string refusal;            // why reading was stopped, if it was

  void Stop(std::string why) {
    refusal = std::move(why);
    XML_StopParser(parser, XML_FALSE);
  }
};

void Start(void* data, const XML_Char* qualified, const XML_Char**) {
  auto* b = static_cast<Builder*>(data);
  if (b->open.size() >= kMaxXmlDepth) {
    b->Stop("elements nested too deeply");
    return;
  }
  XmlElement element;
  std::string_view q(qualified);
  const std::size_t cut = q.find(kSeparator);
  if (cut == std::string_view::npos) {
    element.name = std::string(q);
  } else {
    element.space = std::string(q.substr(0, cut));
    element.name = std::string(q.substr(cut + 1));
  }
  XmlElement* placed = nullptr;
  if (b->open.empty()) {
    b->root = std::move(element);
    b->rootSeen = true;
    placed = &b->root;
  } else {
    // Only the closed siblings of the new element move when the vector
    // grows: every element still open stays where it is.
    std::vector<XmlElement>& siblings = b->open.back()->children;
    siblings.push_back(std::move(element));
    placed = &siblings.back();
  }
  b->open.push_back(placed);
}

void End(void* data, const XML_Char*) {
  auto* b = static_cast<Builder*>(data);
  if (!b->open.empty()) b->open.pop_back();
}

void Text(void* data, const XML_Char* s, int length) {
  auto* b = static_cast<Builder*>(data);
  if (!b->open.empty()) b->open.back()->text.append(s, static_cast<std::size_t>(length));
}

void Doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  static_cast<Builder*>(data)->Stop("document type declarations are not accepted");
}

void WriteTo(std::string& out, const XmlElement& e) {
  out += '<';
  out += e.name;
  out += " xmlns=\"";
  out += EscapeXml(e.space);
  out += "\">";
  out += EscapeXml(e.text);
  for (const XmlElement& child : e.children) WriteTo(out, child);
  out += "</";
  out += e.name;
  out += '>';
}

}  // namespace

const XmlElement* XmlElement::Child(std::string_view ns, std::string_view local) const {
  for (const XmlElement& c : children) {
    if (c.Is(ns, local)) return &c;
  }
  return nullptr;
}

Result<XmlElement> ParseXml(std::string_view document) {
  if (document.size() > static_cast<std::size_t>(INT_MAX)) return Error::Plain("XML document too large");
  std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreateNS(nullptr, kSeparator));
  if (!parser) return Error::Plain("XML parser could not be made");
  Builder b;
  b.parser = parser.get();
  XML_SetUserData(b.parser, &b);
  XML_SetElementHandler(b.parser, Start, End);
  XML_SetCharacterDataHandler(b.parser, Text);
  XML_SetStartDoctypeDeclHandler(b.parser, Doctype);
  if (XML_Parse(b.parser, document.data(), static_cast<int>(document.size()), XML_TRUE) != XML_STATUS_OK) {
    if (!b.refusal.empty()) return Error::Plain("XML: " + b.refusal);
    return Error::Plain("XML: " + std::string(XML_ErrorString(XML_GetErrorCode(b.parser))) + " at line " +
                        std::to_string(XML_GetCurrentLineNumber(b.parser)));
  }
  if (!b.rootSeen) return Error::Plain("XML: no element");
  return std::move(b.root);
}

std::string EscapeXml(std::string_view s) { return EscapeHtml(s, HtmlEscape::Markup); }

std::string WriteXml(const XmlElement& element) {
  std::string out;
  WriteTo(out, element);
  return out;
}

}  // namespace sendarbor::text
