/*
 * Drives MultipartReader through a pull loop of Next() events. The body is fed in slices of fixed
 * or random size, and each part's headers, file name and data are collected into an Outcome, so
 * every slicing can be compared with a single whole-body read. The reader is fed only after it
 * reports NeedMore and is told of the end through FeedEnd once the body runs out; Done and Failed
 * end the loop. Case tables cover well-formed bodies, header reporting, broken bodies with their
 * failure texts, the exact header-block limit and calls made out of turn. QuotedPrintableDecoder
 * is checked on its own across one- and two-byte splits.
 */
#include "http/multipart.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace sendarbor::http {
namespace {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// What one part yields: headers in the order the reader reports them, the file name it derives,
// and the data joined from every PartData event. Defaulted equality lets whole outcomes be
// compared across slicings.
struct PartResult {
  HeaderList headers;
  std::string fileName;
  std::string body;
  bool operator==(const PartResult&) const = default;
};

// The result of one read: done is set only on Done and failure only on Failed, so a read that
// neither finishes nor fails has both left empty.
struct Outcome {
  std::vector<PartResult> parts;
  bool done = false;
  std::string failure;
  bool operator==(const Outcome&) const = default;
};

// Lets gtest print an Outcome when EXPECT_EQ fails; headers are not printed, so two outcomes that
// differ only in headers print alike.
void PrintTo(const Outcome& o, std::ostream* os) {
  *os << (o.done ? "done" : "not done") << ", failure \"" << o.failure << "\", parts:";
  for (const PartResult& p : o.parts) *os << " [" << p.fileName << ": " << ::testing::PrintToString(p.body) << "]";
}

// Gives the size of the next slice to feed.
using Slicer = std::function<std::size_t()>;

// Every slice has n bytes, except the last, which Read cuts to what remains.
Slicer Fixed(std::size_t n) {
  return [n] { return n; };
}

// The engine sits in a shared_ptr so copies of the Slicer draw from one sequence, and the fixed
// seed makes every run the same. Sizes fall in 1..max and are never 0, so each feed moves the body
// forward.
Slicer Random(unsigned seed, std::size_t max) {
  auto engine = std::make_shared<std::mt19937>(seed);
  return [engine, max] { return std::uniform_int_distribution<std::size_t>(1, max)(*engine); };
}

// Reads body in slices and collects what the reader reports. Each slice is
// overwritten once the reader asks for more, so a view kept too long shows.
Outcome Read(std::string_view body, const std::string& boundary, const Slicer& nextSize) {
  MultipartReader reader(boundary);
  Outcome out;
  std::string slice;
  std::size_t fed = 0;
  bool inPart = false;
  // The step cap allows about 100 events per body byte plus a margin. Reaching it means the reader
  // kept returning events without consuming input or ending.
  for (std::size_t step = 0; step < 100 * body.size() + 1000; ++step) {
    switch (reader.Next()) {
      case MultipartEvent::NeedMore: {
        std::fill(slice.begin(), slice.end(), '#');
        // Once every byte has been fed, the next NeedMore is answered with FeedEnd instead of
        // Feed; the reader must then give Done or Failed, or the step cap catches it.
        if (fed == body.size()) {
          reader.FeedEnd();
          break;
        }
        // Clamped to what remains; with Fixed(body.size() + 1) a 30-byte body is fed as one
        // 30-byte slice.
        const std::size_t n = std::min(nextSize(), body.size() - fed);
        slice.assign(body.substr(fed, n));
        fed += n;
        reader.Feed(slice);
        break;
      }
      case MultipartEvent::PartBegin: {
        EXPECT_FALSE(inPart);
        inPart = true;
        PartResult part;
        // Headers and file name are copied into owned strings at PartBegin, so later events cannot
        // change what was recorded.
        for (const Header& h : reader.PartHeaders()) part.headers.emplace_back(h.name, h.value);
        part.fileName = reader.PartFileName();
        out.parts.push_back(std::move(part));
        break;
      }
      case MultipartEvent::PartData:
        EXPECT_TRUE(inPart);
        // A PartData event is expected to carry at least one byte.
        EXPECT_FALSE(reader.Data().empty());
        // The guard keeps a PartData without an earlier PartBegin from indexing an empty vector;
        // the EXPECT above already records the mismatch.
        if (!out.parts.empty()) out.parts.back().body += reader.Data();
        break;
      case MultipartEvent::PartEnd:
        EXPECT_TRUE(inPart);
        inPart = false;
        break;
      case MultipartEvent::Done:
        EXPECT_FALSE(inPart);
        out.done = true;
        return out;
      case MultipartEvent::Failed:
        // The failure text is taken at once, before the reader is used again.
        out.failure = reader.Failure().Text();
        return out;
    }
  }
  ADD_FAILURE() << "the reader stopped making progress";
  return out;
}

// The slicings every body is read with; each must give the unsliced outcome.
std::vector<std::pair<std::string, Slicer>> Slicings() {
  // Sizes 1, 2, 3 and 7 split delimiters and CRLF pairs at every offset, while 4096 and the random
  // ranges mix short and long slices. Fixed seeds make any failure repeat.
  return {{"1 byte", Fixed(1)},
          {"2 bytes", Fixed(2)},
          {"3 bytes", Fixed(3)},
          {"7 bytes", Fixed(7)},
          {"4096 bytes", Fixed(4096)},
          {"random up to 16", Random(20240601, 16)},
          {"random up to 300", Random(7, 300)},
          {"random up to 5000", Random(99, 5000)}};
}

// The reference read uses slices one byte larger than the body, so Read feeds it whole. Every
// other slicing must match it in parts, headers, done and failure.
Outcome ReadEverySlicing(std::string_view body, const std::string& boundary) {
  const Outcome whole = Read(body, boundary, Fixed(body.size() + 1));
  for (const auto& [name, slicer] : Slicings()) {
    SCOPED_TRACE("slices of " + name);
    EXPECT_EQ(Read(body, boundary, slicer), whole);
  }
  return whole;
}

// Builds a part as the disposition line, any extra header lines (each ending in CRLF), the blank
// line, then content with no trailing CRLF, which the following delimiter supplies. For example,
// Part("x", "hi") gives Content-Disposition: x CRLF CRLF hi.
std::string Part(std::string_view disposition, std::string_view content, std::string_view extraHeaders = "") {
  return "Content-Disposition: " + std::string(disposition) + "\r\n" + std::string(extraHeaders) + "\r\n" +
         std::string(content);
}

// Always uses the field name files and puts the name unescaped inside the quoted filename
// parameter.
std::string FilePart(std::string_view fileName, std::string_view content, std::string_view extraHeaders = "") {
  return Part("form-data; name=\"files\"; filename=\"" + std::string(fileName) + "\"", content, extraHeaders);
}

// Content with many look-alikes of "\r\n--AaB03x" but never the boundary itself.
std::string NearMissContent(unsigned seed, std::size_t size) {
  // The alphabet has no x, so the full delimiter can never form, yet CR, LF, dashes and every
  // shorter prefix of the boundary turn up often.
  static constexpr std::string_view kAlphabet = "\r\n-AaB03 \t";
  std::mt19937 engine(seed);
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  std::string out;
  for (std::size_t i = 0; i < size; ++i) out += kAlphabet[pick(engine)];
  return out;
}

struct Expected {
  std::string fileName;
  std::string body;
};

// The expected names show that path components are dropped (photos/2024/b.jpg gives b.jpg), that
// filename* is preferred over filename, and that the name is empty when the disposition has none
// or cannot be parsed. Content must come back byte for byte, decoded only where the part declares
// quoted-printable.
TEST(MultipartReader, ReadsPartsWhateverTheSlicing) {
  const std::string b = "AaB03x";
  const std::string nearMiss = NearMissContent(1, 20000);
  const struct {
    const char* name;
    std::string body;
    std::vector<Expected> parts;
  } cases[] = {
      {"two files",
       "--AaB03x\r\n" + FilePart("photos/2024/b.jpg", "JPEG\r\n\r\nmore", "Content-Type: image/jpeg\r\n") +
           "\r\n--AaB03x\r\n" + FilePart("notes.txt", "hello") + "\r\n--AaB03x--\r\n",
       {{"b.jpg", "JPEG\r\n\r\nmore"}, {"notes.txt", "hello"}}},
      {"preamble and epilogue",
       "This is the preamble, not a line start: --AaB03x\r\n--AaB03x\r\n" + FilePart("a.txt", "A") +
           "\r\n--AaB03x--\r\nepilogue\r\n--AaB03x\r\nnot a part",
       {{"a.txt", "A"}}},
      {"preamble lines that only look like boundaries",
       "--AaB03xyz\r\n--AaB03x-\r\n--AaB03x junk\r\n--AaB03x\r\n" + FilePart("a.txt", "A") + "\r\n--AaB03x--",
       {{"a.txt", "A"}}},
      {"bare LF line ends",
       "--AaB03x\nContent-Disposition: form-data; name=\"files\"; filename=\"a.txt\"\n\nline1\nline2\n--AaB03x\n"
       "Content-Disposition: form-data; name=\"files\"; filename=\"b.txt\"\n\nB\n--AaB03x--\n",
       {{"a.txt", "line1\nline2"}, {"b.txt", "B"}}},
      {"transport padding after boundaries",
       "--AaB03x \t\r\n" + FilePart("a.txt", "A") + "\r\n--AaB03x  \r\n" + FilePart("b.txt", "B") + "\r\n--AaB03x--",
       {{"a.txt", "A"}, {"b.txt", "B"}}},
      {"boundary look-alikes inside content",
       "--AaB03x\r\n" +
           FilePart("a.txt", "x\r\n--AaB03\r\n--AaB03xyz\r\n--AaB03x-q\n--AaB03x\r\n-AaB03x\r\n--AaB03x-") +
           "\r\n--AaB03x--\r\n",
       {{"a.txt", "x\r\n--AaB03\r\n--AaB03xyz\r\n--AaB03x-q\n--AaB03x\r\n-AaB03x\r\n--AaB03x-"}}},
      {"content ending in line breaks and dashes",
       "--AaB03x\r\n" + FilePart("a.txt", "\r\n\r\n--") + "\r\n--AaB03x--",
       {{"a.txt", "\r\n\r\n--"}}},
      {"empty content and a part without headers",
       "--AaB03x\r\n" + FilePart("empty.txt", "") + "\r\n--AaB03x\r\n\r\nfield\r\n--AaB03x--",
       {{"empty.txt", ""}, {"", "field"}}},
      {"a form field without file name",
       "--AaB03x\r\n" + Part("form-data; name=\"note\"", "hi") + "\r\n--AaB03x--",
       {{"", "hi"}}},
      {"empty form", "--AaB03x--\r\n", {}},
      {"closing boundary without line end",
       "--AaB03x\r\n" + FilePart("a.txt", "A") + "\r\n--AaB03x--",
       {{"a.txt", "A"}}},
      {"extended file name wins",
       "--AaB03x\r\n" +
           Part("form-data; name=\"files\"; filename=\"plain.txt\"; filename*=UTF-8''%C3%A9t%C3%A9%2Fa%C3%A9.txt",
                "E") +
           "\r\n--AaB03x--",
       {{"a\xC3\xA9.txt", "E"}}},
      {"backslash path in file name",
       "--AaB03x\r\n" + FilePart(R"(dir\sub\c.txt)", "C") + "\r\n--AaB03x--",
       {{"c.txt", "C"}}},
      {"unparsable disposition gives no file name",
       "--AaB03x\r\n" + Part("form-data; filename=\"a.txt\"; filename=\"b.txt\"", "X") + "\r\n--AaB03x--",
       {{"", "X"}}},
      {"quoted-printable content decoded",
       "--AaB03x\r\n" +
           FilePart("q.txt",
                    "caf=C3=A9 =\r\nsoft=3d\r\nhard=\nline=", "Content-Transfer-Encoding: Quoted-Printable\r\n") +
           "\r\n--AaB03x\r\n" + FilePart("raw.txt", "caf=C3=A9") + "\r\n--AaB03x--",
       {{"q.txt", "caf\xC3\xA9 soft=\r\nhardline"}, {"raw.txt", "caf=C3=A9"}}},
      {"long content full of near misses",
       "--AaB03x\r\n" + FilePart("near.bin", nearMiss) + "\r\n--AaB03x\r\n" + FilePart("near2.bin", nearMiss) +
           "\r\n--AaB03x--",
       {{"near.bin", nearMiss}, {"near2.bin", nearMiss}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // ReadEverySlicing has already checked that every slicing agrees, so only the whole outcome is
    // compared with the table.
    const Outcome outcome = ReadEverySlicing(c.body, b);
    // ASSERT returns from the whole test, so the cases after a failing one are not run.
    ASSERT_EQ(outcome.failure, "");
    EXPECT_TRUE(outcome.done);
    ASSERT_EQ(outcome.parts.size(), c.parts.size());
    for (std::size_t i = 0; i < c.parts.size(); ++i) {
      EXPECT_EQ(outcome.parts[i].fileName, c.parts[i].fileName) << "part " << i;
      EXPECT_EQ(outcome.parts[i].body, c.parts[i].body) << "part " << i;
    }
  }
}

// Header names keep their case, and values lose surrounding spaces. A tab-folded continuation
// joins the previous value with a single space, and an empty value is kept as an empty string.
TEST(MultipartReader, ReportsPartHeaders) {
  const std::string body =
      "--AaB03x\r\n"
      "content-disposition:form-data; name=\"files\";\r\n"
      "\tfilename=\"folded.txt\"\r\n"
      "X-Empty:\r\n"
      "Content-Type:  text/plain  \r\n"
      "\r\n"
      "F\r\n--AaB03x--";
  const Outcome outcome = ReadEverySlicing(body, "AaB03x");
  ASSERT_EQ(outcome.parts.size(), 1u);
  EXPECT_EQ(outcome.parts[0].headers,
            (HeaderList{{"content-disposition", "form-data; name=\"files\"; filename=\"folded.txt\""},
                        {"X-Empty", ""},
                        {"Content-Type", "text/plain"}}));
  EXPECT_EQ(outcome.parts[0].fileName, "folded.txt");

  // A second reader checks PartHeader: the lookup ignores the case of the name and gives an empty
  // string for a header the part lacks. Feeding the whole body once before the first Next is
  // allowed.
  MultipartReader reader("AaB03x");
  reader.Feed(body);
  ASSERT_EQ(reader.Next(), MultipartEvent::PartBegin);
  EXPECT_EQ(reader.PartHeader("CONTENT-TYPE"), "text/plain");
  EXPECT_EQ(reader.PartHeader("Content-Transfer-Encoding"), "");
}

// Each broken body must fail with exactly the listed text under every slicing and a whole read,
// and must never report Done.
TEST(MultipartReader, FailsOnBrokenBodies) {
  const std::string b = "AaB03x";
  const std::string eof = "multipart: unexpected EOF";
  // This single header line is longer than kMaxHeaderBlock on its own, so the block is too large
  // however it is counted.
  const std::string bigHeader = "X-Big: " + std::string(MultipartReader::kMaxHeaderBlock, 'h') + "\r\n";
  const struct {
    const char* name;
    std::string body;
    std::string failure;
  } cases[] = {
      {"empty body", "", eof},
      {"no boundary at all", "just some text\r\n", eof},
      {"ends inside the content", "--AaB03x\r\n" + FilePart("a.txt", "partial"), eof},
      {"ends inside a delimiter", "--AaB03x\r\n" + FilePart("a.txt", "A") + "\r\n--AaB0", eof},
      {"ends right after a delimiter", "--AaB03x\r\n" + FilePart("a.txt", "A") + "\r\n--AaB03x", eof},
      {"ends after a single closing dash", "--AaB03x\r\n" + FilePart("a.txt", "A") + "\r\n--AaB03x-", eof},
      {"ends inside the headers", "--AaB03x\r\nContent-Disposition: form-data; name=\"files\"", eof},
      {"ends after the boundary line", "--AaB03x\r\n", eof},
      {"header block too large", "--AaB03x\r\n" + bigHeader + "\r\nA\r\n--AaB03x--",
       "multipart: part header block too large"},
      {"header block without end", "--AaB03x\r\n" + std::string(100000, 'h'), "multipart: part header block too large"},
      {"header line without colon", "--AaB03x\r\nnot a header\r\n\r\nA\r\n--AaB03x--",
       "multipart: malformed part header"},
      {"header name with a space", "--AaB03x\r\nBad Name: v\r\n\r\nA\r\n--AaB03x--",
       "multipart: malformed part header"},
      {"folded line first", "--AaB03x\r\n folded: v\r\n\r\nA\r\n--AaB03x--", "multipart: malformed part header"},
      {"junk after a boundary", "--AaB03x\r\n" + FilePart("a.txt", "A") + "\r\n--AaB03x junk\r\n",
       "multipart: malformed boundary line"},
      {"padding before the closing dashes", "--AaB03x\r\n" + FilePart("a.txt", "A") + "\r\n--AaB03x --",
       "multipart: malformed boundary line"},
      {"invalid quoted-printable escape",
       "--AaB03x\r\n" + FilePart("q.txt", "ok=ZZ", "Content-Transfer-Encoding: quoted-printable\r\n") +
           "\r\n--AaB03x--",
       "multipart: invalid quoted-printable escape"},
      {"quoted-printable escape cut by the boundary",
       "--AaB03x\r\n" + FilePart("q.txt", "ok=4", "Content-Transfer-Encoding: QUOTED-PRINTABLE\r\n") + "\r\n--AaB03x--",
       "multipart: invalid quoted-printable escape"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Content before the fault may or may not have been handed out, so only
    // the failure is compared.
    auto slicings = Slicings();
    // The whole read is added by hand because ReadEverySlicing, which would compare parts, is not
    // used here.
    slicings.emplace_back("whole", Fixed(c.body.size() + 1));
    for (const auto& [name, slicer] : slicings) {
      SCOPED_TRACE("slices of " + name);
      const Outcome outcome = Read(c.body, b, slicer);
      EXPECT_FALSE(outcome.done);
      EXPECT_EQ(outcome.failure, c.failure);
    }
  }
}

TEST(MultipartReader, AcceptsAHeaderBlockOfExactlyTheLimit) {
  const std::string head = "X-Fill: ";
  // The block is sized so that 8 bytes of head, the fill and the 4 bytes of two CRLFs add up to
  // exactly kMaxHeaderBlock. This shows the limit is inclusive.
  const std::string fill(MultipartReader::kMaxHeaderBlock - head.size() - 4, 'f');  // 4: two CRLF
  const std::string body = "--AaB03x\r\n" + head + fill + "\r\n\r\nA\r\n--AaB03x--";
  const Outcome outcome = ReadEverySlicing(body, "AaB03x");
  ASSERT_EQ(outcome.failure, "");
  ASSERT_EQ(outcome.parts.size(), 1u);
  EXPECT_EQ(outcome.parts[0].headers, (HeaderList{{"X-Fill", fill}}));
}

// These are calls outside the feed-on-NeedMore rhythm. A second Feed before Next makes the reader
// fail, and it stays failed. Bytes after the closing boundary are ignored and Done repeats. Next
// before any Feed keeps asking for more until FeedEnd turns that into an EOF failure.
TEST(MultipartReader, HandlesCallsOutOfTurn) {
  {
    SCOPED_TRACE("feeding twice without reading");
    MultipartReader reader("b");
    reader.Feed("--b\r\n");
    reader.Feed("\r\n");
    EXPECT_EQ(reader.Next(), MultipartEvent::Failed);
    EXPECT_EQ(reader.Next(), MultipartEvent::Failed);
  }
  {
    SCOPED_TRACE("bytes after the closing boundary");
    MultipartReader reader("b");
    reader.Feed("--b--");
    EXPECT_EQ(reader.Next(), MultipartEvent::Done);
    reader.Feed("more");
    reader.FeedEnd();
    EXPECT_EQ(reader.Next(), MultipartEvent::Done);
  }
  {
    SCOPED_TRACE("nothing fed yet");
    MultipartReader reader("b");
    EXPECT_EQ(reader.Next(), MultipartEvent::NeedMore);
    EXPECT_EQ(reader.Next(), MultipartEvent::NeedMore);
    reader.FeedEnd();
    EXPECT_EQ(reader.Next(), MultipartEvent::Failed);
    EXPECT_EQ(reader.Failure().Text(), "multipart: unexpected EOF");
  }
}

// Each text is decoded in one piece, then in 1- and 2-byte pieces, so escapes and soft breaks are
// split at every point. A lone trailing equals sign is accepted and dropped, while ab=4 and ab=\r
// pass Decode piece by piece but are rejected by Finish.
TEST(QuotedPrintableDecoder, DecodesAcrossAnySplit) {
  const struct {
    const char* name;
    std::string encoded;
    bool ok;
    std::string decoded;  // when ok
  } cases[] = {
      {"plain text", "plain text\r\n", true, "plain text\r\n"},
      {"upper-case escape", "a=3Db", true, "a=b"},
      {"lower-case escapes", "=c3=a9", true, "\xC3\xA9"},
      {"soft break CRLF", "ab=\r\ncd", true, "abcd"},
      {"soft break LF", "ab=\ncd", true, "abcd"},
      {"trailing equals sign", "ab=", true, "ab"},
      {"bytes kept as they are", "\xC3\xA9\t~", true, "\xC3\xA9\t~"},
      {"not hex", "=ZZ", false, ""},
      {"second digit not hex", "=4G", false, ""},
      {"CR not followed by LF", "=\rX", false, ""},
      {"space after equals sign", "= \r\n", false, ""},
      {"cut escape at the end", "ab=4", false, ""},
      {"cut soft break at the end", "ab=\r", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::size_t slice : {c.encoded.size() + 1, std::size_t{1}, std::size_t{2}}) {
      QuotedPrintableDecoder decoder;
      std::string out;
      bool ok = true;
      // Stops at the first rejected piece; out then holds only part of the text and is not
      // compared.
      for (std::size_t i = 0; ok && i < c.encoded.size(); i += slice) {
        ok = decoder.Decode(std::string_view(c.encoded).substr(i, slice), out);
      }
      // Finish runs only when every piece was accepted.
      ok = ok && decoder.Finish();
      EXPECT_EQ(ok, c.ok) << "slice " << slice;
      if (c.ok) {
        EXPECT_EQ(out, c.decoded) << "slice " << slice;
      }
    }
  }
}

}  // namespace
}  // namespace sendarbor::http
