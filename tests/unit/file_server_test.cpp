/*
 * Checks the assets route. EmbeddedFS presents a list of compiled-in files as a file system with
 * implied folders. NeuteredFileSystem wraps it so folders and names ending in ".go" read as not
 * found, and ServeAssetsFrom maps /assets/ request paths onto it and answers through the content
 * server. FakeAssets builds these three layers over a small fixed list, so tests can open names
 * directly or send GET requests through Get. The AssetBundle tests run ServeAssets on the real
 * compiled bundle: the files the pages link, the font and icon they name, and the shape of each
 * launch image.
 */
#include "handlers/file_server.hpp"
#include "png_size.hpp"

#include "common/embedded.hpp"
#include "http/static_files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

namespace sendarbor::handlers {
namespace {

using namespace std::string_literals;

// 35 bytes, so bytes=5-9 lies inside it and bytes=100- overlaps nothing.
const std::string kCss = "body{color:#f472b6}/* 0123456789 */";
// The s suffix keeps the embedded NUL bytes, which a plain character pointer would cut off.
const std::string kPng = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s;
const std::string kWoff2 = "wOF2\0\1\0\0"s;
const std::string kBinary = "\x01\x02\x03\x00"s;

// A small asset folder: scripts, a style sheet, nested folders, an embedding
// source file, a folder whose name ends in ".go", and files without a known extension.
std::vector<EmbeddedFile> FakeFiles() {
  std::vector<EmbeddedFile> files = {
      {"style.css", kCss},
      {"alpine.min.js", "window.Alpine={}"},
      {"assets.go", "package assets // embeds this folder"},
      {"dir.go/readme.txt", "inside a folder named like a source file"},
      {"upper.GO", "not the source extension"},
      {"fonts/roboto.woff2", kWoff2},
      {"images/icon.png", kPng},
      {"images/logo.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>"},
      {"manifest.json", "{\"name\":\"sendarbor\"}"},
      {"LICENSE", "plain words\n"},
      {"data.bin", kBinary},
  };
  // The list is handed to EmbeddedFS sorted by name.
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return files;
}

class FakeAssets : public ::testing::Test {
 protected:
  // Declared in this order because each member is built from the one above it, and members are
  // initialized in declaration order.
  std::vector<EmbeddedFile> files_ = FakeFiles();
  http::EmbeddedFS view_{files_};
  NeuteredFileSystem guarded_{view_};

  // Returns the fake file's own bytes, so tests can compare addresses with the reply's body view.
  // An unknown name records a failure and gives an empty view.
  std::string_view Data(std::string_view name) const {
    for (const EmbeddedFile& f : files_) {
      if (f.name == name) return f.data;
    }
    ADD_FAILURE() << "no fake file " << name;
    return {};
  }

  // The query is placed both after '?' in target and in query, while path stays without it, as in
  // a parsed request.
  http::Reply Get(const std::string& path, std::vector<http::Header> headers = {}, std::string query = "") {
    http::Request req;
    req.method = "GET";
    req.path = path;
    req.target = query.empty() ? path : path + "?" + query;
    req.query = query;
    req.headers = std::move(headers);
    return ServeAssetsFrom(guarded_, req).reply;
  }
};

// The view without the guard. The root and any prefix of a stored name ending at a '/' open as
// folders. Names are case-sensitive, and a trailing '/' makes even a real folder or file not
// found.
TEST_F(FakeAssets, EmbeddedViewOpensFilesAndImpliedFolders) {
  struct Case {
    const char* name;
    bool found;
    bool isDir;
  };
  const Case cases[] = {
      {"/", true, true},
      {"/style.css", true, false},
      {"/images", true, true},
      {"/images/icon.png", true, false},
      {"/dir.go", true, true},
      {"/STYLE.CSS", false, false},
      {"/image", false, false},
      {"/images/", false, false},
      {"/images/icon.png/", false, false},
      {"/nothing.txt", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<http::File> file = view_.Open(c.name);
    ASSERT_EQ(file.has_value(), c.found);
    if (!c.found) {
      // Every miss must be a not-found error, not some other failure.
      EXPECT_TRUE(file.error().IsNotFound()) << file.error().Text();
      continue;
    }
    EXPECT_EQ(file->Stat()->isDir, c.isDir);
  }
}

// Through the guard, folders, including the root and dir.go, and names ending in lower-case ".go"
// read as not found. A file inside dir.go is still served, because only the last part's extension
// is checked.
TEST_F(FakeAssets, GuardHidesFoldersAndGoNamesAsMissing) {
  struct Case {
    const char* path;
    bool served;
  };
  const Case cases[] = {
      {"/style.css", true},
      {"/images/icon.png", true},
      {"/upper.GO", true},           // the extension check is case-sensitive
      {"/dir.go/readme.txt", true},  // ".go" in a folder name is no extension
      {"/assets.go", false},
      {"/dir.go", false},
      {"/", false},
      {"/images", false},
      {"/fonts", false},
      {"/Style.css", false},
      {"/missing.go", false},
      {"/missing.css", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Result<http::File> file = guarded_.Open(c.path);
    ASSERT_EQ(file.has_value(), c.served);
    // A refusal cannot be told apart from a missing name.
    if (!c.served) {
      EXPECT_TRUE(file.error().IsNotFound()) << file.error().Text();
    }
  }
}

TEST_F(FakeAssets, OpenedFileHoldsTheWholeFile) {
  Result<http::File> file = guarded_.Open("/style.css");
  ASSERT_TRUE(file.has_value());
  // The whole file is returned, and Stat's name is the last part of the path.
  EXPECT_EQ(file->Contents(), kCss);
  EXPECT_EQ(file->Stat()->size, kCss.size());
  EXPECT_EQ(file->Stat()->name, "style.css");
}

// Failures of the guarded file system pass through unchanged and keep their reply.
TEST(NeuteredFileSystem, PassesOtherFailuresOnUnchanged) {
  // A file system whose every Open fails with permission denied.
  struct Forbidden : http::FileSystem {
    Result<http::File> Open(std::string_view name) const override {
      return Error::FromErrno(EACCES, "open", name);
    }
  } forbidden;
  NeuteredFileSystem guarded(forbidden);
  Result<http::File> file = guarded.Open("/secret.css");
  ASSERT_TRUE(file.has_error());
  // The guard passes the error's code on instead of turning it into not found.
  EXPECT_EQ(file.error().Code(), std::errc::permission_denied);

  http::Request req;
  req.method = "GET";
  req.path = "/assets/secret.css";
  http::Reply reply = ServeAssetsFrom(guarded, req).reply;
  // Through the route the same error becomes a 403, not a 404.
  EXPECT_EQ(reply.status, 403u);
  EXPECT_EQ(reply.Body(), "403 Forbidden\n");
}

// The type follows the extension. Of the files with no listed extension, the text files LICENSE
// and upper.GO get text/plain and the binary data.bin gets application/octet-stream. A doubled
// slash and a "." level are cleaned away before the lookup.
TEST_F(FakeAssets, ServesFilesWithTheirTypes) {
  struct Case {
    const char* path;
    const char* file;
    const char* type;
  };
  const Case cases[] = {
      {"/assets/style.css", "style.css", "text/css; charset=utf-8"},
      {"/assets/alpine.min.js", "alpine.min.js", "text/javascript; charset=utf-8"},
      {"/assets/manifest.json", "manifest.json", "application/json"},
      {"/assets/images/icon.png", "images/icon.png", "image/png"},
      {"/assets/images/logo.svg", "images/logo.svg", "image/svg+xml"},
      {"/assets/fonts/roboto.woff2", "fonts/roboto.woff2", "font/woff2"},
      {"/assets/LICENSE", "LICENSE", "text/plain; charset=utf-8"},
      {"/assets/data.bin", "data.bin", "application/octet-stream"},
      {"/assets/upper.GO", "upper.GO", "text/plain; charset=utf-8"},
      {"/assets//images/./icon.png", "images/icon.png", "image/png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    http::Reply reply = Get(c.path);
    std::string_view data = Data(c.file);
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.HeaderValue("Content-Type"), c.type);
    EXPECT_EQ(reply.HeaderValue("Content-Length"), std::to_string(data.size()));
    EXPECT_EQ(reply.HeaderValue("Accept-Ranges"), "bytes");
    // The body is the compiled-in bytes themselves, not a copy.
    EXPECT_EQ(reply.staticBody.data(), data.data());
    EXPECT_EQ(reply.Body(), data);
    // The asset route sends no validators and no caching header.
    for (const char* absent : {"Last-Modified", "ETag", "Cache-Control"}) EXPECT_FALSE(reply.HasHeader(absent));
  }
}

TEST_F(FakeAssets, AnswersNotFoundAndRedirects) {
  struct Case {
    const char* name;
    std::string path;
    std::string query;
    unsigned status;
    const char* location;  // for 301
  };
  // A climb outside the prefix is cleaned back inside and finds nothing, and a NUL byte or a
  // backslash in the name also gives a 404. An index.html name redirects to its folder as "./",
  // keeping any query. A file name with a trailing slash redirects back to the file through "../".
  const Case cases[] = {
      {"embedding source", "/assets/assets.go", "", 404, nullptr},
      {"any .go name", "/assets/missing.go", "", 404, nullptr},
      {"bundle root", "/assets/", "", 404, nullptr},
      {"folder", "/assets/images", "", 404, nullptr},
      {"folder with slash", "/assets/images/", "", 404, nullptr},
      {"folder named .go", "/assets/dir.go/", "", 404, nullptr},
      {"case differs", "/assets/STYLE.CSS", "", 404, nullptr},
      {"missing name", "/assets/nothing.js", "", 404, nullptr},
      {"outside the prefix", "/style.css", "", 404, nullptr},
      {"prefix without slash", "/assets", "", 404, nullptr},
      {"climbing out stays inside", "/assets/../../etc/passwd", "", 404, nullptr},
      {"NUL in the name", "/assets/style.css\0.go"s, "", 404, nullptr},
      {"backslash separator", "/assets/images\\icon.png", "", 404, nullptr},
      {"index page", "/assets/index.html", "", 301, "./"},
      {"nested index page", "/assets/images/index.html", "", 301, "./"},
      {"index page keeps query", "/assets/index.html", "v=1", 301, "./?v=1"},
      {"file with slash", "/assets/style.css/", "", 301, "../style.css"},
      {"nested file with slash", "/assets/images/icon.png/", "", 301, "../icon.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    http::Reply reply = Get(c.path, {}, c.query);
    EXPECT_EQ(reply.status, c.status);
    if (c.status == 404) {
      // Every not-found reply shares this body and the nosniff header whatever its cause, so a
      // hidden ".go" name looks like any absent one.
      EXPECT_EQ(reply.Body(), "404 page not found\n");
      EXPECT_EQ(reply.HeaderValue("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(reply.HeaderValue("X-Content-Type-Options"), "nosniff");
    } else {
      EXPECT_EQ(reply.HeaderValue("Location"), c.location);
      EXPECT_TRUE(reply.Body().empty());
    }
  }
}

// Ranges and conditions are the content server's (content_test.cpp); the
// route hands it the file's bytes and type and no validator.
TEST_F(FakeAssets, ServesRangesWithoutValidators) {
  const std::string size = std::to_string(kCss.size());
  struct Case {
    const char* name;
    std::vector<http::Header> headers;
    unsigned status;
    std::string body;
  };
  // With no validators an If-Range can never fit, so the range is dropped and the whole file goes
  // out. If-Modified-Since likewise changes nothing. bytes=100- starts past the file's 35 bytes.
  const Case cases[] = {
      {"a range", {{"Range", "bytes=5-9"}}, 206, kCss.substr(5, 5)},
      {"If-Range never fits", {{"Range", "bytes=0-9"}, {"If-Range", "\"x\""}}, 200, kCss},
      {"If-Modified-Since changes nothing", {{"If-Modified-Since", "Mon, 01 Jan 2124 00:00:00 GMT"}}, 200, kCss},
      {"no range overlaps", {{"Range", "bytes=100-"}}, 416, "invalid range: failed to overlap\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    http::Reply reply = Get("/assets/style.css", c.headers);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.Body(), c.body);
    if (c.status == 416) {
      EXPECT_EQ(reply.HeaderValue("Content-Range"), "bytes */" + size);
      continue;
    }
    EXPECT_EQ(reply.HeaderValue("Content-Type"), "text/css; charset=utf-8");
    // The body is a view into the compiled-in bytes.
    EXPECT_EQ(reply.staticBody.data(), Data("style.css").data() + (c.status == 206 ? 5 : 0));
    for (const char* absent : {"Last-Modified", "ETag"}) EXPECT_FALSE(reply.HasHeader(absent));
  }
  // In a multipart reply each part carries the style sheet's own type.
  http::Reply parts = Get("/assets/style.css", {{"Range", "bytes=0-3, 10-11"}});
  EXPECT_EQ(parts.status, 206u);
  EXPECT_NE(parts.Body().find("Content-Type: text/css; charset=utf-8\r\n"), std::string_view::npos);
}

// The real bundle, as compiled into the program.

http::Reply GetAsset(const std::string& path) {
  // Like Get, but ServeAssets serves the bundle compiled into the program, and the request has no
  // query.
  http::Request req;
  req.method = "GET";
  req.path = path;
  req.target = path;
  return ServeAssets(req).reply;
}

TEST(AssetBundle, ServesTheFilesThePagesLink) {
  struct Case {
    const char* path;
    const char* type;
  };
  const Case cases[] = {
      {"/assets/style.css", "text/css; charset=utf-8"},
      {"/assets/alpine.min.js", "text/javascript; charset=utf-8"},
      {"/assets/axios.min.js", "text/javascript; charset=utf-8"},
      {"/assets/manifest.json", "application/json"},
      {"/assets/fonts/roboto-v30-latin-regular.woff2", "font/woff2"},
      {"/assets/images/icon.png", "image/png"},
      {"/assets/images/logo_no_padding.svg", "image/svg+xml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    http::Reply reply = GetAsset(c.path);
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.HeaderValue("Content-Type"), c.type);
    EXPECT_FALSE(reply.Body().empty());
  }
  // Folders of the real bundle are hidden like those of the fake list, with or without a trailing
  // slash.
  EXPECT_EQ(GetAsset("/assets/").status, 404u);
  EXPECT_EQ(GetAsset("/assets/fonts/").status, 404u);
  EXPECT_EQ(GetAsset("/assets/images").status, 404u);
}

TEST(AssetBundle, StyleSheetNamesTheBundledFont) {
  std::string_view css = GetAsset("/assets/style.css").Body();
  EXPECT_NE(css.find("[x-cloak]"), std::string_view::npos);
  // The font path in the style sheet is relative to it, so it resolves to the font served just
  // below.
  EXPECT_NE(css.find("./fonts/roboto-v30-latin-regular.woff2"), std::string_view::npos);
  std::string_view font = GetAsset("/assets/fonts/roboto-v30-latin-regular.woff2").Body();
  EXPECT_TRUE(font.starts_with("wOF2"));
}

TEST(AssetBundle, ManifestIconIsTheBundledIcon) {
  std::string_view manifest = GetAsset("/assets/manifest.json").Body();
  // The manifest names the icon by its absolute /assets/ path, which must be served.
  EXPECT_NE(manifest.find("\"src\": \"/assets/images/icon.png\""), std::string_view::npos);
  EXPECT_EQ(GetAsset("/assets/images/icon.png").status, 200u);
}

// Every launch image of the bundle goes out as a PNG whose shape fits its
// name; the page template's test checks each against the device it is linked for.
TEST(AssetBundle, LaunchImagesAndIconArePngs) {
  int launchImages = 0;
  for (const EmbeddedFile& file : embedded::AssetFiles()) {
    const bool landscape = file.name.ends_with("_landscape.png");
    // Launch images are recognized by name alone: under images/ and ending in "_landscape.png" or
    // "_portrait.png".
    if (!file.name.starts_with("images/") || !(landscape || file.name.ends_with("_portrait.png"))) continue;
    SCOPED_TRACE(file.name);
    ++launchImages;
    http::Reply reply = GetAsset("/assets/" + std::string(file.name));
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.HeaderValue("Content-Type"), "image/png");
    // The size is read from the reply body, so it checks the bytes actually served, not only the
    // file name.
    const auto [width, height] = testing::PngSize(reply.Body());
    EXPECT_GT(width, 0u);
    // A landscape name needs a width above the height. A portrait name needs the opposite or a
    // square.
    EXPECT_EQ(width > height, landscape);
  }
  // At least one launch image must be found, so the loop cannot pass by matching nothing.
  EXPECT_GT(launchImages, 0);
  // The icon must be a 512 by 512 square.
  EXPECT_EQ(testing::PngSize(GetAsset("/assets/images/icon.png").Body()), std::make_pair(512u, 512u));
}

}  // namespace
}  // namespace sendarbor::handlers
