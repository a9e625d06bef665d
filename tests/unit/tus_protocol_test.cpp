// The texts of resumable uploads: base64, the Upload-Metadata header, byte
// counts, the body's media type, checksums, and the state file's record.
#include "controllers/tus_protocol.hpp"
#include "text/base64.hpp"
#include "text/upload_metadata.hpp"
#include "utility/digest.hpp"
#include "utility/resumable_state.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace sendarbor {
namespace {

// Each case either decodes to the given bytes or, where bytes is nullopt, is refused. Padding must
// be exact, only the + and / alphabet is taken, and no whitespace or line end is tolerated.
TEST(Base64, DecodesOnlyCanonicalText) {
  const struct {
    const char* name;
    std::string text;
    std::optional<std::string> bytes;
  } cases[] = {
      {"empty", "", std::string()},
      {"one byte", "YQ==", std::string("a")},
      {"two bytes", "YWI=", std::string("ab")},
      {"three bytes", "YWJj", std::string("abc")},
      {"binary", "AP8A", std::string("\0\xff\0", 3)},
      {"both ends of the alphabet", "+/+/", std::string("\xfb\xff\xbf", 3)},
      {"length not a multiple of four", "YWJ", std::nullopt},
      {"missing padding", "YQ", std::nullopt},
      {"padding in the middle", "YQ==YWJj", std::nullopt},
      {"three padding characters", "Y===", std::nullopt},
      {"padding then a letter", "YQ=j", std::nullopt},
      {"unused bits set", "YR==", std::nullopt},
      {"url alphabet", "-_-_", std::nullopt},
      {"whitespace", "YW Jj", std::nullopt},
      {"trailing line feed", "YWJj\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text::Base64Decode(c.text), c.bytes);
    // The reverse check makes accepted text canonical: the encoder must give back exactly the text
    // that was decoded.
    if (c.bytes) EXPECT_EQ(text::Base64Encode(*c.bytes), c.text);
  }
}

TEST(Base64, EveryByteValueSurvivesTheRoundTrip) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  // Dropping 0 to 4 trailing bytes gives lengths 256 down to 252, whose remainders mod 3 are 1, 0,
  // 2, 1, 0, so every padding shape is covered.
  for (std::size_t n = 0; n <= 4; ++n) {
    const std::string bytes = all.substr(0, all.size() - n);
    EXPECT_EQ(text::Base64Decode(text::Base64Encode(bytes)), bytes) << n;
  }
}

// A header is comma-separated pairs: a key, then an optional base64 value after exactly one space.
// Blanks around pairs are trimmed, but an empty pair, a trailing comma, a repeated key or a
// control character refuses the whole header.
TEST(UploadMetadata, ParsesPairsAndRefusesMalformedHeaders) {
  using Pairs = text::UploadMetadata;
  const struct {
    const char* name;
    std::string header;
    std::optional<Pairs> pairs;
  } cases[] = {
      {"empty", "", Pairs{}},
      {"only spaces", "  ", Pairs{}},
      {"one pair", "filename YS50eHQ=", Pairs{{"filename", "a.txt"}}},
      {"pairs in order", "filename YS50eHQ=,folder ZG9jcw==", Pairs{{"filename", "a.txt"}, {"folder", "docs"}}},
      {"spaces around pairs", " filename YQ== ,\tfolder Yg== ", Pairs{{"filename", "a"}, {"folder", "b"}}},
      {"key without value", "is_confidential", Pairs{{"is_confidential", ""}}},
      {"key with empty value", "empty ,x YQ==", Pairs{{"empty", ""}, {"x", "a"}}},
      {"utf-8 value", "filename w5xiZXJzaWNodC5wZGY=", Pairs{{"filename", "\xc3\x9c" "bersicht.pdf"}}},
      {"empty pair", "filename YQ==,,folder Yg==", std::nullopt},
      {"trailing comma", "filename YQ==,", std::nullopt},
      {"value not base64", "filename a.txt", std::nullopt},
      {"key twice", "filename YQ==,filename Yg==", std::nullopt},
      {"two spaces", "filename  YQ==", std::nullopt},
      {"control character in key", "file\x01name YQ==", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = text::ParseUploadMetadata(c.header);
    // Asserting first ends the case on a mismatch, so the next line never dereferences an empty
    // result.
    ASSERT_EQ(parsed.has_value(), c.pairs.has_value());
    if (c.pairs) EXPECT_EQ(*parsed, *c.pairs);
  }
  auto parsed = text::ParseUploadMetadata("filename YQ==");
  ASSERT_TRUE(parsed);
  // A missing key reads as the empty string, the same as a key given without a value.
  EXPECT_EQ(text::MetadataValue(*parsed, "filename"), "a");
  EXPECT_EQ(text::MetadataValue(*parsed, "folder"), "");
}

// Only plain decimal digits pass, leading zeros included. The ceiling is 9223372036854775807, the
// largest signed 64-bit value, so the next number is refused although it fits the unsigned result.
TEST(TusHeaders, ByteCountsAreDigitsOnly) {
  const struct {
    std::string value;
    std::optional<std::uint64_t> count;
  } cases[] = {
      {"0", 0},
      {"1024", 1024},
      {"007", 7},
      {"9223372036854775807", 9223372036854775807ULL},
      {"9223372036854775808", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(controllers::ParseByteCount(c.value), c.count);
  }
}

// The type matches in any letter case, with surrounding spaces and any parameters after a
// semicolon ignored. A longer or different type does not match.
TEST(TusHeaders, BodyTypeIgnoresCaseAndParameters) {
  const struct {
    std::string value;
    bool body;
  } cases[] = {
      {"application/offset+octet-stream", true},
      {"Application/Offset+Octet-Stream", true},
      {"application/offset+octet-stream; charset=binary", true},
      {" application/offset+octet-stream ", true},
      {"application/octet-stream", false},
      {"application/offset+octet-streams", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(controllers::IsTusBodyType(c.value), c.body);
  }
}

TEST(Digest, KnownAlgorithmsGiveTheirDigests) {
  // The sha1 of "abc" (FIPS 180 example), streamed in two pieces.
  auto sha1 = utility::Digest::Start("sha1");
  ASSERT_TRUE(sha1);
  // Size is the digest length in bytes. Two Update calls must give the same digest as hashing
  // "abc" in one piece.
  EXPECT_EQ(sha1->Size(), 20u);
  sha1->Update("a");
  sha1->Update("bc");
  EXPECT_EQ(text::Base64Encode(sha1->Finish()), "qZk+NkcGgWq6PiVxeFDCbJzQ2J0=");
  EXPECT_NE(std::string(utility::DigestAlgorithms()).find("sha1"), std::string::npos);
  // Algorithm names match only exactly and in lowercase; any other spelling gives no digest.
  for (const char* unknown : {"", "SHA1", "sha-1", "md4", "crc32"}) {
    SCOPED_TRACE(unknown);
    EXPECT_FALSE(utility::Digest::Start(unknown));
  }
}

TEST(ResumableState, RecordSurvivesItsText) {
  utility::ResumableState s;
  // A length above four billion checks that full 64-bit counts are kept. The names with spaces and
  // a slash must come back unchanged.
  s.length = 10'000'000'000ULL;
  s.offset = 123;
  s.expires = 1'800'000'000;
  s.folder = "My Docs/sub";
  s.storedName = "a b.txt_0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9";
  s.batch = "drop-1";
  s.batchSize = 20;
  s.metadata = "filename YSBiLnR4dA==,batch ZHJvcC0x";
  auto parsed = utility::ParseResumableState(utility::FormatResumableState(s));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->length, s.length);
  EXPECT_EQ(parsed->offset, s.offset);
  EXPECT_EQ(parsed->expires, s.expires);
  EXPECT_EQ(parsed->folder, s.folder);
  EXPECT_EQ(parsed->storedName, s.storedName);
  EXPECT_EQ(parsed->batch, s.batch);
  EXPECT_EQ(parsed->batchSize, s.batchSize);
  EXPECT_EQ(parsed->metadata, s.metadata);
  EXPECT_FALSE(parsed->Complete());
}

TEST(ResumableState, RefusesBrokenRecords) {
  // A record is this header line with format number 1, then lines of a key, a space and a value.
  const std::string head = "sendarbor resumable upload 1\n";
  const std::string whole = "length 10\noffset 5\nexpires 99\nfolder \nname a.txt\n";
  // Unknown keys are skipped. A missing or empty name, a key without a value, an offset past the
  // length, a non-numeric or negative number, or another format number refuses the whole record.
  const struct {
    const char* name;
    std::string text;
    bool ok;
  } cases[] = {
      {"whole", head + whole, true},
      {"unknown key skipped", head + whole + "colour blue\n", true},
      {"another format", "sendarbor resumable upload 2\n" + whole, false},
      {"empty", "", false},
      {"cut before the name", head + "length 10\noffset 5\nexpires 99\n", false},
      {"empty name", head + "length 10\noffset 5\nexpires 99\nname \n", false},
      {"offset beyond the length", head + "length 10\noffset 11\nexpires 99\nname a\n", false},
      {"number that does not parse", head + "length ten\noffset 0\nexpires 99\nname a\n", false},
      {"negative offset", head + "length 10\noffset -1\nexpires 99\nname a\n", false},
      {"line without a value", head + whole + "batch\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(static_cast<bool>(utility::ParseResumableState(c.text)), c.ok);
  }
}

}  // namespace
}  // namespace sendarbor
