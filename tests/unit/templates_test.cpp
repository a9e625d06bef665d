#include "templates/escape.hpp"
#include "templates/templates.hpp"
#include "launch_devices.hpp"
#include "support/system.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace sendarbor::templates {
namespace {

// Sets TZ for one test and puts the old value back afterwards.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    testing::SetEnv("TZ", zone);
    testing::ReloadTimeZone();
  }
  ~ScopedTimeZone() {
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

std::string Unwrap(const Result<std::string>& page) {
  EXPECT_FALSE(page.has_error()) << page.error().Text();
  return page.has_value() ? *page : std::string();
}

// The text of the page's inline script: from its "alpine:init" handler to the
// end of the script element.
std::string InlineScript(const std::string& page) {
  std::size_t init = page.find("alpine:init");
  if (init == std::string::npos) return {};
  std::size_t start = page.rfind("<script>", init);
  if (start == std::string::npos) return {};
  std::size_t end = page.find("</script", start);
  return page.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The text of one script slot: what follows "key: " up to the comma that ends the line.
std::string ScriptSlot(const std::string& script, const std::string& key) {
  std::smatch m;
  if (!std::regex_search(script, m, std::regex("\\n\\s*" + key + ": (.*),\\n"))) return "<no slot " + key + ">";
  return m[1];
}

// ---- Text and attribute slots -------------------------------------------------

TEST(EscapeText, ReplacesExactlyItsSevenCharacters) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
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
    const std::string out = EncodeEntries({{c.value, c.value, 0, {k20240102T030405Z, 0}, false}});
    EXPECT_EQ(out, "[{\"Name\":" + c.json + ",\"OriginalName\":" + c.json +
                       ",\"Size\":0,\"Date\":\"2024-01-02T03:04:05Z\",\"Directory\":false}]");
  }
}

TEST(EncodeFile, WritesTheRecordWithZoneOffsetAndTrimmedFraction) {
  struct Case {
    const char* name;
    const char* zone;
    text::TimeStamp date;
    std::string expectedDate;
  };
  const Case cases[] = {
      {"zero fraction has no dot, zero offset is Z", "UTC", {k20240102T030405Z, 0}, "2024-01-02T03:04:05Z"},
      {"nine digits", "UTC", {k20240102T030405Z, 123456789}, "2024-01-02T03:04:05.123456789Z"},
      {"trailing zeros dropped", "UTC", {k20240102T030405Z, 1234567 * 100}, "2024-01-02T03:04:05.1234567Z"},
      {"positive offset", "UTC-2", {k20240102T030405Z, 0}, "2024-01-02T05:04:05+02:00"},
      {"negative offset with minutes", "UTC+3:30", {k20240102T030405Z, 0}, "2024-01-01T23:34:05-03:30"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTimeZone zone(c.zone);
    EXPECT_EQ(EncodeFile({"r.pdf_x", "r.pdf", 0, c.date}),
              "{\"Name\":\"r.pdf_x\",\"OriginalName\":\"r.pdf\",\"Size\":0,\"Date\":\"" + c.expectedDate + "\"}");
  }
}

TEST(EncodeFile, ADateWithoutJsonFormBecomesACommentAndNull) {
  ScopedTimeZone utc("UTC");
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
  void SetUp() override { ASSERT_FALSE(LoadTemplates()) << LoadTemplates().Text(); }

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

TEST_F(Pages, HeadHoldsItsElementsInOrder) {
  const std::string page = Unwrap(Render(TemplateSet::NotFound, {"404 - Not found", "x"}));
  const std::string inOrder[] = {
      "<title>404 - Not found</title>",
      "<meta charset=\"utf-8\">",
      "<meta http-equiv=\"X-UA-Compatible\" content=\"IE=edge\">",
      "<meta name=\"description\" content=\"sendarbor - share files with easy\">",
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">",
      "<meta name=\"theme-color\" content=\"#000000\">",
      "<meta name=\"mobile-web-app-capable\" content=\"yes\">",
      "<meta name=\"apple-mobile-web-app-status-bar-style\" content=\"black\">",
      "<meta name=\"apple-mobile-web-app-title\" content=\"SENDarbor\">",
      "<link rel=\"icon\" type=\"image/png\" sizes=\"512x512\" href=\"/assets/images/icon.png\">",
      "<link rel=\"apple-touch-icon\" href=\"/assets/images/icon.png\">",
      "<link rel=\"manifest\" href=\"/assets/manifest.json\">",
      "<link rel=\"apple-touch-startup-image\"",
      "<link rel=\"stylesheet\" type=\"text/css\" href=\"/assets/style.css\">",
      "<script src=\"/assets/axios.min.js\"></script>",
      "<script defer src=\"/assets/alpine.min.js\"></script>",
      "</head>",
  };
  std::size_t at = 0;
  for (const std::string& piece : inOrder) {
    SCOPED_TRACE(piece);
    std::size_t found = page.find(piece, at);
    ASSERT_NE(found, std::string::npos);
    at = found + piece.size();
  }
  // Nothing of the startup-image list comes after the style sheet.
  EXPECT_EQ(page.find("apple-touch-startup-image", page.find("rel=\"stylesheet\"")), std::string::npos);
}

TEST_F(Pages, LaunchImagesAreAllLandscapeThenAllPortrait) {
  std::vector<std::string> expected;
  for (const char* orientation : {"landscape", "portrait"}) {
    for (const testing::LaunchDevice& d : testing::kLaunchDevices) {
      expected.push_back("screen and (device-width: " + std::to_string(d.width) + "px) and (device-height: " +
                         std::to_string(d.height) + "px) and (-webkit-device-pixel-ratio: " +
                         std::to_string(d.ratio) + ") and (orientation: " + orientation + ") -> /assets/images/" +
                         d.stem + "_" + orientation + ".png");
    }
  }

  const std::string page = Unwrap(Render(Upload()));
  std::vector<std::string> links;
  const std::regex link(R"re(<link rel="apple-touch-startup-image" media="([^"]*)" href="([^"]*)">)re");
  for (auto it = std::sregex_iterator(page.begin(), page.end(), link); it != std::sregex_iterator(); ++it) {
    links.push_back((*it)[1].str() + " -> " + (*it)[2].str());
  }
  EXPECT_EQ(links, expected);
  EXPECT_EQ(std::regex_replace(page, link, "").find("apple-touch-startup-image"), std::string::npos)
      << "every launch image has the form parsed above";
}

TEST_F(Pages, UploadPageCarriesItsLimitsInEverySlot) {
  struct Case {
    const char* name;
    std::int64_t maxFiles, maxFileSize;
    std::string filesText, sizeText, filesScript, sizeScript;
  };
  const Case cases[] = {
      {"defaults in bytes", 50, 100000000, "50", "100000000", " 50 ", " 100000000 "},
      {"no size limit", 1, 0, "1", "0", " 1 ", " 0 "},
      {"negative values pass through", 0, -5000000, "0", "-5000000", " 0 ", " -5000000 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string page = Unwrap(Render(Upload(c.maxFiles, c.maxFileSize)));
    std::smatch limit;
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

TEST_F(Pages, FilePageScriptSlotHoldsTheFileOrACommentAndNull) {
  ScopedTimeZone utc("UTC");
  FileSiteData data = FilePage();
  std::string script = InlineScript(Unwrap(Render(data)));
  EXPECT_EQ(ScriptSlot(script, "file"),
            "{\"Name\":\"r.pdf_x\",\"OriginalName\":\"r.pdf\",\"Size\":3,\"Date\":\"2024-01-02T03:04:05Z\"}");
  EXPECT_NE(script.find("copyMade: false"), std::string::npos);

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
  const std::string footer = page.substr(start, page.find("</footer>") - start);
  EXPECT_NE(footer.find(">Version: 1.3&lt;b&gt;</a>"), std::string::npos) << footer;
  std::smatch brand;
  ASSERT_TRUE(std::regex_search(footer, brand, std::regex(R"(<a [^>]*target="_blank"[^>]*>(.*?)</a>\s*$)")));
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
    EXPECT_NE(page.find(c.fixedText), std::string::npos);
  }
}

TEST_F(Pages, ErrorRenderRefusesTheWorkingSets) {
  for (TemplateSet set : {TemplateSet::Index, TemplateSet::Files, TemplateSet::File}) {
    EXPECT_TRUE(Render(set, SiteData{"T", "M"}).has_error());
  }
}

TEST_F(Pages, SeveralThreadsRenderTheSameSets) {
  const std::string listing = Unwrap(Render(Listing(false, {{"a", "a", 1, {k20240102T030405Z, 0}, false}})));
  const std::string notFound = Unwrap(Render(TemplateSet::NotFound, {"T", "M"}));
  std::vector<std::thread> threads;
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t) {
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
  Error Load() const {
    std::vector<EmbeddedFile> view;
    for (const auto& f : files) view.push_back({f.first, f.second});
    return LoadTemplates(view);
  }
};

TEST(LoadTemplates, BuildsEachSetFromLayoutBodyAndPartials) {
  ASSERT_FALSE(FileSet().Load());
  EXPECT_EQ(Unwrap(Render(IndexSiteData{"U<", 7, 0, "v"})), "<t>U&lt;</t>nav|I 7 [v]");
  EXPECT_EQ(Unwrap(Render(FilesSiteData{"L", true, {}, "v"})), "<t>L</t>|L[v]");
  EXPECT_EQ(Unwrap(Render(TemplateSet::ServerError, SiteData{"E", "m&"})), "<t>E</t>S:m&amp;");
  ASSERT_FALSE(LoadTemplates());
}

TEST(LoadTemplates, FailsNamingTheFaultyFile) {
  struct Case {
    const char* name;
    FileSet files;
    std::vector<std::string> inMessage;
  };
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
    Error failure = c.files.Load();
    ASSERT_TRUE(failure.Failed());
    for (const std::string& piece : c.inMessage) EXPECT_NE(failure.Text().find(piece), std::string::npos) << failure.Text();
  }
}

TEST(LoadTemplates, AFailedLoadKeepsTheSetsItHad) {
  ASSERT_FALSE(LoadTemplates());
  const std::string before = Unwrap(Render(TemplateSet::NotFound, {"T", "M"}));
  ASSERT_TRUE(FileSet().Set("500.html", "{{#x}}").Load().Failed());
  EXPECT_EQ(Unwrap(Render(TemplateSet::NotFound, {"T", "M"})), before);
}

}  // namespace
}  // namespace sendarbor::templates
