// The content server: every row runs against a body in memory and against
// the same bytes in an open file, and both must answer alike.
#include "http/content.hpp"

#include "support/range_table.hpp"
#include "support/system.hpp"
#include "text/time_format.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace sendarbor::http {
namespace {

constexpr std::int64_t kModified = 1'700'000'000;  // Tue, 14 Nov 2023 22:13:20 GMT
// The strong tag the content carries when validators are on. The rows build a weak form of it with
// "W/" and a different tag to compare against it.
const std::string kTag = "\"5-v1\"";
// Passed through to the reply's Content-Type, and into each part of a multipart reply.
const std::string kType = "text/css; charset=utf-8";

// 256 different bytes: every part of the body shows where it came from.
const std::string kBody = [] {
  std::string body;
  // Byte i sits at offset i, so a reply that starts at the wrong offset sends visibly wrong bytes.
  for (int i = 0; i < 256; ++i) body.push_back(static_cast<char>(i));
  return body;
}();

// Offsets are in seconds from kModified: 0 is the last-modified time itself, -1 a second before
// it.
std::string DateAt(std::int64_t offset) { return text::FormatHttpDate(kModified + offset); }

// Every case runs twice, once with the body as a view into memory and once as an opened file that
// the reply must take over.
enum class Kind { Memory, File };

const char* KindName(Kind kind) { return kind == Kind::Memory ? "memory" : "file"; }

// Each suite has one temporary folder holding body.bin. Every Serve builds a new Content and
// records the native handle it opened in opened_, so ExpectBody can check that a file reply holds
// that same handle.
class ContentServer : public ::testing::Test {
 protected:
  // Written once before the suite's first test, in binary mode so all 256 byte values reach the
  // file unchanged.
  static void SetUpTestSuite() {
    folder_ = testing::MakeTempFolder("content-test-");
    std::ofstream(testing::FsPath(folder_ + "/body.bin"), std::ios::binary) << kBody;
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(testing::FsPath(folder_)); }

  // The reply to method with headers for kBody held as kind.
  Reply Serve(Kind kind, std::string method, std::vector<Header> headers, bool validators = true) {
    Request req;
    req.method = std::move(method);
    req.headers = std::move(headers);
    // Content starts as a view into kBody with no validators. The tag and date are added only when
    // asked for, since the asset route serves without them.
    Content content{kBody, kType, {}};
    if (validators) content.validators = {kTag, kModified};
    // Reset first, so a memory case never compares against a handle left over from an earlier file
    // case.
    opened_ = platform::kNoFile;
    if (kind == Kind::File) {
      Result<platform::Root> root = platform::Root::Open(folder_);
      // A failed Root::Open is turned into a failed file result, so both failures reach the same
      // check.
      Result<platform::File> file = root ? root->OpenRead("body.bin") : Result<platform::File>(root.error());
      EXPECT_TRUE(file.has_value()) << file.error().Text();
      // An empty Reply makes the caller's expectations fail instead of reading through an empty
      // result.
      if (!file) return Reply{};
      opened_ = file->Native();
      // The file moves into the content, so the reply can own it. Its size is given as kBody's
      // length, not read from the file.
      content.bytes = FileBytes{std::move(*file), kBody.size()};
    }
    return ServeContent(req, std::move(content));
  }

  // The body the reply sends: a file reply's pieces read from kBody.
  static std::string Sent(const Reply& r) {
    // A memory reply carries its body directly. A file reply is a list of pieces, each a literal
    // text followed by a span of the file, rebuilt here from kBody because body.bin holds the same
    // bytes.
    if (!r.file) return std::string(r.Body());
    std::string sent;
    for (const FileBody::Piece& p : r.file->pieces) sent += p.text + kBody.substr(p.offset, p.length);
    return sent;
  }

  // The multipart/byteranges body for parts, with the reply's boundary.
  static std::string Multipart(const Reply& r, const std::vector<ByteRange>& parts) {
    // The boundary is whatever follows this prefix in Content-Type. The min keeps substr in range
    // when the prefix is absent, a case the failed starts_with check has already reported.
    const std::string_view prefix = "multipart/byteranges; boundary=";
    std::string_view type = r.HeaderValue("Content-Type");
    EXPECT_TRUE(type.starts_with(prefix)) << type;
    const std::string boundary(type.substr(std::min(prefix.size(), type.size())));
    EXPECT_GE(boundary.size(), 30u);
    std::string body;
    // Parts after the first are preceded by CRLF. Each part opens with its delimiter,
    // Content-Range and Content-Type lines and a blank line, then its bytes, and a closing
    // delimiter with CRLF ends the body.
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (i > 0) body += "\r\n";
      body += "--" + boundary + "\r\nContent-Range: " + ContentRange(parts[i], kBody.size()) +
              "\r\nContent-Type: " + kType + "\r\n\r\n" + kBody.substr(parts[i].start, parts[i].length);
    }
    return body + "\r\n--" + boundary + "--\r\n";
  }

  // A 200 (no parts) or 206 reply with kBody or its parts, and its headers.
  void ExpectBody(const Reply& r, Kind kind, const std::vector<ByteRange>& parts, bool validators) {
    // No parts means a 200 with the whole body, one part a 206 with the bare slice and a
    // Content-Range header, and more parts a 206 with a multipart body. Only the multipart case
    // changes Content-Type, so the plain type is checked just for zero or one part.
    EXPECT_EQ(r.status, parts.empty() ? 200u : 206u);
    std::string expected = kBody;
    if (parts.size() == 1) expected = kBody.substr(parts[0].start, parts[0].length);
    if (parts.size() > 1) expected = Multipart(r, parts);
    EXPECT_EQ(Sent(r), expected);
    // The length counts exactly the bytes sent, including any multipart framing.
    EXPECT_EQ(r.HeaderValue("Content-Length"), std::to_string(expected.size()));
    EXPECT_EQ(r.HeaderValue("Accept-Ranges"), "bytes");
    if (parts.size() <= 1) EXPECT_EQ(r.HeaderValue("Content-Type"), kType);
    EXPECT_EQ(r.HeaderValue("Content-Range"), parts.size() == 1 ? ContentRange(parts[0], kBody.size()) : "");
    EXPECT_EQ(r.HeaderValue("ETag"), validators ? kTag : "");
    EXPECT_EQ(r.HeaderValue("Last-Modified"), validators ? DateAt(0) : "");
    if (kind == Kind::File) {
      // The reply took over the file that was opened, and the route sets done.
      ASSERT_NE(r.file, nullptr);
      EXPECT_EQ(r.file->file.Native(), opened_);
      EXPECT_FALSE(r.file->done);
      return;
    }
    EXPECT_EQ(r.file, nullptr);
    // A whole body or a single range is a view into the bytes, not a copy.
    if (parts.size() <= 1) EXPECT_EQ(r.staticBody.data(), kBody.data() + (parts.empty() ? 0 : parts[0].start));
  }

  static inline std::string folder_;  // holds body.bin, kBody's bytes
  // Native handle opened by the latest Serve, or kNoFile after a memory case.
  platform::NativeFile opened_ = platform::kNoFile;
};

constexpr Kind kKinds[] = {Kind::Memory, Kind::File};

struct ConditionCase {
  std::string name;
  std::vector<Header> headers;
  unsigned status;                     // 200, 206 (bytes 0-9), 304 or 412
  std::string method = "GET";
  bool validators = true;              // false: none, as for the assets
};

// The rows follow the order in which conditions are evaluated. If-Match, or If-Unmodified-Since
// when If-Match is absent, can end in 412 first. Then If-None-Match, or If-Modified-Since when it
// is absent, can give a 304 for GET and HEAD. Only after that is Range read, and If-Range decides
// whether the range applies.
TEST_F(ContentServer, AnswersConditionsInOrder) {
  const std::string other = "\"5-v0\"";
  // If-None-Match accepts this weak form, while If-Match and If-Range refuse it.
  const std::string weak = "W/" + kTag;
  // The first ten bytes, which the 206 branch checks as the part starting at 0 with length 10.
  const Header firstBytes{"Range", "bytes=0-9"};
  // A malformed entry ends an If-None-Match list, so a tag after it never matches, and an unquoted
  // tag matches nothing. A date with trailing text counts as no date, and an unreadable date
  // header is ignored without failing the request. For POST a matching If-None-Match gives 412,
  // and Range and If-Modified-Since are not read. Without validators "*" still matches in
  // If-None-Match and If-Match, but no tag or date does.
  const ConditionCase cases[] = {
      {"no conditions", {}, 200},
      // If-None-Match: weak comparison, lists, "*".
      {"If-None-Match: the tag", {{"If-None-Match", kTag}}, 304},
      {"If-None-Match: another tag", {{"If-None-Match", other}}, 200},
      {"If-None-Match: a list naming the tag", {{"If-None-Match", other + ", " + kTag}}, 304},
      {"If-None-Match: a list without the tag", {{"If-None-Match", other + ",\"x\""}}, 200},
      {"If-None-Match: the tag on a second line", {{"If-None-Match", other}, {"If-None-Match", kTag}}, 304},
      {"If-None-Match: *", {{"If-None-Match", "*"}}, 304},
      {"If-None-Match: the weak tag matches weakly", {{"If-None-Match", weak}}, 304},
      {"If-None-Match: the tag without quotes", {{"If-None-Match", "5-v1"}}, 200},
      {"If-None-Match: the tag after a malformed one", {{"If-None-Match", "x, " + kTag}}, 200},
      // If-Modified-Since: not modified after the date.
      {"If-Modified-Since: a second before", {{"If-Modified-Since", DateAt(-1)}}, 200},
      {"If-Modified-Since: the date", {{"If-Modified-Since", DateAt(0)}}, 304},
      {"If-Modified-Since: later", {{"If-Modified-Since", DateAt(3600)}}, 304},
      {"If-Modified-Since: the date in the old RFC 850 form",
       {{"If-Modified-Since", "Tuesday, 14-Nov-23 22:13:20 GMT"}}, 304},
      {"If-Modified-Since: the date in the asctime form", {{"If-Modified-Since", "Tue Nov 14 22:13:20 2023"}}, 304},
      {"If-Modified-Since: not a date", {{"If-Modified-Since", "yesterday"}}, 200},
      {"If-Modified-Since: a date with trailing text", {{"If-Modified-Since", DateAt(0) + " x"}}, 200},
      // If-None-Match decides alone when present.
      {"If-None-Match: another tag beats a matching If-Modified-Since",
       {{"If-None-Match", other}, {"If-Modified-Since", DateAt(0)}}, 200},
      {"If-None-Match: the tag beats an older If-Modified-Since",
       {{"If-None-Match", kTag}, {"If-Modified-Since", DateAt(-60)}}, 304},
      // If-Match: strong comparison, "*"; If-Unmodified-Since without it.
      {"If-Match: the tag", {{"If-Match", kTag}}, 200},
      {"If-Match: another tag", {{"If-Match", other}}, 412},
      {"If-Match: the weak tag", {{"If-Match", weak}}, 412},
      {"If-Match: *", {{"If-Match", "*"}}, 200},
      {"If-Match: a list naming the tag", {{"If-Match", other + ", " + kTag}}, 200},
      {"If-Unmodified-Since: a second before", {{"If-Unmodified-Since", DateAt(-1)}}, 412},
      {"If-Unmodified-Since: the date", {{"If-Unmodified-Since", DateAt(0)}}, 200},
      {"If-Unmodified-Since: later", {{"If-Unmodified-Since", DateAt(1)}}, 200},
      {"If-Unmodified-Since: not a date", {{"If-Unmodified-Since", "soon"}}, 200},
      {"If-Match: the tag overrides an older If-Unmodified-Since",
       {{"If-Match", kTag}, {"If-Unmodified-Since", DateAt(-1)}}, 200},
      {"If-Match fails before If-None-Match is read", {{"If-Match", other}, {"If-None-Match", kTag}}, 412},
      {"If-Unmodified-Since fails before If-Modified-Since is read",
       {{"If-Unmodified-Since", DateAt(-1)}, {"If-Modified-Since", DateAt(0)}}, 412},
      // If-Range: the strong tag or the exact date, else the whole body.
      {"Range alone", {firstBytes}, 206},
      {"If-Range: the tag", {firstBytes, {"If-Range", kTag}}, 206},
      {"If-Range: another tag", {firstBytes, {"If-Range", other}}, 200},
      {"If-Range: the weak tag", {firstBytes, {"If-Range", weak}}, 200},
      {"If-Range: the tag with trailing text", {firstBytes, {"If-Range", kTag + "x"}}, 200},
      {"If-Range: the date", {firstBytes, {"If-Range", DateAt(0)}}, 206},
      {"If-Range: a second before", {firstBytes, {"If-Range", DateAt(-1)}}, 200},
      {"If-Range: a second later", {firstBytes, {"If-Range", DateAt(1)}}, 200},
      {"If-Range: not a date", {firstBytes, {"If-Range", "today"}}, 200},
      {"If-Range without Range", {{"If-Range", kTag}}, 200},
      {"preconditions come before the range", {firstBytes, {"If-None-Match", kTag}}, 304},
      // HEAD answers as GET does; other methods never get a 304 or a range.
      {"HEAD: If-None-Match", {{"If-None-Match", kTag}}, 304, "HEAD"},
      {"HEAD: If-Modified-Since", {{"If-Modified-Since", DateAt(0)}}, 304, "HEAD"},
      {"HEAD: a range", {firstBytes}, 206, "HEAD"},
      {"HEAD: If-Match fails", {{"If-Match", other}}, 412, "HEAD"},
      {"POST: If-None-Match matches", {{"If-None-Match", kTag}}, 412, "POST"},
      {"POST: If-Modified-Since is not read", {{"If-Modified-Since", DateAt(0)}}, 200, "POST"},
      {"POST: Range is not read", {firstBytes}, 200, "POST"},
      // No validators (the assets): no date and no tag ever matches.
      {"no validators: If-Modified-Since", {{"If-Modified-Since", DateAt(0)}}, 200, "GET", false},
      {"no validators: If-Unmodified-Since", {{"If-Unmodified-Since", DateAt(-1)}}, 200, "GET", false},
      {"no validators: If-None-Match", {{"If-None-Match", kTag}}, 200, "GET", false},
      {"no validators: If-None-Match *", {{"If-None-Match", "*"}}, 304, "GET", false},
      {"no validators: If-Match", {{"If-Match", kTag}}, 412, "GET", false},
      {"no validators: If-Match *", {{"If-Match", "*"}}, 200, "GET", false},
      {"no validators: a range", {firstBytes}, 206, "GET", false},
      {"no validators: If-Range with a tag", {firstBytes, {"If-Range", kTag}}, 200, "GET", false},
      {"no validators: If-Range with a date", {firstBytes, {"If-Range", DateAt(0)}}, 200, "GET", false},
  };
  // Memory and file bodies run the same rows and must give the same answers.
  for (Kind kind : kKinds) {
    for (const ConditionCase& c : cases) {
      SCOPED_TRACE(c.name + " (" + KindName(kind) + ")");
      Reply r = Serve(kind, c.method, c.headers, c.validators);
      switch (c.status) {
        case 200: ExpectBody(r, kind, {}, c.validators); break;
        case 206: ExpectBody(r, kind, {{0, 10}}, c.validators); break;
        case 304:
          // Validators, the whole body's length (RFC 9110 8.6), no body and no type.
          EXPECT_EQ(r.status, 304u);
          EXPECT_EQ(r.HeaderValue("ETag"), c.validators ? kTag : "");
          EXPECT_EQ(r.HeaderValue("Last-Modified"), c.validators ? DateAt(0) : "");
          EXPECT_EQ(r.HeaderValue("Content-Length"), std::to_string(kBody.size()));
          EXPECT_FALSE(r.HasHeader("Content-Type"));
          EXPECT_FALSE(r.HasHeader("Content-Range"));
          EXPECT_TRUE(r.Body().empty());
          EXPECT_EQ(r.file, nullptr);
          break;
        // A 412 replaces the content with a short plain-text message, so neither validators nor
        // the file go out.
        case 412:
          EXPECT_EQ(r.status, 412u);
          EXPECT_EQ(r.Body(), "412 Precondition Failed\n");
          EXPECT_EQ(r.HeaderValue("Content-Type"), "text/plain; charset=utf-8");
          EXPECT_FALSE(r.HasHeader("ETag"));
          EXPECT_EQ(r.file, nullptr);
          break;
        // Catches a row whose status this switch has no branch for.
        default: FAIL() << "no such expectation";
      }
    }
  }
}

// The shared table of "Range" values, on a body with validators and on one without.
TEST_F(ContentServer, AnswersTheRangeTable) {
  using Answer = testing::RangeRow::Answer;
  const std::string size = std::to_string(kBody.size());
  for (Kind kind : kKinds) {
    for (bool validators : {true, false}) {
      // The table's rows are computed for a body of this length, each with its expected answer
      // and, for 206 replies, its parts.
      for (const testing::RangeRow& row : testing::RangeTable(kBody.size())) {
        SCOPED_TRACE(row.name + " (" + KindName(kind) + (validators ? "" : ", no validators") + ")");
        Reply r = Serve(kind, "GET", {{"Range", row.value}}, validators);
        switch (row.answer) {
          case Answer::Whole: ExpectBody(r, kind, {}, validators); break;
          case Answer::Parts: ExpectBody(r, kind, row.parts, validators); break;
          case Answer::Invalid:
          case Answer::NoOverlap: {
            const bool noOverlap = row.answer == Answer::NoOverlap;
            EXPECT_EQ(r.status, 416u);
            EXPECT_EQ(r.Body(), noOverlap ? "invalid range: failed to overlap\n" : "invalid range\n");
            EXPECT_EQ(r.HeaderValue("Content-Range"), noOverlap ? "bytes */" + size : "");
            // Accept-Ranges is sent even when the range is refused.
            EXPECT_EQ(r.HeaderValue("Accept-Ranges"), "bytes");
            EXPECT_EQ(r.HeaderValue("Content-Type"), "text/plain; charset=utf-8");
            EXPECT_FALSE(r.HasHeader("ETag"));
            EXPECT_EQ(r.file, nullptr);
            break;
          }
        }
      }
    }
  }
}

// The boundary is drawn anew for each reply, so two identical requests must produce different
// multipart Content-Type values.
TEST_F(ContentServer, EveryMultipartReplyDrawsItsOwnBoundary) {
  for (Kind kind : kKinds) {
    SCOPED_TRACE(KindName(kind));
    Reply first = Serve(kind, "GET", {{"Range", "bytes=0-3,10-11"}});
    Reply second = Serve(kind, "GET", {{"Range", "bytes=0-3,10-11"}});
    ASSERT_EQ(first.status, 206u);
    EXPECT_NE(first.HeaderValue("Content-Type"), second.HeaderValue("Content-Type"));
  }
}

// An empty body: the whole of it is nothing, and no range overlaps it.
TEST(ContentServerEmpty, SendsNothingAndRefusesRanges) {
  Request req;
  req.method = "GET";
  // An empty view with no validators is still a 200, with a length of 0.
  Reply whole = ServeContent(req, {std::string_view(), "application/octet-stream", {}});
  EXPECT_EQ(whole.status, 200u);
  EXPECT_EQ(whole.HeaderValue("Content-Length"), "0");
  EXPECT_TRUE(whole.Body().empty());
  req.headers = {{"Range", "bytes=0-"}};
  // A file of length 0 refuses bytes=0-, since start 0 is not below the length 0, and the default
  // File is never read for it.
  Reply range = ServeContent(req, {FileBytes{platform::File(), 0}, "application/octet-stream", {}});
  EXPECT_EQ(range.status, 416u);
  EXPECT_EQ(range.HeaderValue("Content-Range"), "bytes */0");
}

}  // namespace
}  // namespace sendarbor::http
