/*
 * Tests the XML reader and writer used on request bodies. ParseXml turns a document into an
 * XmlElement tree in which every element name is resolved to its namespace. WriteXml writes a tree
 * with an explicit xmlns on each element, so comparing its output checks namespace, name, text and
 * child order together. Accepted documents are compared in that written form, refused ones only
 * need ParseXml to fail, and kMaxXmlDepth is tested from both sides. The last test shows that
 * escaped output reads back unchanged.
 */
#include "text/xml.hpp"

#include <gtest/gtest.h>

#include <string>

namespace sendarbor::text {
namespace {

// What clients send is read with its namespaces resolved; WriteXml gives a
// form of the tree that shows namespace, name, text and order at once.
TEST(ParseXml, ResolvesNamespacesAndText) {
  // The rows also show what the written form leaves out. Attributes are not written, text is one
  // string placed before the children (so "x<b/>y" gives "xy" and then b), and an element in no
  // namespace gets xmlns="". A prefix rebound on a child applies only inside that child: p:b after
  // it resolves to urn:1 again.
  const struct {
    const char* name;
    std::string document;
    std::string want;
  } cases[] = {
      {"prefixed DAV names", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:propfind xmlns:D=\"DAV:\"><D:prop>"
                             "<D:getetag/><D:displayname/></D:prop></D:propfind>",
       "<propfind xmlns=\"DAV:\"><prop xmlns=\"DAV:\"><getetag xmlns=\"DAV:\"></getetag>"
       "<displayname xmlns=\"DAV:\"></displayname></prop></propfind>"},
      {"default namespace and a foreign one", "<propfind xmlns=\"DAV:\"><prop><x:a xmlns:x=\"urn:x\"/><b/></prop>"
                                              "</propfind>",
       "<propfind xmlns=\"DAV:\"><prop xmlns=\"DAV:\"><a xmlns=\"urn:x\"></a><b xmlns=\"DAV:\"></b></prop>"
       "</propfind>"},
      {"a declaration ends with its element", "<r xmlns:p=\"urn:1\"><p:a xmlns:p=\"urn:2\"/><p:b/></r>",
       "<r xmlns=\"\"><a xmlns=\"urn:2\"></a><b xmlns=\"urn:1\"></b></r>"},
      {"undeclaring the default namespace", "<a xmlns=\"DAV:\"><b xmlns=\"\"/></a>",
       "<a xmlns=\"DAV:\"><b xmlns=\"\"></b></a>"},
      {"entities, character references and CDATA",
       "<o>&lt;&amp;&gt;&quot;&apos; &#65;&#x263A;<![CDATA[<&>]]></o>", "<o xmlns=\"\">&lt;&amp;&gt;&#34;&#39; A\xE2\x98\xBA&lt;&amp;&gt;</o>"},
      {"comments, instructions, byte order mark and white space around",
       "\xEF\xBB\xBF<!-- c --> <?pi x?>\n<a><!-- <b/> -->t</a>\n<!-- end -->\n", "<a xmlns=\"\">t</a>"},
      {"attribute quotes and spacing", "<a  x = 'v&amp;' y=\"w\" ></a >", "<a xmlns=\"\"></a>"},
      {"text pieces around children join", "<a>x<b/>y</a>", "<a xmlns=\"\">xy<b xmlns=\"\"></b></a>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<XmlElement> parsed = ParseXml(c.document);
    // ASSERT_TRUE returns from the whole test, so rows after a failed parse do not run. The error
    // text appears in the failure message.
    ASSERT_TRUE(parsed) << parsed.error().Text();
    // CDATA content becomes ordinary text and is escaped on output. Quotes are written as &#34;
    // and &#39;.
    EXPECT_EQ(WriteXml(*parsed), c.want);
  }
}

// Every malformed document is refused, and nothing is ever expanded from a
// document type: a body can neither grow without bound nor reach a file.
TEST(ParseXml, RefusesWhatIsNotWellFormed) {
  // deep nests kMaxXmlDepth + 1 elements, one level past the limit; with a limit of 3, it would be
  // four "<a>" followed by four "</a>".
  std::string deep;
  for (std::size_t i = 0; i <= kMaxXmlDepth; ++i) deep += "<a>";
  for (std::size_t i = 0; i <= kMaxXmlDepth; ++i) deep += "</a>";
  const struct {
    const char* name;
    std::string document;
  } cases[] = {
      {"empty", ""},
      {"only white space", " \n"},
      {"text alone", "propfind"},
      {"mismatched end tag", "<a><b></a></b>"},
      {"unclosed element", "<a><b/>"},
      {"two root elements", "<a/><b/>"},
      {"text after the root", "<a/>x"},
      {"undeclared prefix", "<D:propfind/>"},
      {"prefix bound to nothing", "<p:a xmlns:p=\"\"/>"},
      {"undefined entity", "<a>&nbsp;</a>"},
      {"entity without its end", "<a>&amp</a>"},
      {"character reference to NUL", "<a>&#0;</a>"},
      {"character reference to a surrogate", "<a>&#xD800;</a>"},
      {"document type with an entity", "<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>"},
      {"external entity", "<!DOCTYPE a SYSTEM \"file:///etc/passwd\"><a/>"},
      {"attribute without quotes", "<a x=1/>"},
      {"attribute twice", "<a x='1' x='2'/>"},
      {"attributes run together", "<a x='1'y='2'/>"},
      {"'<' in an attribute", "<a x='<'/>"},
      {"unclosed comment", "<a/><!-- "},
      {"unclosed CDATA", "<a><![CDATA[x</a>"},
      {"invalid UTF-8", "<a>\xC3\x28</a>"},
      {"control character", std::string("<a>\x01</a>")},
      {"nested too deeply", deep},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Any refusal passes; the error itself is not checked.
    EXPECT_FALSE(ParseXml(c.document));
  }
}

TEST(ParseXml, NestsUpToTheLimit) {
  std::string doc;
  // Exactly kMaxXmlDepth levels must parse, which makes the limit inclusive. Together with the
  // deep row above, this fixes the boundary on both sides.
  for (std::size_t i = 0; i < kMaxXmlDepth; ++i) doc += "<a>";
  for (std::size_t i = 0; i < kMaxXmlDepth; ++i) doc += "</a>";
  EXPECT_TRUE(ParseXml(doc));
}

TEST(WriteXml, EscapesWhatItEchoes) {
  // The fields are namespace, name, text and children. The child's namespace contains a quote, so
  // escaping is tested inside an attribute value as well as in text.
  XmlElement owner{"DAV:", "owner", "a<b & \"c\"", {XmlElement{"urn:x\"", "href", "'", {}}}};
  const std::string written = WriteXml(owner);
  // "<" and "&" become entities, and quotes become numeric references, both in text and in the
  // xmlns value.
  EXPECT_EQ(written, "<owner xmlns=\"DAV:\">a&lt;b &amp; &#34;c&#34;<href xmlns=\"urn:x&#34;\">&#39;</href></owner>");
  // What is written reads back as the same tree.
  Result<XmlElement> again = ParseXml(written);
  ASSERT_TRUE(again);
  // The parsed tree is written again and compared with the first output, which shows that parsing
  // and writing are inverse on this text.
  EXPECT_EQ(WriteXml(*again), written);
}

}  // namespace
}  // namespace sendarbor::text
