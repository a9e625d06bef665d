/*
 * Tests ParseMediaType and its lookup helpers. Tables of accepted values go through ExpectParsed,
 * which compares the lower-cased type and the map of parameters. A second table checks extended
 * and continued parameters, which are decoded and joined into one plain name. Refused values must
 * fail with the exact error text. The last test checks how MediaTypeParam and HasMediaTypeParam
 * look up names regardless of letter case.
 */
#include "text/media_type.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace sendarbor::text {
namespace {

using Params = std::map<std::string, std::string>;

// One value that must parse, with its expected type and parameters.
struct ParseCase {
  const char* name;
  std::string value;
  std::string type;
  // This is a std::map, so the order of parameters in the header does not matter. Its keys are the
  // lower-cased names, and its values keep their case.
  Params params;
};

// Each value parses into its type and parameters.
template <std::size_t N>
void ExpectParsed(const ParseCase (&cases)[N]) {
  // The cases are taken by array reference, so N is deduced from each table.
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    Result<MediaType> parsed = ParseMediaType(c.value);
    // This case stops on a failed parse and prints the parser's message, so the result is never
    // dereferenced.
    ASSERT_TRUE(parsed.has_value()) << parsed.error().Text();
    EXPECT_EQ(parsed->type, c.type);
    EXPECT_EQ(parsed->params, c.params);
  }
}

TEST(ParseMediaType, ReadsTypesAndParameters) {
  // In a quoted string, a backslash before a quote or another backslash is an escape. Before any
  // other character it is kept, which is how the Windows path keeps its backslashes. A name given
  // twice with the same value, in any letter case, is accepted and stored once.
  const ParseCase cases[] = {
      {"form-data with quoted values",
       R"(form-data; name="files"; filename="photos/2024/b.jpg")",
       "form-data",
       {{"name", "files"}, {"filename", "photos/2024/b.jpg"}}},
      {"content type lower-cased, names too",
       "Multipart/Form-Data; Boundary=AaB03x",
       "multipart/form-data",
       {{"boundary", "AaB03x"}}},
      {"parameter value keeps its case",
       "multipart/form-data; boundary=----WebKitFormBoundaryQz9",
       "multipart/form-data",
       {{"boundary", "----WebKitFormBoundaryQz9"}}},
      {"whitespace around every piece",
       "  form-data ;\tname = \"x\" ;  filename=\"a b.txt\"  ",
       "form-data",
       {{"name", "x"}, {"filename", "a b.txt"}}},
      {"no parameters", "attachment", "attachment", {}},
      {"trailing semicolon", "form-data; name=files;", "form-data", {{"name", "files"}}},
      {"empty quoted value", R"(form-data; filename="")", "form-data", {{"filename", ""}}},
      {"escaped quote and backslash",
       R"(form-data; filename="a\"b\\c.txt")",
       "form-data",
       {{"filename", R"(a"b\c.txt)"}}},
      {"unescaped Windows path keeps its backslashes",
       R"(form-data; filename="photos\2024\b.jpg")",
       "form-data",
       {{"filename", R"(photos\2024\b.jpg)"}}},
      {"raw UTF-8 in a quoted string",
       "form-data; filename=\"\xC3\xA9t\xC3\xA9.txt\"",
       "form-data",
       {{"filename", "\xC3\xA9t\xC3\xA9.txt"}}},
      {"same parameter twice with the same value", "form-data; name=a; NAME=a", "form-data", {{"name", "a"}}},
  };
  // The table here is for values that parse, so a refusal in it fails at the assertion in
  // ExpectParsed.
  ExpectParsed(cases);
}

TEST(ParseMediaType, DecodesExtendedParameters) {
  // A name ending in "*" carries charset'language'percent-encoded text, and only UTF-8 and
  // US-ASCII in any letter case are decoded. A decoded value replaces the plain one wherever
  // either appears. If decoding fails, the plain value stays, and with no plain value the name is
  // absent. Pieces named *0, *1 and so on are joined by number, stop at the first missing number,
  // and are ignored without a piece 0.
  const ParseCase cases[] = {
      {"UTF-8 extended value",
       "form-data; filename*=UTF-8''%C3%A9t%C3%A9%2Fa.txt",
       "form-data",
       {{"filename", "\xC3\xA9t\xC3\xA9/a.txt"}}},
      {"charset in any letter case, language ignored",
       "form-data; filename*=us-ascii'en'a%20b.txt",
       "form-data",
       {{"filename", "a b.txt"}}},
      {"extended value wins over a plain one before it",
       "form-data; filename=\"plain.txt\"; filename*=utf-8''%C3%A9.txt",
       "form-data",
       {{"filename", "\xC3\xA9.txt"}}},
      {"extended value wins over a plain one after it",
       "form-data; filename*=UTF-8''x.txt; filename=\"plain.txt\"",
       "form-data",
       {{"filename", "x.txt"}}},
      {"other charset ignored",
       "form-data; filename=\"plain.txt\"; filename*=ISO-8859-1''%E9.txt",
       "form-data",
       {{"filename", "plain.txt"}}},
      {"bad percent escape ignored",
       "form-data; filename=\"plain.txt\"; filename*=UTF-8''%ZZ",
       "form-data",
       {{"filename", "plain.txt"}}},
      {"missing charset quotes ignored", "form-data; filename*=abc", "form-data", {}},
      {"continuations joined by number, not by order",
       R"(form-data; filename*1="2024/b.jpg"; filename*0="photos/")",
       "form-data",
       {{"filename", "photos/2024/b.jpg"}}},
      {"encoded and plain continuations mixed",
       "form-data; filename*0*=UTF-8''%C3%A9t; filename*1*=%C3%A9; filename*2=\"/a.txt\"",
       "form-data",
       {{"filename", "\xC3\xA9t\xC3\xA9/a.txt"}}},
      {"continuations stop at the first gap", "form-data; name*0=a; name*2=c", "form-data", {{"name", "a"}}},
      {"continuations win over a plain value",
       "form-data; filename=x.txt; filename*0=y; filename*1=.txt",
       "form-data",
       {{"filename", "y.txt"}}},
      {"continuations without a piece 0 are ignored",
       "form-data; filename=x.txt; filename*1=y",
       "form-data",
       {{"filename", "x.txt"}}},
      {"first encoded piece in another charset drops the value",
       "form-data; filename=x.txt; filename*0*=latin1''a; filename*1=b",
       "form-data",
       {{"filename", "x.txt"}}},
  };
  // Every extended and continued form is stored under its plain name without the "*" suffix, as
  // the expected maps show.
  ExpectParsed(cases);
}

TEST(ParseMediaType, RefusesMalformedValues) {
  const struct {
    const char* name;
    std::string value;
    // The exact message text is compared, so changing the wording of an error breaks these cases.
    std::string error;
  } cases[] = {
      {"empty", "", "mime: no media type"},
      {"only whitespace", "  \t ", "mime: no media type"},
      {"parameters without a type", "; name=files", "mime: no media type"},
      {"nothing after the slash", "multipart/; boundary=x", "mime: expected token after slash"},
      {"text after the type", "form-data name=files", "mime: unexpected content after media subtype"},
      {"parameter without value", "form-data; name", "mime: invalid media parameter"},
      {"parameter with empty value", "form-data; name=", "mime: invalid media parameter"},
      {"unterminated quoted string", R"(form-data; filename="a.txt)", "mime: invalid media parameter"},
      {"line break inside a quoted string", "form-data; filename=\"a\r\nb\"", "mime: invalid media parameter"},
      {"two values without a separator", "form-data; name=a b", "mime: invalid media parameter"},
      {"double semicolon", "form-data;; name=a", "mime: invalid media parameter"},
      {"raw non-ASCII token", "form-data; filename=\xC3\xA9.txt", "mime: invalid media parameter"},
      {"parameter given twice", "form-data; name=a; name=b", "mime: duplicate parameter name"},
      {"parameter twice in other letter case", R"(form-data; filename="a"; FileName="b")",
       "mime: duplicate parameter name"},
      {"extended parameter given twice", "form-data; filename*=UTF-8''a; filename*=UTF-8''b",
       "mime: duplicate parameter name"},
  };
  // Repeating a name with a different value, or repeating the extended form of a name, is refused.
  // This holds even when the two names differ only in letter case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<MediaType> parsed = ParseMediaType(c.value);
    // The result is checked for an error first, so error() is only read from a failed result.
    ASSERT_TRUE(parsed.has_error());
    EXPECT_EQ(parsed.error().Text(), c.error);
  }
}

TEST(MediaTypeParam, LooksUpNamesInAnyLetterCase) {
  Result<MediaType> parsed = ParseMediaType("multipart/form-data; boundary=AaB03x; empty=\"\"");
  ASSERT_TRUE(parsed.has_value());
  // The name is matched without regard to letter case, and the value keeps its own case.
  EXPECT_EQ(MediaTypeParam(*parsed, "BOUNDARY"), "AaB03x");
  // A missing name gives an empty string, just as an empty quoted value would. HasMediaTypeParam
  // below is what tells the two apart.
  EXPECT_EQ(MediaTypeParam(*parsed, "missing"), "");
  EXPECT_TRUE(HasMediaTypeParam(*parsed, "Empty"));
  EXPECT_FALSE(HasMediaTypeParam(*parsed, "missing"));
}

}  // namespace
}  // namespace sendarbor::text
