/*
 * Checks EscapeHtml with each escape set. Markup turns < > & " ' into entities, with the quotes as
 * &#34; and &#39;. TemplateSlot also turns + into &#43; and NUL into U+FFFD. Already-escaped text
 * is escaped again, and UTF-8 and invalid bytes pass unchanged.
 */
#include "text/html.hpp"

#include <gtest/gtest.h>

#include <string>

namespace sendarbor::text {
namespace {

TEST(EscapeHtml, ReplacesTheCharactersOfItsSet) {
  const struct {
    const char* name;
    HtmlEscape set;
    std::string input;
    std::string want;
  } cases[] = {
      {"markup characters", HtmlEscape::Markup, "<a href=\"x\">'&'</a>",
       "&lt;a href=&#34;x&#34;&gt;&#39;&amp;&#39;&lt;/a&gt;"},
      {"plus and NUL stay in markup", HtmlEscape::Markup, std::string("/a+b?c=\0", 8), std::string("/a+b?c=\0", 8)},
      {"slot: markup characters too", HtmlEscape::TemplateSlot, "<>&\"'", "&lt;&gt;&amp;&#34;&#39;"},
      {"slot: plus", HtmlEscape::TemplateSlot, "1+1", "1&#43;1"},
      {"slot: NUL becomes the replacement character", HtmlEscape::TemplateSlot, std::string("a\0b", 3),
       "a\xEF\xBF\xBD" "b"},
      {"escaped text is escaped again", HtmlEscape::Markup, "&amp;", "&amp;amp;"},
      {"UTF-8 and invalid bytes stay", HtmlEscape::TemplateSlot, "Übersicht \xFF", "Übersicht \xFF"},
      {"empty", HtmlEscape::Markup, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EscapeHtml(c.input, c.set), c.want);
  }
}

}  // namespace
}  // namespace sendarbor::text
