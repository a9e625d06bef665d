/*
 * Tests ParseIfHeader on If header values. Each accepted value is turned by Describe into one
 * string of its lists and conditions, and that string is compared with the expected text. The
 * tokens that SubmittedTokens returns are checked as well. For each refused value, the parser must
 * return a failed result.
 */
#include "http/if_header.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sendarbor::http {
namespace {

// One list as text: its resource, then each condition ("!" for Not, "E" for
// an entity tag, "T" for a token).
std::string Describe(const std::vector<IfList>& lists) {
  // An untagged list has an empty resource, so it shows as "{|" followed by its conditions.
  std::string out;
  for (const IfList& list : lists) {
    out += "{" + list.resource + "|";
    for (const IfCondition& c : list.conditions) {
      // For example, (Not <urn:uuid:b>) comes out as "!Turn:uuid:b;". The value is printed as
      // stored, with the quotes of an entity tag kept.
      out += c.negated ? "!" : "";
      out += c.isEntityTag ? "E" : "T";
      out += c.value + ";";
    }
    out += "}";
  }
  return out;
}

TEST(ParseIfHeader, ReadsListsTagsAndConditions) {
  const struct {
    const char* name;
    const char* value;
    const char* want;
    // Only tokens in conditions that are not negated are expected here. A token named in two lists
    // appears once, and entity tags and negated tokens do not appear at all.
    std::vector<std::string> tokens;
  } cases[] = {
      {"one token", "(<urn:uuid:a>)", "{|Turn:uuid:a;}", {"urn:uuid:a"}},
      {"token and entity tag in one list", "(<urn:uuid:a> [\"x-1\"])", "{|Turn:uuid:a;E\"x-1\";}", {"urn:uuid:a"}},
      {"two lists, one negated", "(<urn:uuid:a>) (Not <urn:uuid:b>)", "{|Turn:uuid:a;}{|!Turn:uuid:b;}",
       {"urn:uuid:a"}},
      {"tagged lists", "<http://h/dav/a> (<urn:uuid:a>) </dav/b> ([W/\"t\"])",
       "{http://h/dav/a|Turn:uuid:a;}{/dav/b|EW/\"t\";}", {"urn:uuid:a"}},
      {"a tag holds for the lists after it", "</dav/a> (<urn:uuid:a>) (<urn:uuid:a>)",
       "{/dav/a|Turn:uuid:a;}{/dav/a|Turn:uuid:a;}", {"urn:uuid:a"}},
      {"the DAV:no-lock trick", "(<urn:uuid:a>) (Not <DAV:no-lock>)", "{|Turn:uuid:a;}{|!TDAV:no-lock;}",
       {"urn:uuid:a"}},
      {"lower-case not, spaces and tabs", " ( not\t<urn:x> ) ", "{|!Turn:x;}", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::vector<IfList>> lists = ParseIfHeader(c.value);
    // On a parse error, this case stops here and prints the parser's own message.
    ASSERT_TRUE(lists) << lists.error().Text();
    EXPECT_EQ(Describe(*lists), c.want);
    EXPECT_EQ(SubmittedTokens(*lists), c.tokens);
  }
}

// A tagged list may not follow untagged ones, and a tag must be followed by at least one list.
TEST(ParseIfHeader, RefusesWhatBreaksTheGrammar) {
  const struct {
    const char* name;
    const char* value;
  } cases[] = {
      {"empty", ""},
      {"bare token", "<urn:uuid:a>"},
      {"unclosed list", "(<urn:uuid:a>"},
      {"unclosed token", "(<urn:uuid:a)"},
      {"unclosed entity tag", "([\"x\")"},
      {"empty list", "()"},
      {"Not alone", "(Not)"},
      {"word instead of a condition", "(token)"},
      {"tag after untagged lists", "(<urn:a>) </dav/a> (<urn:b>)"},
      {"tag without a list", "</dav/a>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(ParseIfHeader(c.value));
  }
}

}  // namespace
}  // namespace sendarbor::http
