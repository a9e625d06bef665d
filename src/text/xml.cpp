/*
 * Parses a UTF-8 document into an XmlElement tree with a single-pass Reader. Read first checks
 * every byte for UTF-8 and allowed characters, skips a byte order mark and an XML declaration,
 * then dispatches on each '<' to comments, CDATA, processing instructions, start tags and end
 * tags, sending text between tags through Decode. The Reader's shared state is open_, the stack of
 * unclosed elements pointing into the tree, and scope_, the stack of namespace bindings in force:
 * StartTag pushes both, and EndTag pops scope_ by the count StartTag recorded. WriteTo turns a
 * tree back into markup, declaring each element's namespace as the default.
 */
#include "text/xml.hpp"

#include "text/html.hpp"
#include "text/utf8.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

namespace sendarbor::text {
namespace {

// Bound to the xml prefix without any declaration; Resolve returns it before searching scope_.
constexpr std::string_view kXmlSpace = "http://www.w3.org/XML/1998/namespace";

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Bytes that may not start a name or sit inside one: ASCII punctuation and
// space. Everything beyond ASCII is taken as a name character.
bool IsNameChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  // Bytes from 0x80 up belong to multibyte characters that Read has already checked as UTF-8, so a
  // name is cut only at ASCII.
  if (u >= 0x80) return true;
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
         c == '-' || c == '.';
}

// Appends the UTF-8 bytes of the code point cp; false for one that XML 1.0
// does not allow as a character.
bool AppendCodePoint(std::string& out, std::uint32_t cp) {
  // Rejects surrogates, U+FFFE, U+FFFF, values above 0x10FFFF and control characters other than
  // tab, newline and carriage return before any byte is written.
  const bool allowed = cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
                       (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
  if (!allowed) return false;
  // For instance U+00E9 (233) is below 0x800 and becomes 0xC3 0xA9: 0xC0 | (233 >> 6 = 3) and 0x80
  // | (233 & 0x3F = 0x29).
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return true;
}

// An element not closed yet: its qualified name as written, and the
// namespace declarations it made (prefix, namespace name; "" the default).
struct Open {
  // Points into root_ or into a parent's children vector; it stays valid because only the
  // innermost open element's children ever grow.
  XmlElement* element;
  std::string qualified;
  std::size_t declarations;  // how many of Reader::scope_ it added
};

// Reads a document from its start to its end, one construct at a time.
class Reader {
 public:
  explicit Reader(std::string_view doc) : doc_(doc) {}

  Result<XmlElement> Read() {
    // Every byte is UTF-8 (the only encoding read here), and no control
    // character that XML forbids stands anywhere.
    for (std::size_t i = 0; i < doc_.size();) {
      const Utf8Unit unit = DecodeUtf8(doc_, i);
      const char32_t c = unit.codePoint;
      // Checking raw characters here, once for the whole document, is why Decode and Name need not
      // check them.
      if (!unit.valid || (c < 0x20 && c != 0x9 && c != 0xA && c != 0xD) || c == 0xFFFE || c == 0xFFFF) {
        return Fail("not UTF-8 text");
      }
      i += unit.length;
    }
    // A byte order mark may open the document.
    if (doc_.substr(0, 3) == "\xEF\xBB\xBF") at_ = 3;
    // The declaration counts only when white space follows, so a name such as <?xml-stylesheet
    // goes to the general <? branch; the declaration's contents are not checked.
    if (doc_.substr(at_, 5) == "<?xml" && at_ + 5 < doc_.size() && IsSpace(doc_[at_ + 5])) {
      if (auto skipped = SkipPast("?>"); !skipped) return skipped.error();
    }
    bool rootDone = false;
    while (at_ < doc_.size()) {
      if (doc_[at_] != '<') {
        // find gives npos when no '<' follows; min turns that into the document's end, so the text
        // runs to the end.
        const std::size_t next = std::min(doc_.find('<', at_), doc_.size());
        if (open_.empty()) {
          // Outside the root only white space may stand.
          for (std::size_t i = at_; i < next; ++i) {
            if (!IsSpace(doc_[i])) return Fail("text outside the root element");
          }
          at_ = next;
        } else if (auto text = Text(next); !text) {
          return text.error();
        }
        continue;
      }
      std::string_view rest = doc_.substr(at_);
      Result<void> step;
      // Comments are skipped anywhere, before, inside or after the root.
      if (rest.starts_with("<!--")) {
        step = SkipPast("-->");
      } else if (rest.starts_with("<![CDATA[")) {
        if (open_.empty()) return Fail("character data outside the root element");
        at_ += 9;
        const std::size_t end = doc_.find("]]>", at_);
        if (end == std::string_view::npos) return Fail("unclosed character data");
        // CDATA content is appended raw, with no reference decoding, and joins any text the
        // element has gathered so far.
        open_.back().element->text.append(doc_.substr(at_, end - at_));
        at_ = end + 3;
      } else if (rest.starts_with("<!")) {
        return Fail("document type declarations are not accepted");
      } else if (rest.starts_with("<?")) {
        step = SkipPast("?>");
      } else if (rest.starts_with("</")) {
        step = EndTag();
        // Closing the last open element ends the root, so any later start tag fails as a second
        // root.
        if (step && open_.empty()) rootDone = true;
      } else {
        if (rootDone || (open_.empty() && rootSeen_)) return Fail("a second root element");
        step = StartTag();
        if (step && open_.empty()) rootDone = true;  // an empty root element
      }
      if (!step) return step.error();
    }
    if (!rootSeen_) return Fail("no element");
    // Input that ends inside the root leaves the loop without an error, so this check is what
    // reports it.
    if (!open_.empty()) return Fail("unclosed element");
    return std::move(root_);
  }

 private:
  Error Fail(std::string_view why) const { return Error::Plain("XML: " + std::string(why)); }

  // Moves at_ past the first occurrence of end; what lies between is not checked.
  Result<void> SkipPast(std::string_view end) {
    const std::size_t found = doc_.find(end, at_);
    if (found == std::string_view::npos) return Fail("unclosed markup");
    at_ = found + end.size();
    return {};
  }

  // The text up to end, its references replaced, into the open element.
  Result<void> Text(std::size_t end) {
    std::string decoded;
    if (auto read = Decode(doc_.substr(at_, end - at_), decoded); !read) return read.error();
    open_.back().element->text += decoded;
    at_ = end;
    return {};
  }

  // s with its character and predefined entity references replaced.
  Result<void> Decode(std::string_view s, std::string& out) const {
    for (std::size_t i = 0; i < s.size();) {
      if (s[i] != '&') {
        // Text stops at the next '<', so this can only trigger for an attribute value, which runs
        // to its closing quote.
        if (s[i] == '<') return Fail("'<' in a value");
        out += s[i++];
        continue;
      }
      // A reference runs to the next ';'; anything but the five names or a character reference
      // fails, so a bare '&' in text is refused.
      const std::size_t semi = s.find(';', i);
      if (semi == std::string_view::npos) return Fail("unclosed reference");
      std::string_view ref = s.substr(i + 1, semi - i - 1);
      if (ref == "amp") {
        out += '&';
      } else if (ref == "lt") {
        out += '<';
      } else if (ref == "gt") {
        out += '>';
      } else if (ref == "quot") {
        out += '"';
      } else if (ref == "apos") {
        out += '\'';
      } else if (ref.size() >= 2 && ref[0] == '#') {
        // Only a lower-case x marks hex; "&#X41;" takes the decimal path and fails on the X.
        const bool hex = ref[1] == 'x';
        std::string_view digits = ref.substr(hex ? 2 : 1);
        // At most eight digits keep cp within 32 bits, so the loop cannot overflow: "&#x10FFFF;"
        // gives 0x10FFFF, allowed, while "&#xFFFFFFFF;" fits but AppendCodePoint refuses it.
        if (digits.empty() || digits.size() > 8) return Fail("bad character reference");
        std::uint32_t cp = 0;
        for (char c : digits) {
          int d = -1;
          if (c >= '0' && c <= '9') d = c - '0';
          if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
          if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
          if (d < 0) return Fail("bad character reference");
          cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
        }
        if (!AppendCodePoint(out, cp)) return Fail("bad character reference");
      } else {
        return Fail("undefined entity");
      }
      i = semi + 1;
    }
    return {};
  }

  // Empty when at_ does not start a name; every caller checks for that.
  std::string_view Name() {
    const std::size_t start = at_;
    while (at_ < doc_.size() && IsNameChar(doc_[at_])) ++at_;
    return doc_.substr(start, at_ - start);
  }

  void SkipSpace() {
    while (at_ < doc_.size() && IsSpace(doc_[at_])) ++at_;
  }

  // The namespace name a prefix stands for where the reader is.
  std::optional<std::string> Resolve(std::string_view prefix) const {
    // Searching from the innermost binding outward lets inner declarations shadow outer ones.
    if (prefix == "xml") return std::string(kXmlSpace);
    for (auto it = scope_.rbegin(); it != scope_.rend(); ++it) {
      if (it->first == prefix) return it->second;
    }
    // An undeclared default namespace means no namespace, the empty name; any other undeclared
    // prefix fails.
    if (prefix.empty()) return std::string();
    return std::nullopt;
  }

  Result<void> StartTag() {
    ++at_;
    std::string_view qualified = Name();
    if (qualified.empty()) return Fail("bad element name");
    // Checked while open_ holds only the ancestors, so with kMaxXmlDepth (32) elements open, the
    // 33rd start tag fails.
    if (open_.size() >= kMaxXmlDepth) return Fail("elements nested too deeply");
    // Read the attributes first: the namespace declarations among them
    // apply to the element's own name.
    std::vector<std::pair<std::string, std::string>> attributes;
    bool empty = false;
    for (;;) {
      // Recording at_ before the white space is skipped catches an attribute that follows the name
      // or a previous value with no space.
      const std::size_t before = at_;
      SkipSpace();
      if (at_ >= doc_.size()) return Fail("unclosed tag");
      if (doc_[at_] == '>') {
        ++at_;
        break;
      }
      if (doc_.substr(at_, 2) == "/>") {
        at_ += 2;
        empty = true;
        break;
      }
      if (at_ == before) return Fail("attributes must be separated by white space");
      std::string_view name = Name();
      if (name.empty()) return Fail("bad attribute name");
      SkipSpace();
      if (at_ >= doc_.size() || doc_[at_] != '=') return Fail("attribute without a value");
      ++at_;
      SkipSpace();
      if (at_ >= doc_.size() || (doc_[at_] != '"' && doc_[at_] != '\'')) return Fail("unquoted attribute value");
      const char quote = doc_[at_++];
      // The value ends at the next matching quote, so the other kind of quote may appear inside
      // it.
      const std::size_t end = doc_.find(quote, at_);
      if (end == std::string_view::npos) return Fail("unclosed attribute value");
      std::string value;
      if (auto read = Decode(doc_.substr(at_, end - at_), value); !read) return read.error();
      at_ = end + 1;
      for (const auto& a : attributes) {
        if (a.first == name) return Fail("an attribute given twice");
      }
      attributes.emplace_back(std::string(name), std::move(value));
    }
    // Bindings are applied only after all attributes are read, so a declaration written after a
    // prefixed attribute still governs the element's own name; the count lets the empty case or
    // EndTag remove exactly these.
    std::size_t declarations = 0;
    for (const auto& [name, value] : attributes) {
      if (name == "xmlns") {
        scope_.emplace_back("", value);
      } else if (name.starts_with("xmlns:")) {
        // xmlns="" is accepted and binds the default namespace to none, but a prefix cannot be
        // bound to nothing.
        if (value.empty()) return Fail("a prefix bound to no namespace");
        scope_.emplace_back(name.substr(6), value);
      } else {
        continue;
      }
      ++declarations;
    }
    XmlElement element;
    const std::size_t colon = qualified.find(':');
    std::string_view prefix = colon == std::string_view::npos ? std::string_view() : qualified.substr(0, colon);
    std::optional<std::string> space = Resolve(prefix);
    if (!space) return Fail("undeclared namespace prefix");
    element.space = std::move(*space);
    element.name = std::string(colon == std::string_view::npos ? qualified : qualified.substr(colon + 1));
    // A qualified name with a second colon, or one ending in a colon, fails here.
    if (element.name.empty() || element.name.find(':') != std::string::npos) return Fail("bad element name");

    XmlElement* placed = nullptr;
    if (open_.empty()) {
      root_ = std::move(element);
      rootSeen_ = true;
      placed = &root_;
    } else {
      // Only the closed siblings of the new element move when the vector
      // grows: every element still open stays where it is.
      std::vector<XmlElement>& siblings = open_.back().element->children;
      siblings.push_back(std::move(element));
      placed = &siblings.back();
    }
    if (empty) {
      // An empty element has no end tag, so its bindings leave scope_ at once.
      scope_.resize(scope_.size() - declarations);
    } else {
      open_.push_back(Open{placed, std::string(qualified), declarations});
    }
    return {};
  }

  Result<void> EndTag() {
    at_ += 2;
    std::string_view qualified = Name();
    SkipSpace();
    if (at_ >= doc_.size() || doc_[at_] != '>') return Fail("unclosed end tag");
    ++at_;
    // Tags are matched by the qualified name as written, not the resolved namespace, so the end
    // tag must repeat the same prefix.
    if (open_.empty() || open_.back().qualified != qualified) return Fail("mismatched end tag");
    scope_.resize(scope_.size() - open_.back().declarations);
    open_.pop_back();
    return {};
  }

  std::string_view doc_;
  std::size_t at_ = 0;
  XmlElement root_;
  bool rootSeen_ = false;
  std::vector<Open> open_;  // outermost first
  // Namespace bindings in force as (prefix, namespace name), innermost last; an empty prefix is
  // the default namespace.
  std::vector<std::pair<std::string, std::string>> scope_;
};

// Every element redeclares its namespace as the default, so no prefix is written and each element
// stands alone. Its text is escaped and written before the children, so text that sat between
// children in the source comes out joined in front of them.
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

// Scans in document order and returns the first match, or null when no child has that namespace
// and local name.
const XmlElement* XmlElement::Child(std::string_view ns, std::string_view local) const {
  for (const XmlElement& c : children) {
    if (c.Is(ns, local)) return &c;
  }
  return nullptr;
}

Result<XmlElement> ParseXml(std::string_view document) { return Reader(document).Read(); }

std::string EscapeXml(std::string_view s) { return EscapeHtml(s, HtmlEscape::Markup); }

std::string WriteXml(const XmlElement& element) {
  std::string out;
  WriteTo(out, element);
  return out;
}

}  // namespace sendarbor::text
