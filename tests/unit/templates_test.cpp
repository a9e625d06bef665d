/*
 * Tests the template module at two levels. Escaping and script encoding (EncodeEntries,
 * EncodeFile, FailedScriptValue and ScriptValue) are checked directly against exact strings. Whole
 * rendered pages are checked through small parsers that cut out the inline Alpine script, one of
 * its slots, or the head elements, and are compared with the bundled asset files and the web app
 * manifest. The Pages fixture reloads the bundled templates before each test, and the loading
 * tests swap in a tiny in-memory template set whose successes and failures show how sets are
 * assembled. Tests that print dates pin TZ with ScopedTimeZone.
 */
#include "templates/escape.hpp"
#include "templates/templates.hpp"
#include "support/system.hpp"
#include "png_size.hpp"

#include "common/embedded.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace sendarbor::templates {
namespace {

// Sets TZ for one test and puts the old value back afterwards.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    // getenv points into the environment, which SetEnv may change, so the old value is copied
    // before TZ is set.
    if (const char* old = std::getenv("TZ")) old_ = old;
    testing::SetEnv("TZ", zone);
    // Without the reload, the C library keeps using the zone it read earlier.
    testing::ReloadTimeZone();
  }
  ~ScopedTimeZone() {
    // An absent TZ is unset again and not set to an empty value, which the C library reads
    // differently.
    if (old_) {
      testing::SetEnv("TZ", old_->c_str());
    } else {
      testing::UnsetEnv("TZ");
    }
    testing::ReloadTimeZone();
  }

 private:
  std::optional<std::string> old_;
};

constexpr std::int64_t k20240102T030405Z = 1704164645;
constexpr std::int64_t kYear10000 = 253402300800;  // 10000-01-01T00:00:00Z

// Records a failure but still returns a string (empty on error), so the test goes on checking the
// rest.
std::string Unwrap(const Result<std::string>& page) {
  EXPECT_FALSE(page.has_error()) << page.error().Text();
  return page.has_value() ? *page : std::string();
}

// The text of the page's inline script: from its "alpine:init" handler to the
// end of the script element.
std::string InlineScript(const std::string& page) {
  std::size_t init = page.find("alpine:init");
  if (init == std::string::npos) return {};
  // The search goes back from the handler to the nearest "<script>" before it, so scripts earlier
  // in the head are skipped.
  std::size_t start = page.rfind("<script>", init);
  if (start == std::string::npos) return {};
  std::size_t end = page.find("</script", start);
  // The text starts at "<script>" and stops before "</script"; with no closing tag it runs to the
  // end of the page.
  return page.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The text of one script slot: what follows "key: " up to the comma that ends the line.
std::string ScriptSlot(const std::string& script, const std::string& key) {
  std::smatch m;
  // key goes into the pattern unescaped, so it must be a plain identifier. '.' does not match a
  // newline, so the capture stays on the slot's line and ends at its last comma, and the "<no slot
  // …>" marker shows up in a failed comparison.
  if (!std::regex_search(script, m, std::regex("\\n\\s*" + key + ": (.*),\\n"))) return "<no slot " + key + ">";
  return m[1];
}

// A file of the compiled-in asset bundle, by its name in the bundle.
std::optional<std::string_view> BundledFile(std::string_view name) {
  for (const EmbeddedFile& file : embedded::AssetFiles()) {
    // The view points into the compiled-in bundle.
    if (file.name == name) return file.data;
  }
  return std::nullopt;
}

// The first string value of key in a JSON text with no escapes in its strings.
std::string JsonText(const std::string& json, const std::string& key) {
  std::smatch m;
  // [^"]* stops at the first quote, so only the first occurrence of key is found and an escaped
  // quote would cut the value short.
  if (!std::regex_search(json, m, std::regex("\"" + key + "\"\\s*:\\s*\"([^\"]*)\""))) return "<no " + key + ">";
  return m[1];
}

// An element of the page's head with its double-quoted attributes; an
// attribute without a value (defer) holds the empty text.
struct HeadTag {
  std::string name;
  std::map<std::string, std::string> attributes;

  bool Has(const std::string& attribute) const { return attributes.contains(attribute); }
  std::string Attr(const std::string& attribute) const {
    auto it = attributes.find(attribute);
    // A missing attribute yields a marker that cannot equal a real value, so a comparison against
    // it fails visibly.
    return it == attributes.end() ? "<no " + attribute + ">" : it->second;
  }
};

// The title, meta, link and script elements of the head, in document order.
std::vector<HeadTag> HeadTags(const std::string& page) {
  // Only the first head is searched; the slice runs from "<head>" up to, but not including,
  // "</head>".
  const std::size_t start = page.find("<head>"), end = page.find("</head>");
  if (start == std::string::npos || end == std::string::npos) return {};
  const std::string head = page.substr(start, end - start);
  // Group 2 takes everything up to the first '>', so a '>' inside an attribute value would cut the
  // element's attributes short.
  const std::regex element(R"(<(title|meta|link|script)\b([^>]*)>)");
  // An attribute written without ="…" leaves group 3 unmatched, which converts to the empty
  // string; a repeated attribute keeps its last value.
  const std::regex attribute(R"re(([a-z-]+)(="([^"]*)")?)re");
  std::vector<HeadTag> tags;
  for (auto it = std::sregex_iterator(head.begin(), head.end(), element); it != std::sregex_iterator(); ++it) {
    HeadTag tag{(*it)[1], {}};
    const std::string attributes = (*it)[2];
    for (auto a = std::sregex_iterator(attributes.begin(), attributes.end(), attribute); a != std::sregex_iterator();
         ++a) {
      tag.attributes[(*a)[1]] = (*a)[3];
    }
    tags.push_back(std::move(tag));
  }
  return tags;
}

// ---- Text and attribute slots -------------------------------------------------

TEST(EscapeText, ReplacesExactlyItsSevenCharacters) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  // Seven characters change: '<', '>', '&', '\'', '"', '+' and NUL, which becomes U+FFFD; the
  // input is never decoded, so "&amp;" is escaped again.
  const Case cases[] = {
      {"markup, ampersand and single quote", "a<b>&'", "a&lt;b&gt;&amp;&#39;"},
      {"double quote", "say \"hi\"", "say &#34;hi&#34;"},
      {"plus sign", "1+1", "1&#43;1"},
      {"NUL becomes the replacement character", std::string("a\0b", 3), "a\xEF\xBF\xBD" "b"},
      {"already escaped text is escaped again", "&amp;", "&amp;amp;"},
      {"everything else stays", "/=`\\ \t\n%#;:{}", "/=`\\ \t\n%#;:{}"},
      {"UTF-8 and invalid bytes stay", "Übersicht \xFF", "Übersicht \xFF"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EscapeText(c.input), c.expected);
  }
}

// ---- Script slots -------------------------------------------------------------

TEST(ScriptValue, PadsLiteralsThatCouldRunIntoANeighbour) {
  struct Case {
    const char* name;
    std::string literal;
    std::string expected;
  };
  // Numbers and the keywords true, false and null get a space on each side; arrays, objects and
  // strings begin and end with a bracket or quote and stay as they are.
  const Case cases[] = {
      {"number", "50", " 50 "},
      {"negative number ends in a digit", "-5", " -5 "},
      {"true", "true", " true "},
      {"false", "false", " false "},
      {"null", "null", " null "},
      {"array", "[]", "[]"},
      {"object", "{\"a\":1}", "{\"a\":1}"},
      {"string", "\"x\"", "\"x\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ScriptValue(c.literal), c.expected);
  }
}

TEST(EncodeEntries, WritesEachRowWithItsKeysInFieldOrder) {
  ScopedTimeZone utc("UTC");
  const std::vector<EntryRecord> rows = {
      {"a.txt_0f8fad5b-d9cb-469f-a165-70867728950e", "a.txt", 12, {k20240102T030405Z, 0}, false},
      {"photos", "photos", 4096, {k20240102T030405Z, 120000000}, true},
  };
  // Keys come in the order Name, OriginalName, Size, Date, Directory; a fraction of 120000000 ns
  // is written ".12" because trailing zeros are dropped.
  EXPECT_EQ(EncodeEntries(rows),
            "[{\"Name\":\"a.txt_0f8fad5b-d9cb-469f-a165-70867728950e\",\"OriginalName\":\"a.txt\",\"Size\":12,"
            "\"Date\":\"2024-01-02T03:04:05Z\",\"Directory\":false},"
            "{\"Name\":\"photos\",\"OriginalName\":\"photos\",\"Size\":4096,"
            "\"Date\":\"2024-01-02T03:04:05.12Z\",\"Directory\":true}]");
  EXPECT_EQ(EncodeEntries({}), "[]");
}

TEST(EncodeEntries, StringsCannotLeaveTheScript) {
  ScopedTimeZone utc("UTC");
  struct Case {
    const char* name;
    std::string value;
    std::string json;
  };
  const Case cases[] = {
      {"script end and ampersand", "</script>&x", "\"\\u003c/script\\u003e\\u0026x\""},
      {"comment opener", "<!--", "\"\\u003c!--\""},
      {"line separators", "a\u2028b\u2029c", "\"a\\u2028b\\u2029c\""},
      {"invalid UTF-8", "a\xFF" "b", "\"a\\ufffdb\""},
      {"quote, backslash and controls", "\"\\\n\b\x01", "\"\\\"\\\\\\n\\b\\u0001\""},
      {"other characters stay", "Übersicht 季度", "\"Übersicht 季度\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same value is used as Name and OriginalName, so the expected text contains its JSON form
    // twice.
    const std::string out = EncodeEntries({{c.value, c.value, 0, {k20240102T030405Z, 0}, false}});
    EXPECT_EQ(out, "[{\"Name\":" + c.json + ",\"OriginalName\":" + c.json +
                       ",\"Size\":0,\"Date\":\"2024-01-02T03:04:05Z\",\"Directory\":false}]");
  }
}

TEST(EncodeFile, WritesTheRecordWithZoneOffsetAndTrimmedFraction) {
  struct Case {
    const char* name;
    const char* zone;
    TimeStamp date;
    std::string expectedDate;
  };
  // TZ uses POSIX signs: "UTC-2" is two hours east, so 03:04:05Z becomes 05:04:05+02:00;
  // "UTC+3:30" is west and crosses back a day to 23:34:05-03:30. The case 1234567 * 100 is
  // 123456700 ns, written as ".1234567".
  const Case cases[] = {
      {"zero fraction has no dot, zero offset is Z", "UTC", {k20240102T030405Z, 0}, "2024-01-02T03:04:05Z"},
      {"nine digits", "UTC", {k20240102T030405Z, 123456789}, "2024-01-02T03:04:05.123456789Z"},
      {"trailing zeros dropped", "UTC", {k20240102T030405Z, 1234567 * 100}, "2024-01-02T03:04:05.1234567Z"},
      {"positive offset", "UTC-2", {k20240102T030405Z, 0}, "2024-01-02T05:04:05+02:00"},
      {"negative offset with minutes", "UTC+3:30", {k20240102T030405Z, 0}, "2024-01-01T23:34:05-03:30"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made inside the loop, so each case's zone is undone before the next case sets its own.
    ScopedTimeZone zone(c.zone);
    EXPECT_EQ(EncodeFile({"r.pdf_x", "r.pdf", 0, c.date}),
              "{\"Name\":\"r.pdf_x\",\"OriginalName\":\"r.pdf\",\"Size\":0,\"Date\":\"" + c.expectedDate + "\"}");
  }
}

TEST(EncodeFile, ADateWithoutJsonFormBecomesACommentAndNull) {
  ScopedTimeZone utc("UTC");
  // In EncodeEntries, one undatable row turns the whole output into the comment and null, as the
  // starts_with check on entries shows.
  const std::string file = EncodeFile({"a", "a", 1, {kYear10000, 0}});
  const std::string entries = EncodeEntries({{"ok", "ok", 1, {k20240102T030405Z, 0}, false},
                                             {"a", "a", 1, {kYear10000, 0}, false}});
  for (const std::string& out : {file, entries}) {
    SCOPED_TRACE(out);
    EXPECT_TRUE(out.starts_with(" /* ")) << out;
    EXPECT_TRUE(out.ends_with(" */ null ")) << out;
    EXPECT_NE(out.find("year"), std::string::npos) << "the reason is kept";
    EXPECT_EQ(out.find("*/"), out.rfind("*/")) << "one comment end only";
  }
}

TEST(FailedScriptValue, BreaksUpWhatCouldEndTheCommentOrTheScript) {
  const std::string out = FailedScriptValue("bad */ value </script><!-- x");
  EXPECT_EQ(out, " /* bad * / value \\u003c/script>\\u003c!-- x */ null ");
}

// ---- Rendered pages -----------------------------------------------------------

class Pages : public ::testing::Test {
 protected:
  // Reloads the bundled templates before every test, so a set left behind by the loading tests
  // cannot leak in. LoadTemplates is called a second time only to build the failure message.
  void SetUp() override { ASSERT_TRUE(LoadTemplates()) << LoadTemplates().error().Text(); }

  static IndexSiteData Upload(std::int64_t maxFiles = 50, std::int64_t maxFileSize = 100000000) {
    return {"Upload", maxFiles, maxFileSize, "1.3"};
  }
  static FilesSiteData Listing(bool downloadOnly = false, std::vector<EntryRecord> entries = {}) {
    return {"Files", downloadOnly, std::move(entries), "1.3"};
  }
  static FileSiteData FilePage(bool downloadOnly = false) {
    return {"File - r.pdf_x", downloadOnly, {"r.pdf_x", "r.pdf", 3, {k20240102T030405Z, 0}}, "1.3"};
  }
};

TEST_F(Pages, EverySetRendersADocumentWithItsTitle) {
  struct Case {
    const char* name;
    Result<std::string> page;
    std::string title;
  };
  // The error sets are rendered from a SiteData whose first field ends up as the page title.
  const Case cases[] = {
      {"upload", Render(Upload()), "Upload"},
      {"listing", Render(Listing()), "Files"},
      {"file", Render(FilePage()), "File - r.pdf_x"},
      {"not found", Render(TemplateSet::NotFound, {"404 - Not found", "File not found"}), "404 - Not found"},
      {"server error", Render(TemplateSet::ServerError, {"Server Error", "Cant get file info"}), "Server Error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string page = Unwrap(c.page);
    EXPECT_TRUE(page.starts_with("<!DOCTYPE html>\n<html lang=\"en\">")) << page.substr(0, 40);
    EXPECT_NE(page.find("<title>" + c.title + "</title>"), std::string::npos);
    EXPECT_TRUE(page.ends_with("</html>\n"));
  }
}

TEST_F(Pages, TitleIsATextSlot) {
  FileSiteData data = FilePage();
  data.Title = "File - a<b>&'\"+.txt";
  EXPECT_NE(Unwrap(Render(data)).find("<title>File - a&lt;b&gt;&amp;&#39;&#34;&#43;.txt</title>"), std::string::npos);
}

TEST_F(Pages, HeadDeclaresItsCharsetEarlyAndNamesBundledFiles) {
  // The file page's title holds a stored name, which may take 255 bytes.
  FileSiteData data = FilePage();
  for (int i = 0; i < 127; ++i) data.Title += "\u00e9";
  const std::string page = Unwrap(Render(data));
  // A browser looks for the encoding in the first 1024 bytes only.
  const std::size_t charset = page.find("<meta charset=\"utf-8\">");
  ASSERT_NE(charset, std::string::npos);
  // 22 is the length of `<meta charset="utf-8">`, so the whole tag must end by byte 1024.
  EXPECT_LE(charset + 22, 1024u);
  std::vector<std::string> addresses;
  std::set<std::string> scripts;
  bool styleSheet = false;
  for (const HeadTag& tag : HeadTags(page)) {
    if (tag.name == "link") {
      addresses.push_back(tag.Attr("href"));
      styleSheet = styleSheet || tag.Attr("rel") == "stylesheet";
    } else if (tag.name == "script") {
      addresses.push_back(tag.Attr("src"));
      scripts.insert(tag.Attr("src"));
      // The page scripts register their components on "alpine:init", so
      // Alpine starts after the document; the HTTP clients are there before.
      if (tag.Has("defer")) {
        EXPECT_EQ(tag.Attr("src"), "/assets/alpine.min.js");
      } else {
        EXPECT_NE(tag.Attr("src"), "/assets/alpine.min.js");
      }
    }
  }
  EXPECT_TRUE(styleSheet);
  EXPECT_EQ(scripts, (std::set<std::string>{"/assets/alpine.min.js", "/assets/axios.min.js", "/assets/tus.min.js"}));
  for (const std::string& address : addresses) {
    SCOPED_TRACE(address);
    // substr(8) removes "/assets/", leaving the name the file has in the bundle.
    ASSERT_TRUE(address.starts_with("/assets/"));
    EXPECT_TRUE(BundledFile(address.substr(8)).has_value());
  }
}

TEST_F(Pages, HeadAgreesWithTheWebAppManifest) {
  const std::optional<std::string_view> manifestFile = BundledFile("manifest.json");
  ASSERT_TRUE(manifestFile.has_value());
  const std::string manifest(*manifestFile);
  std::map<std::string, std::string> meta;
  std::map<std::string, HeadTag> links;
  for (const HeadTag& tag : HeadTags(Unwrap(Render(TemplateSet::NotFound, {"T", "x"})))) {
    // The charset meta has no name and is skipped; emplace keeps the first link of each rel.
    if (tag.name == "meta" && tag.Has("name")) meta[tag.Attr("name")] = tag.Attr("content");
    if (tag.name == "link") links.emplace(tag.Attr("rel"), tag);
  }
  EXPECT_EQ(meta["description"], JsonText(manifest, "description"));
  EXPECT_EQ(meta["theme-color"], JsonText(manifest, "theme_color"));
  EXPECT_EQ(meta["apple-mobile-web-app-title"], JsonText(manifest, "short_name"));
  EXPECT_EQ(meta["apple-mobile-web-app-status-bar-style"], JsonText(manifest, "background_color"));
  // Started from the home screen, the pages run as an app of their own.
  EXPECT_EQ(JsonText(manifest, "display"), "standalone");
  EXPECT_EQ(meta["mobile-web-app-capable"], "yes");
  EXPECT_TRUE(meta["viewport"].starts_with("width=device-width")) << meta["viewport"];

  EXPECT_EQ(links["manifest"].Attr("href"), "/assets/manifest.json");
  // The manifest's one icon ("src", "sizes" and "type" occur only in it).
  EXPECT_EQ(links["icon"].Attr("href"), JsonText(manifest, "src"));
  EXPECT_EQ(links["icon"].Attr("sizes"), JsonText(manifest, "sizes"));
  EXPECT_EQ(links["icon"].Attr("type"), JsonText(manifest, "type"));
  EXPECT_EQ(links["apple-touch-icon"].Attr("href"), JsonText(manifest, "src"));
}

TEST_F(Pages, LaunchImagesAreBundledAtTheirDeviceSizes) {
  const std::string page = Unwrap(Render(Upload()));
  const std::regex link(R"re(<link rel="apple-touch-startup-image" media="([^"]*)" href="([^"]*)">)re");
  const std::regex media(
      R"(screen and \(device-width: (\d+)px\) and \(device-height: (\d+)px\) and )"
      R"(\(-webkit-device-pixel-ratio: (\d+)\) and \(orientation: (landscape|portrait)\))");
  // Each device ("WxH@R") with the orientations it has a link for.
  std::map<std::string, std::set<std::string>> devices;
  std::set<std::string> linked;
  for (auto it = std::sregex_iterator(page.begin(), page.end(), link); it != std::sregex_iterator(); ++it) {
    const std::string query = (*it)[1], href = (*it)[2];
    SCOPED_TRACE(href);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(query, m, media)) << query;
    const unsigned width = std::stoul(m[1]), height = std::stoul(m[2]), ratio = std::stoul(m[3]);
    const std::string orientation = m[4];
    const bool landscape = orientation == "landscape";
    // Devices are described in portrait terms; a landscape image therefore has height × ratio as
    // its width.
    EXPECT_LT(width, height) << "the width is the lesser dimension";

    ASSERT_TRUE(href.starts_with("/assets/images/") && href.ends_with("_" + orientation + ".png"));
    devices[m[1].str() + "x" + m[2].str() + "@" + m[3].str()].insert(orientation);
    linked.insert(href.substr(8));

    const std::optional<std::string_view> image = BundledFile(href.substr(8));
    ASSERT_TRUE(image.has_value());
    // For example, 390x844 at ratio 3 expects a 1170×2532 portrait PNG and a 2532×1170 landscape
    // one.
    const auto size = landscape ? std::make_pair(height * ratio, width * ratio)
                                : std::make_pair(width * ratio, height * ratio);
    EXPECT_EQ(testing::PngSize(*image), size);
  }
  EXPECT_FALSE(devices.empty());
  for (const auto& [device, orientations] : devices) {
    EXPECT_EQ(orientations, (std::set<std::string>{"landscape", "portrait"})) << device << " in both orientations";
  }
  // Once every link the pattern matches is removed, any remaining mention of the name would be a
  // launch image link in some other form.
  EXPECT_EQ(std::regex_replace(page, link, "").find("apple-touch-startup-image"), std::string::npos)
      << "every launch image has the form parsed above";

  std::set<std::string> bundled;
  for (const EmbeddedFile& file : embedded::AssetFiles()) {
    const bool launchImage = file.name.ends_with("_landscape.png") || file.name.ends_with("_portrait.png");
    if (file.name.starts_with("images/") && launchImage) bundled.insert(std::string(file.name));
  }
  // Both sets hold names without "/assets/", so any bundled launch image with no link, or link
  // with no image, shows up as a difference.
  EXPECT_EQ(linked, bundled) << "every bundled launch image is linked";
}

TEST_F(Pages, UploadPageCarriesItsLimitsInEverySlot) {
  struct Case {
    const char* name;
    std::int64_t maxFiles, maxFileSize;
    std::string filesText, sizeText, filesScript, sizeScript;
  };
  // The limits go through unchanged, with no checks: 0 for the size and negative values appear as
  // given, in the visible text and in the script slots.
  const Case cases[] = {
      {"defaults in bytes", 50, 100000000, "50", "100000000", " 50 ", " 100000000 "},
      {"no size limit", 1, 0, "1", "0", " 1 ", " 0 "},
      {"negative values pass through", 0, -5000000, "0", "-5000000", " 0 ", " -5000000 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string page = Unwrap(Render(Upload(c.maxFiles, c.maxFileSize)));
    std::smatch limit;
    // Captures the visible file count, which ends where the following span begins.
    ASSERT_TRUE(std::regex_search(page, limit, std::regex(R"(Max\. ([^<]*)<span)")));
    EXPECT_EQ(limit[1], c.filesText);
    EXPECT_NE(page.find("x-text=\"formatSize(" + c.sizeText + ", 0)\""), std::string::npos);
    const std::string script = InlineScript(page);
    EXPECT_EQ(ScriptSlot(script, "maxFiles"), c.filesScript);
    EXPECT_EQ(ScriptSlot(script, "maxFileSize"), c.sizeScript);
    EXPECT_NE(script.find("Alpine.data(\"upload\""), std::string::npos);
  }
}

TEST_F(Pages, ListingScriptSlotHoldsTheRows) {
  ScopedTimeZone utc("UTC");
  const std::vector<EntryRecord> hostile = {
      {"x_</script><script>alert(1)</script>&.txt", "</script>&.txt", 5, {k20240102T030405Z, 0}, false}};
  struct Case {
    const char* name;
    std::vector<EntryRecord> entries;
  };
  const Case cases[] = {{"empty folder", {}}, {"name with a script end tag", hostile}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string page = Unwrap(Render(Listing(false, c.entries)));
    const std::string script = InlineScript(page);
    // The whole component lies inside the script: no row ended it early.
    EXPECT_NE(script.find("Alpine.data(\"entries\""), std::string::npos);
    EXPECT_NE(script.find("fileDownload(name)"), std::string::npos);
    EXPECT_EQ(ScriptSlot(script, "entries"), EncodeEntries(c.entries));
  }
  EXPECT_EQ(ScriptSlot(InlineScript(Unwrap(Render(Listing()))), "entries"), "[]");
}

// The listing is put together from a frame rendered once and the parts that
// change from folder to folder: each page must carry its own folder levels.
TEST_F(Pages, EveryPageCarriesTheLevelsOfItsOwnFolder) {
  ScopedTimeZone utc("UTC");
  const std::vector<FolderLevel> deep = {{"a", "a"}, {"b</script>&", "b</script>&"}, {"c_x", "c_x"}};
  // Empty, deep and short trails alternate, so a frame that carried a trail over from an earlier
  // render would fail the comparison.
  const std::vector<std::vector<FolderLevel>> trails = {{}, deep, {{"a", "a"}}, deep, {}};
  for (const auto& trail : trails) {
    const std::string expected = EncodeTrail(trail);
    SCOPED_TRACE(expected);
    FilesSiteData listing = Listing(false, {{"r", "r", 1, {k20240102T030405Z, 0}, false}});
    listing.Trail = trail;
    IndexSiteData upload = Upload();
    upload.Trail = trail;
    FileSiteData file = FilePage();
    file.Trail = trail;
    for (const std::string& page : {Unwrap(Render(listing)), Unwrap(Render(upload)), Unwrap(Render(file))}) {
      const std::string script = InlineScript(page);
      EXPECT_EQ(ScriptSlot(script, "trail"), expected);
      EXPECT_NE(script.find("Alpine.data("), std::string::npos);
    }
    // The rows must stay in the page too, alongside the changing trail.
    EXPECT_EQ(ScriptSlot(InlineScript(Unwrap(Render(listing))), "entries"), EncodeEntries(listing.Entries));
  }
  // The deep trail shows the same escaping rules as the rows, applied to each level's two names.
  EXPECT_EQ(EncodeTrail(deep),
            "[{\"Name\":\"a\",\"OriginalName\":\"a\"},"
            "{\"Name\":\"b\\u003c/script\\u003e\\u0026\",\"OriginalName\":\"b\\u003c/script\\u003e\\u0026\"},"
            "{\"Name\":\"c_x\",\"OriginalName\":\"c_x\"}]");
}

TEST_F(Pages, FilePageScriptSlotHoldsTheFileOrACommentAndNull) {
  ScopedTimeZone utc("UTC");
  FileSiteData data = FilePage();
  std::string script = InlineScript(Unwrap(Render(data)));
  EXPECT_EQ(ScriptSlot(script, "file"),
            "{\"Name\":\"r.pdf_x\",\"OriginalName\":\"r.pdf\",\"Size\":3,\"Date\":\"2024-01-02T03:04:05Z\"}");
  EXPECT_NE(script.find("copyMade: false"), std::string::npos);

  // A date in year 10000 makes the file slot fall back to the comment and null.
  data.File.Date = {kYear10000, 0};
  script = InlineScript(Unwrap(Render(data)));
  const std::string slot = ScriptSlot(script, "file");
  EXPECT_TRUE(slot.starts_with(" /* ")) << slot;
  EXPECT_TRUE(slot.ends_with(" */ null ")) << slot;
}

TEST_F(Pages, HeaderFollowsTheDownloadOnlyFlag) {
  struct Case {
    const char* name;
    Result<std::string> page;
    bool navigation;
  };
  const Case cases[] = {
      {"upload page always navigates", Render(Upload()), true},
      {"listing", Render(Listing(false)), true},
      {"file page", Render(FilePage(false)), true},
      {"listing, download only", Render(Listing(true)), false},
      {"file page, download only", Render(FilePage(true)), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string page = Unwrap(c.page);
    const std::size_t start = page.find("<header");
    const std::size_t end = page.find("</header>");
    ASSERT_NE(start, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    const std::string header = page.substr(start, end - start);
    // The link to the listing, the upload link and the menu toggle all depend on the flag, while
    // the logo is always present.
    EXPECT_EQ(header.find("href=\"/files\"") != std::string::npos, c.navigation);
    EXPECT_EQ(header.find(">Upload</a>") != std::string::npos, c.navigation);
    EXPECT_EQ(header.find("aria-label=\"Menu\"") != std::string::npos, c.navigation) << "the menu toggle";
    EXPECT_NE(header.find("src=\"/assets/images/logo_no_padding.svg\""), std::string::npos) << "the logo stays";
  }
}

TEST_F(Pages, FooterShowsTheVersionAndTheBrand) {
  IndexSiteData data = Upload();
  data.Version = "1.3<b>";
  const std::string page = Unwrap(Render(data));
  const std::size_t start = page.find("<footer");
  ASSERT_NE(start, std::string::npos);
  // Without a closing tag, find returns npos and the slice runs to the end of the page.
  const std::string footer = page.substr(start, page.find("</footer>") - start);
  EXPECT_NE(footer.find(">Version: 1.3&lt;b&gt;</a>"), std::string::npos) << footer;
  std::smatch brand;
  // The lazy .*? together with \s*$ picks out the last link that opens a new tab, which must close
  // the footer.
  ASSERT_TRUE(std::regex_search(footer, brand, std::regex(R"(<a [^>]*target="_blank"[^>]*>(.*?)</a>\s*$)")));
  // Removing the tags inside the link leaves just the brand's text.
  EXPECT_EQ(std::regex_replace(brand[1].str(), std::regex("<[^>]*>"), ""), "Sendarbor");
  EXPECT_TRUE(brand[1].str().starts_with("<span class=\"font-bold\">")) << brand[1];
  EXPECT_NE(footer.find("©"), std::string::npos);
}

TEST_F(Pages, ErrorPagesShowTheMessageWithoutHeaderOrFooter) {
  struct Case {
    const char* name;
    TemplateSet set;
    std::string fixedText;
    std::string homeLink;
  };
  const Case cases[] = {
      {"not found", TemplateSet::NotFound, "", ">Bring me home</a>"},
      {"server error", TemplateSet::ServerError, "Something on the Server went wrong. Please try again later.",
       ">Try to bring me home</a>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string page = Unwrap(Render(c.set, {"T", "a<b>&'"}));
    EXPECT_NE(page.find(">a&lt;b&gt;&amp;&#39;</"), std::string::npos);
    EXPECT_EQ(page.find("<header"), std::string::npos);
    EXPECT_EQ(page.find("<footer"), std::string::npos);
    EXPECT_EQ(page.find("<script>"), std::string::npos) << "no component of their own";
    EXPECT_NE(page.find("<a href=\"/\"><img src=\"/assets/images/logo_no_padding.svg\""), std::string::npos);
    EXPECT_NE(page.find(c.homeLink), std::string::npos);
    // For the not-found page fixedText is empty, and find("") is 0, so this check passes
    // trivially.
    EXPECT_NE(page.find(c.fixedText), std::string::npos);
  }
}

TEST_F(Pages, ErrorRenderRefusesTheWorkingSets) {
  for (TemplateSet set : {TemplateSet::Index, TemplateSet::Files, TemplateSet::File}) {
    // The working sets need their own data types; rendering them from a plain SiteData must fail.
    EXPECT_TRUE(Render(set, SiteData{"T", "M"}).has_error());
  }
}

TEST_F(Pages, SeveralThreadsRenderTheSameSets) {
  const std::string listing = Unwrap(Render(Listing(false, {{"a", "a", 1, {k20240102T030405Z, 0}, false}})));
  const std::string notFound = Unwrap(Render(TemplateSet::NotFound, {"T", "M"}));
  std::vector<std::thread> threads;
  // Each thread writes only its own element, so the counters need no lock.
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t) {
    // Captures the expected pages and the counters by reference, and t by value, since t changes
    // as the loop goes on.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        auto a = Render(Listing(false, {{"a", "a", 1, {k20240102T030405Z, 0}, false}}));
        auto b = Render(TemplateSet::NotFound, {"T", "M"});
        if (!a.has_value() || *a != listing || !b.has_value() || *b != notFound) ++mismatches[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

// ---- Loading ------------------------------------------------------------------

struct FileSet {
  std::vector<std::pair<std::string, std::string>> files;

  FileSet() {
    // The smallest complete set: three working bodies, two error bodies, the layout, and the
    // header and footer partials. Each is marked with a letter so the rendered output shows which
    // file was used.
    files = {
        {"404.html", "N:{{Message}}"},
        {"500.html", "S:{{Message}}"},
        {"file.html", "{{> header}}F{{> footer}}"},
        {"files.html", "{{> header}}L{{> footer}}"},
        {"index.html", "{{> header}}I{{{MaxFilesScript}}}{{> footer}}"},
        {"layouts/default.html", "<t>{{Title}}</t>{{> body}}"},
        {"partials/footer.html", "[{{Version}}]"},
        {"partials/header.html", "{{^DownloadOnlyMode}}nav{{/DownloadOnlyMode}}|"},
    };
  }
  // Replaces a file of that name, or appends it if there is none; returns *this so calls can be
  // chained.
  FileSet& Set(const std::string& name, const std::string& text) {
    for (auto& f : files) {
      if (f.first == name) {
        f.second = text;
        return *this;
      }
    }
    files.emplace_back(name, text);
    return *this;
  }
  FileSet& Remove(const std::string& name) {
    std::erase_if(files, [&](const auto& f) { return f.first == name; });
    return *this;
  }
  Result<void> Load() const {
    std::vector<EmbeddedFile> view;
    for (const auto& f : files) view.push_back({f.first, f.second});
    return LoadTemplates(view);
  }
};

TEST(LoadTemplates, BuildsEachSetFromLayoutBodyAndPartials) {
  ASSERT_TRUE(FileSet().Load());
  // Tracing the first call: the layout writes "<t>U&lt;</t>"; the header's inverted section prints
  // "nav|"; the body writes "I" and the triple-braced script value " 7 "; the footer adds "[v]".
  EXPECT_EQ(Unwrap(Render(IndexSiteData{"U<", 7, 0, "v"})), "<t>U&lt;</t>nav|I 7 [v]");
  // With download-only on, the header's inverted section drops "nav" and leaves just "|".
  EXPECT_EQ(Unwrap(Render(FilesSiteData{"L", true, {}, "v"})), "<t>L</t>|L[v]");
  // The error body goes into the layout without any partials, and its message is escaped.
  EXPECT_EQ(Unwrap(Render(TemplateSet::ServerError, SiteData{"E", "m&"})), "<t>E</t>S:m&amp;");
  // Puts the bundled templates back for the tests that follow.
  ASSERT_TRUE(LoadTemplates());
}

TEST(LoadTemplates, FailsNamingTheFaultyFile) {
  struct Case {
    const char* name;
    FileSet files;
    std::vector<std::string> inMessage;
  };
  // Each case must fail, and its message must contain every listed piece: the name of the faulty
  // file and the kind of fault.
  const Case cases[] = {
      {"partial does not parse", FileSet().Set("partials/header.html", "{{#open}}x"),
       {"partials/header.html", "Unclosed section"}},
      {"body does not parse", FileSet().Set("500.html", "{{Message"), {"500.html", "Unclosed tag"}},
      {"error page calls a partial its set lacks", FileSet().Set("404.html", "{{> header}}N"),
       {"404.html", "\"header\""}},
      {"unknown partial", FileSet().Set("file.html", "{{> sidebar}}"), {"file.html", "\"sidebar\""}},
      {"missing body", FileSet().Remove("files.html"), {"files.html", "missing"}},
      {"missing layout", FileSet().Remove("layouts/default.html"), {"layouts/default.html", "missing"}},
      {"no partials", FileSet().Remove("partials/header.html").Remove("partials/footer.html"), {"partials/"}},
      {"partial calls itself", FileSet().Set("partials/footer.html", "{{> footer}}"), {"nest"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<void> loaded = c.files.Load();
    ASSERT_FALSE(loaded);
    const Error failure = loaded.error();
    for (const std::string& piece : c.inMessage) EXPECT_NE(failure.Text().find(piece), std::string::npos) << failure.Text();
  }
}

TEST(LoadTemplates, AFailedLoadKeepsTheSetsItHad) {
  ASSERT_TRUE(LoadTemplates());
  const std::string before = Unwrap(Render(TemplateSet::NotFound, {"T", "M"}));
  // A load that fails partway, here on the server-error body, must leave the earlier sets in
  // place, so the not-found page renders exactly as before.
  ASSERT_FALSE(FileSet().Set("500.html", "{{#x}}").Load());
  EXPECT_EQ(Unwrap(Render(TemplateSet::NotFound, {"T", "M"})), before);
}

}  // namespace
}  // namespace sendarbor::templates
