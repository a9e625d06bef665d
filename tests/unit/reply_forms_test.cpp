// Which form a reply takes for which client: the ranges read from "Accept",
// the answer of an upload (nothing for browsers and the upload page, links
// for terminals, JSON for scripts) and when a listing is JSON; and the
// absolute addresses that the links and JSON carry.
#include "config/config.hpp"
#include "controllers/addresses.hpp"
#include "controllers/public_origin.hpp"
#include "controllers/upload_links.hpp"
#include "handlers/app_error.hpp"
#include "http/accept.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace sendarbor {
namespace {

http::Request WithHeaders(std::vector<std::pair<std::string, std::string>> headers, std::string query = "") {
  http::Request r;
  r.method = "POST";
  r.query = std::move(query);
  r.peer = "127.0.0.1:40000";
  for (auto& [name, value] : headers) r.headers.push_back(http::Header{name, value});
  return r;
}

// Each row gives the media ranges AcceptedRanges must return: lowercased, without parameters or
// spaces, and in the order written whatever their q weights. Ranges weighted zero, also written
// "Q=0.000", are dropped, while q=0.001 is kept. Empty items between commas are skipped, a comma
// inside a quoted parameter does not split, and several Accept headers are read one after another.
TEST(AcceptTest, RangesInTheOrderWritten) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::string> ranges;
  } cases[] = {
      {"none", {}, {}},
      {"curl", {{"Accept", "*/*"}}, {"*/*"}},
      {"axios", {{"Accept", "application/json, text/plain, */*"}}, {"application/json", "text/plain", "*/*"}},
      {"browser navigation",
       {{"Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8"}},
       {"text/html", "application/xhtml+xml", "application/xml", "*/*"}},
      {"weights do not reorder", {{"Accept", "text/html;q=0.1, application/json"}}, {"text/html", "application/json"}},
      {"q=0 refuses", {{"Accept", "text/html;q=0, text/plain; Q=0.000, application/json;q=0.001"}},
       {"application/json"}},
      {"letter case and spaces", {{"accept", "  Application/JSON ;charset=utf-8 ,, TEXT/html"}},
       {"application/json", "text/html"}},
      {"a comma inside a quoted parameter", {{"Accept", "text/plain;x=\"a,b\", application/json"}},
       {"text/plain", "application/json"}},
      {"several headers", {{"Accept", "text/plain"}, {"Accept", "application/json"}}, {"text/plain", "application/json"}},
  };
  for (const auto& c : cases) {
    // Tags any failure with the row's name, so the failing case can be told apart.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(http::AcceptedRanges(WithHeaders(c.headers)), c.ranges);
  }
}

TEST(UploadAnswerTest, ChosenByAcceptOrQuery) {
  using controllers::UploadAnswer;
  struct Case {
    const char* name;
    const char* accept;  // nullptr: no header
    const char* query;
    UploadAnswer answer;
  } cases[] = {
      {"no Accept", nullptr, "", UploadAnswer::Nothing},
      {"browser navigation", "text/html,application/xhtml+xml,*/*;q=0.8", "", UploadAnswer::Nothing},
      {"the upload page's script (axios)", "application/json, text/plain, */*", "", UploadAnswer::Json},
      {"curl", "*/*", "", UploadAnswer::Links},
      {"text before html", "text/plain, text/html", "", UploadAnswer::Links},
      {"html before text", "text/html, text/plain", "", UploadAnswer::Nothing},
      {"json before html", "application/json, text/html", "", UploadAnswer::Json},
      {"html before json", "text/html, application/json", "", UploadAnswer::Nothing},
      {"any text", "text/*", "", UploadAnswer::Links},
      {"something else", "image/png", "", UploadAnswer::Nothing},
      {"links in the query", nullptr, "links", UploadAnswer::Links},
      {"links in the query beats Accept", "application/json", "a=1&links=", UploadAnswer::Links},
  };
  // A configuration read from a path that does not exist, with defaults filled in, so the form is
  // chosen under default settings.
  config::NewConfiguration("/nonexistent");
  config::CompleteDefaults();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<std::string, std::string>> headers{{"Host", "h:1"}};
    if (c.accept) headers.emplace_back("Accept", c.accept);
    controllers::UploadReplyForm form = controllers::UploadReplyFormFor(WithHeaders(headers, c.query));
    EXPECT_EQ(form.answer, c.answer);
    // The origin is filled in only when the answer carries addresses; for Nothing it stays empty.
    EXPECT_EQ(form.origin, c.answer == UploadAnswer::Nothing ? "" : "http://h:1");
  }
}

TEST(UploadAnswerTest, RepliesInOrder) {
  using controllers::StoredUpload;
  using controllers::UploadAnswer;
  // Fields in the order name, stored name, folder, size, as the JSON keys show. The second file
  // has a quote in its name, a non-ASCII folder and size 0, so escaping and percent-encoding are
  // both exercised.
  const std::vector<StoredUpload> files{
      {"my file.txt", "myfile.txt_1", "", 3},
      {"b\"q.txt", "bq.txt_2", "été/2024", 0},
  };
  // Nothing still answers 200, but with an empty body and no Content-Type at all.
  http::Reply nothing = controllers::UploadedReply({UploadAnswer::Nothing, "http://h"}, files);
  EXPECT_EQ(nothing.status, 200u);
  EXPECT_EQ(nothing.body, "");
  EXPECT_FALSE(nothing.HasHeader("Content-Type"));

  // One file page address per line, in the order of the files, each ending in a newline. An empty
  // folder leaves out the folder parameter, and "été/2024" is percent-encoded from its UTF-8 bytes
  // with the slash as %2F.
  http::Reply links = controllers::UploadedReply({UploadAnswer::Links, "http://h"}, files);
  EXPECT_EQ(links.status, 200u);
  EXPECT_EQ(links.HeaderValue("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(links.body,
            "http://h/file?file=myfile.txt_1\n"
            "http://h/file?folder=%C3%A9t%C3%A9%2F2024&file=bq.txt_2\n");

  // One JSON array with an object per file in order, then a newline. The quote in the name is
  // escaped as \", the folder stays raw UTF-8, and page and download share one query under
  // different paths.
  http::Reply json = controllers::UploadedReply({UploadAnswer::Json, "http://h"}, files);
  EXPECT_EQ(json.HeaderValue("Content-Type"), "application/json");
  EXPECT_EQ(json.body,
            "[{\"name\":\"my file.txt\",\"stored\":\"myfile.txt_1\",\"folder\":\"\",\"size\":3,"
            "\"page\":\"http://h/file?file=myfile.txt_1\",\"download\":\"http://h/download?file=myfile.txt_1\"},"
            "{\"name\":\"b\\\"q.txt\",\"stored\":\"bq.txt_2\",\"folder\":\"été/2024\",\"size\":0,"
            "\"page\":\"http://h/file?folder=%C3%A9t%C3%A9%2F2024&file=bq.txt_2\","
            "\"download\":\"http://h/download?folder=%C3%A9t%C3%A9%2F2024&file=bq.txt_2\"}]\n");
}

TEST(ListingFormTest, JsonOnlyWhenAsked) {
  struct Case {
    const char* accept;
    const char* query;
    bool json;
  } cases[] = {
      {nullptr, "", false},
      {"*/*", "", false},
      {"text/html,application/xhtml+xml,*/*;q=0.8", "", false},
      {"application/json", "", true},
      {"application/json, text/html", "folder=a", true},
      {"text/html, application/json", "", false},
      {nullptr, "folder=a&format=json", true},
      {"text/html", "format=json", true},
      {nullptr, "format=xml", false},
  };
  for (const auto& c : cases) {
    // The rows have no names, so the trace shows the Accept value, or "(none)", and the query.
    SCOPED_TRACE(std::string(c.accept ? c.accept : "(none)") + " ?" + c.query);
    std::vector<std::pair<std::string, std::string>> headers;
    if (c.accept) headers.emplace_back("Accept", c.accept);
    EXPECT_EQ(handlers::AsksForJson(WithHeaders(headers, c.query)), c.json);
  }
}

TEST(PublicOriginTest, WhatTheClientUsedAndOnlyTrustedProxiesChangeIt) {
  struct Case {
    const char* name;
    const char* trusted;  // TRUSTED_PROXIES
    const char* peer;
    bool secure;
    std::string authority;  // of an absolute-form target
    std::vector<std::pair<std::string, std::string>> headers;
    const char* origin;
  } cases[] = {
      {"Host", "", "127.0.0.1:1", false, "", {{"Host", "files.example:8080"}}, "http://files.example:8080"},
      {"over TLS", "", "127.0.0.1:1", true, "", {{"Host", "files.example"}}, "https://files.example"},
      {"IPv6 host", "", "[::1]:1", false, "", {{"Host", "[::1]:5050"}}, "http://[::1]:5050"},
      {"absolute-form target wins", "", "127.0.0.1:1", false, "a.example", {{"Host", "b.example"}},
       "http://a.example"},
      {"no Host (HTTP/1.0)", "", "127.0.0.1:1", false, "", {}, "http://localhost:5050"},
      {"not a host", "", "127.0.0.1:1", false, "", {{"Host", "user@evil.example"}}, "http://localhost:5050"},
      {"untrusted proxy headers are ignored", "", "10.0.0.1:1", false, "",
       {{"Host", "inner:5050"}, {"X-Forwarded-Proto", "https"}, {"X-Forwarded-Host", "evil.example"}},
       "http://inner:5050"},
      {"another peer than the trusted one", "10.0.0.2", "10.0.0.1:1", false, "",
       {{"Host", "inner:5050"}, {"X-Forwarded-Proto", "https"}, {"X-Forwarded-Host", "evil.example"}},
       "http://inner:5050"},
      {"trusted proxy", "192.0.2.9, 10.0.0.1", "10.0.0.1:1", false, "",
       {{"Host", "inner:5050"}, {"X-Forwarded-Proto", "HTTPS, http"}, {"X-Forwarded-Host", "files.example, inner"}},
       "https://files.example"},
      {"trusted IPv6 proxy, IPv4 mapped peer", "::1, 10.0.0.1", "[::ffff:10.0.0.1]:1", false, "",
       {{"Host", "inner"}, {"X-Forwarded-Proto", "https"}}, "https://inner"},
      {"trusted proxy, malformed forwarded values", "10.0.0.1", "10.0.0.1:1", true, "",
       {{"Host", "inner"}, {"X-Forwarded-Proto", "gopher"}, {"X-Forwarded-Host", "a b"}}, "https://inner"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh configuration for each row, so the previous row's TRUSTED_PROXIES does not carry
    // over; the value is added before the defaults are completed.
    config::NewConfiguration("/nonexistent");
    config::AddValue("TRUSTED_PROXIES", c.trusted);
    config::CompleteDefaults();
    http::Request r = WithHeaders(c.headers);
    r.peer = c.peer;
    r.secure = c.secure;
    r.authority = c.authority;
    EXPECT_EQ(controllers::PublicOrigin(r), c.origin);
  }
}

// CheckTrustedProxies accepts an empty list and comma-separated IPv4 or IPv6 addresses with spaces
// and a trailing comma. It refuses host names, CIDR ranges and addresses with a port, even when a
// valid address comes first.
TEST(PublicOriginTest, TrustedProxiesMustBeAddresses) {
  for (const char* good : {"", "127.0.0.1", " ::1 , 10.0.0.1,", "fe80::1"}) {
    config::NewConfiguration("/nonexistent");
    config::AddValue("TRUSTED_PROXIES", good);
    EXPECT_TRUE(controllers::CheckTrustedProxies()) << good;
  }
  for (const char* bad : {"proxy.example", "10.0.0.1, 10.0.0.0/8", "127.0.0.1:80"}) {
    config::NewConfiguration("/nonexistent");
    config::AddValue("TRUSTED_PROXIES", bad);
    EXPECT_FALSE(controllers::CheckTrustedProxies()) << bad;
  }
}

// Folders are normalised: backslashes become slashes, and empty segments and a trailing slash are
// dropped, so "a\b//c/" gives "a/b/c". Each query value is then percent-encoded from its UTF-8
// bytes: "/" as %2F, space as %20 and "+" as %2B, while "~" stays. An empty folder leaves out the
// folder parameter.
TEST(AddressesTest, AsciiWhateverTheNames) {
  EXPECT_EQ(controllers::AddressFolder(""), "");
  EXPECT_EQ(controllers::AddressFolder("a\\b//c/"), "a/b/c");
  EXPECT_EQ(controllers::FilePageAddress("http://h", "", "a.txt_1"), "http://h/file?file=a.txt_1");
  EXPECT_EQ(controllers::DownloadAddress("http://h", "x/y", "a b+c~.txt"),
            "http://h/download?folder=x%2Fy&file=a%20b%2Bc~.txt");
  EXPECT_EQ(controllers::FilePageAddress("https://h", "文件", "数据.csv_1"),
            "https://h/file?folder=%E6%96%87%E4%BB%B6&file=%E6%95%B0%E6%8D%AE.csv_1");
  // The listing lives at /files, with a folder parameter only when the folder is non-empty.
  EXPECT_EQ(controllers::ListingAddress("http://h", ""), "http://h/files");
  EXPECT_EQ(controllers::ListingAddress("http://h", "a/é"), "http://h/files?folder=a%2F%C3%A9");
}

}  // namespace
}  // namespace sendarbor
