/*
 * Tests the name helpers: the sanitizers that keep an allowed alphabet for file and folder names,
 * the Clean checks that say whether sanitizing would change a string, cutting by code points,
 * version-4 UUID text, stored names built from a cleaned and shortened base plus "_" and a UUID,
 * and getting the base back from a stored name. Each test runs a table of cases, and SCOPED_TRACE
 * names the row that fails. The stored-name tests use IsUuidV4Text and BaseOf to split each result
 * into its base and its UUID tail.
 */
#include "utility/names.hpp"
#include "utility/sanitize.hpp"
#include "utility/uuid.hpp"

#include <gtest/gtest.h>

#include <string>

namespace sendarbor::utility {
namespace {

// Joins piece times times; zero or a negative count gives an empty string.
std::string Repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// A fixed lower-case version-4 UUID for building stored names: its index 14 is '4' and its index
// 19 is 'a', so IsUuidV4Text accepts it.
const std::string kUuid = "0f8fad5b-d9cb-469f-a165-70867728950e";

// ---- Sanitizers -------------------------------------------------------------

struct SanitizeCase {
  const char* name;
  std::string input;
  std::string fileName;       // SanitizeFileName
  std::string directoryName;  // SanitizeDirectoryName
};

// The rows show the two alphabets: file names keep ".", "-" and "_", while folder names drop "."
// but keep "/" and "\" as well as "-" and "_"; letters and numbers of any script stay, and
// combining marks go.
TEST(Sanitize, KeepsOnlyItsAlphabet) {
  const SanitizeCase cases[] = {
      {"spaces and brackets", "my file (1).txt", "myfile1.txt", "myfile1txt"},
      {"en dash", "Übersicht–2024.pdf", "Übersicht2024.pdf", "Übersicht2024pdf"},
      {"chinese with extension", "季度报告.docx", "季度报告.docx", "季度报告docx"},
      {"combining accent goes", "Cafe\u0301.txt", "Cafe.txt", "Cafetxt"},
      {"precomposed letter stays", "Caf\u00e9.txt", "Caf\u00e9.txt", "Caf\u00e9txt"},
      {"emoji only", "😀🎉👍", "", ""},
      {"letter and number categories", "ǅʰⅫ²٣", "ǅʰⅫ²٣", "ǅʰⅫ²٣"},
      {"kept marks", "a-b_c.d", "a-b_c.d", "a-b_cd"},
      {"separators", "a/b\\c", "abc", "a/b\\c"},
      {"punctuation and symbols", "a$+=~'\"<>|?*:;,!@#%&b", "ab", "ab"},
      {"white space and format characters", "a\tb\u00a0c\u200bd\ne", "abcde", "abcde"},
      {"NUL byte is a control character", std::string("a\0b", 3), "ab", "ab"},
      {"private use", "a\ue000b", "ab", "ab"},
      {"unassigned code point", "a\U000E0080b", "ab", "ab"},
      {"empty", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SanitizeFileName(c.input), c.fileName);
    EXPECT_EQ(SanitizeDirectoryName(c.input), c.directoryName);
    // Each sanitized output must pass its own Clean check, so sanitizing leaves nothing more to
    // remove.
    EXPECT_TRUE(IsFileNameClean(c.fileName));
    EXPECT_TRUE(IsDirectoryNameClean(c.directoryName));
  }
}

// An invalid sequence is dropped byte by byte and never decoded, so the overlong solidus cannot
// turn into "/" in a folder name; with the dots gone as well, "etc" is all that is left.
TEST(Sanitize, DropsEveryByteOfInvalidUtf8) {
  const SanitizeCase cases[] = {
      {"overlong solidus", "..\xC0\xAF..\xC0\xAF" "etc", "....etc", "etc"},
      {"overlong three-byte solidus", "a\xE0\x80\xAF" "b", "ab", "ab"},
      {"lone continuation bytes", "a\x80\xBF" "b", "ab", "ab"},
      {"truncated sequence at the end", "a\xE2\x82", "a", "a"},
      {"truncated sequence before a letter", "a\xE2\x82" "b", "ab", "ab"},
      {"surrogate", "a\xED\xA0\x80" "b", "ab", "ab"},
      {"above U+10FFFF", "a\xF4\x90\x80\x80" "b", "ab", "ab"},
      {"invalid lead bytes", "\xFF\xFE" "ab\xC1\x81", "ab", "ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SanitizeFileName(c.input), c.fileName);
    EXPECT_EQ(SanitizeDirectoryName(c.input), c.directoryName);
    // These checks run on the raw input: a single invalid byte makes it unclean for both kinds of
    // name.
    EXPECT_FALSE(IsFileNameClean(c.input));
    EXPECT_FALSE(IsDirectoryNameClean(c.input));
  }
}

TEST(Sanitize, LongNamesKeepEveryAllowedCharacter) {
  // 800 repeats of the 5-byte "ab c/" make 4,000 bytes, and nothing allowed is cut: the file name
  // keeps 2,400 letters and the folder name keeps each "/" too.
  std::string name = Repeat("ab c/", 800);  // 4,000 bytes
  EXPECT_EQ(SanitizeFileName(name), Repeat("abc", 800));
  EXPECT_EQ(SanitizeDirectoryName(name), Repeat("abc/", 800));
}

struct CleanCase {
  const char* name;
  std::string input;
  bool fileClean;
  bool directoryClean;
};

// Each row agrees with what the sanitizers above keep: a stored name's "." and "-" are fine in a
// file name, but its "." makes it unclean as a folder name.
TEST(Sanitize, CleanTellsWhetherAnythingWouldBeRemoved) {
  const CleanCase cases[] = {
      {"stored name", "report.pdf_" + kUuid, true, false},
      {"temporary name", "report.pdf_" + kUuid + ".tmp", true, false},
      {"folder name", "photos_2024-06", true, true},
      {"non-Latin letters", "Übersicht季度", true, true},
      {"empty", "", true, true},
      {"space", "my file", false, false},
      {"dot", "v1.2", true, false},
      {"separator", "a/b", false, true},
      {"NUL byte", std::string("a\0", 2), false, false},
      {"invalid byte", "a\xFF", false, false},
      {"combining mark", "e\u0301", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsFileNameClean(c.input), c.fileClean);
    EXPECT_EQ(IsDirectoryNameClean(c.input), c.directoryClean);
  }
}

// ---- truncateString ---------------------------------------------------------

TEST(TruncateString, CountsCodePointsAndKeepsAtLeastOne) {
  // The length is signed; zero or a negative value still keeps the first code point, unless the
  // string is empty.
  struct Case {
    const char* name;
    std::string str;
    std::int64_t length;
    std::string want;
  } cases[] = {
      {"shorter than the limit", "abc", 5, "abc"},
      {"exactly the limit", "abc", 3, "abc"},
      {"cut", "abcdef", 2, "ab"},
      {"zero keeps one", "abc", 0, "a"},
      {"negative keeps one", "abc", -5, "a"},
      {"one", "abc", 1, "a"},
      {"empty with zero", "", 0, ""},
      {"empty with a limit", "", 3, ""},
      {"two-byte characters", "äöüß", 2, "äö"},
      {"four-byte character kept whole", "😀x", 0, "😀"},
      {"three-byte characters", "日本語", 2, "日本"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // "😀x" with length 0 returns all four bytes of the emoji, so the count is in code points and a
    // character is never split.
    EXPECT_EQ(truncateString(c.str, c.length), c.want);
  }
}

// ---- UUIDs ------------------------------------------------------------------

// 8-4-4-4-12 lower-case hex digits, version digit "4", variant digit 8, 9, a or b.
bool IsUuidV4Text(std::string_view s) {
  // 36 is 32 hex digits plus four hyphens.
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Hyphens at 8, 13, 18 and 23 give groups of 8, 4, 4, 4 and 12 digits.
    bool hyphenPlace = i == 8 || i == 13 || i == 18 || i == 23;
    bool hex = (s[i] >= '0' && s[i] <= '9') || (s[i] >= 'a' && s[i] <= 'f');
    if (hyphenPlace ? s[i] != '-' : !hex) return false;
  }
  // Index 14 is the version digit at the start of the third group; index 19 starts the fourth, and
  // 8, 9, a and b are the digits whose top two bits are 10.
  return s[14] == '4' && std::string_view("89ab").find(s[19]) != std::string_view::npos;
}

TEST(NewUuidV4, IsVersionFourVariantTenInLowerCase) {
  // The version and variant bits are forced; the rest is random, so check a few.
  for (int i = 0; i < 32; ++i) {
    std::string uuid = NewUuidV4();
    EXPECT_TRUE(IsUuidV4Text(uuid)) << uuid;
  }
  // Two calls in a row must differ; one equal pair would fail the test.
  EXPECT_NE(NewUuidV4(), NewUuidV4());
}

// ---- GenerateSaveFileName ---------------------------------------------------

class GenerateSaveFileNameTest : public ::testing::Test {
 protected:
  // The base of a stored name, after checking its "_" + UUID tail.
  static std::string BaseOf(const std::string& stored) {
    // 37 is the 36-character UUID plus its "_" separator.
    EXPECT_GE(stored.size(), 37u);
    // Returning early keeps the subtractions below from wrapping around for a short name.
    if (stored.size() < 37) return {};
    std::string tail = stored.substr(stored.size() - 36);
    EXPECT_TRUE(IsUuidV4Text(tail)) << stored;
    EXPECT_EQ(stored[stored.size() - 37], '_') << stored;
    return stored.substr(0, stored.size() - 37);
  }
};

// The base is sanitized first and then cut to maxLength code points from the end; that is why 100
// letters plus ".txt" lose the extension, and "../.." becomes "...." since file names keep dots
// but not "/".
TEST_F(GenerateSaveFileNameTest, MakesSanitizedShortenedBasePlusUuid) {
  struct Case {
    const char* name;
    std::int64_t maxLength;
    std::string fileName;
    std::string wantBase;
  } cases[] = {
      {"spaces and brackets", 75, "my file (1).txt", "myfile1.txt"},
      {"en dash", 75, "Übersicht–2024.pdf", "Übersicht2024.pdf"},
      {"chinese with extension", 75, "季度报告.docx", "季度报告.docx"},
      {"combining accent goes", 75, "Cafe\u0301.txt", "Cafe.txt"},
      {"precomposed letter stays", 75, "Caf\u00e9.txt", "Caf\u00e9.txt"},
      {"emoji only", 75, "😀🎉", ""},
      {"empty", 75, "", ""},
      {"100 letters keep 75, extension lost", 75, Repeat("a", 100) + ".txt", Repeat("a", 75)},
      {"limit counts code points", 3, "äöüß.txt", "äöü"},
      {"limit 0 keeps one", 0, "abc", "a"},
      {"limit -5 keeps one", -5, "abc", "a"},
      {"limit 1 keeps one", 1, "abc", "a"},
      {"limit 0 on an emptied name", 0, "😀", ""},
      {"limit 2 keeps two", 2, "abc", "ab"},
      {"name made of separators", 75, "../..", "...."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BaseOf(GenerateSaveFileName(c.fileName, c.maxLength)), c.wantBase);
  }
}

TEST_F(GenerateSaveFileNameTest, TemporaryNameFitsTheFileSystemLimit) {
  // Linux refuses names above 255 bytes; the ".tmp" name must be creatable.
  struct Case {
    const char* name;
    std::int64_t maxLength;
    std::string fileName;
    std::string wantBase;
  } cases[] = {
      {"75 three-byte characters are cut to 71", 75, Repeat("日", 75), Repeat("日", 71)},
      {"75 four-byte characters are cut to 53", 75, Repeat("𝒜", 75), Repeat("𝒜", 53)},
      {"214 ASCII bytes fit exactly", 1000, Repeat("a", 214), Repeat("a", 214)},
      {"215 ASCII bytes lose one", 1000, Repeat("a", 215), Repeat("a", 214)},
      {"cut never splits a character", 1000, "a" + Repeat("ü", 107), "a" + Repeat("ü", 106)},
      {"4,000 characters", 5000, Repeat("x", 4000), Repeat("x", 214)},
  };
  // The base is also capped at 214 bytes, so the stored name is at most 214 + 37 = 251 bytes and 4
  // bytes are left for the temporary suffix. For example, 71 three-byte characters are 213 bytes
  // while 72 would be 216, and "a" plus 107 "ü" is 215 bytes, so one whole "ü" goes.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string stored = GenerateSaveFileName(c.fileName, c.maxLength);
    EXPECT_EQ(BaseOf(stored), c.wantBase);
    EXPECT_LE(stored.size() + kTempSuffix.size(), 255u);
  }
}

TEST_F(GenerateSaveFileNameTest, SameNameTwiceGivesTwoStoredNames) {
  // The client name is the same both times, so the names differ only by their random UUID tails.
  EXPECT_NE(GenerateSaveFileName("a.txt", 75), GenerateSaveFileName("a.txt", 75));
}

TEST_F(GenerateSaveFileNameTest, OriginalNameIsTheStoredBase) {
  const struct {
    const char* fileName;
    const char* original;
  } cases[] = {
      {"my_report.txt", "my_report.txt"},
      {"my file (1).txt", "myfile1.txt"},
      {"😀", ""},
      {"a_b_c", "a_b_c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fileName);
    const std::string stored = GenerateSaveFileName(c.fileName, 75);
    // What comes back is the sanitized base, not the client's name, and "a_b_c" shows that only
    // the piece after the last "_" is removed.
    EXPECT_EQ(GetOriginalFileName(stored), c.original);
    EXPECT_TRUE(IsFileNameClean(stored));
    // A temporary name has no UUID as its last piece, so it stays whole.
    EXPECT_EQ(GetOriginalFileName(stored + ".tmp"), stored + ".tmp");
  }
}

// ---- GetOriginalFileName ----------------------------------------------------

TEST(GetOriginalFileName, DropsOnlyATrailingUuidPiece) {
  const std::string upper = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  const std::string hex32 = "0f8fad5bd9cb469fa16570867728950e";
  // A trailing piece counts as a UUID in hyphenated or 32-digit form, in either case, with one
  // extra character on each side or with a "urn:uuid:" prefix in any case. Version and variant
  // digits are not checked. Anything else, such as 37 characters, 31 digits or a misplaced hyphen,
  // leaves the whole name as it is.
  const struct {
    const char* name;
    std::string fileName;
    std::string want;
  } cases[] = {
      {"stored name of my_report.txt", "my_report.txt_" + kUuid, "my_report.txt"},
      {"temporary name stays whole", "my_report.txt_" + kUuid + ".tmp", "my_report.txt_" + kUuid + ".tmp"},
      {"only a UUID", kUuid, ""},
      {"underscore and UUID", "_" + kUuid, ""},
      {"two underscores", "a__" + kUuid, "a_"},
      {"32 hex digits, folder", "photos_" + hex32, "photos"},
      {"32 hex digits, file", "a.txt_" + hex32, "a.txt"},
      {"notes_2024", "notes_2024", "notes_2024"},
      {"no underscore", "report.pdf", "report.pdf"},
      {"empty", "", ""},
      {"only an underscore", "_", "_"},
      {"upper-case hex", "a.txt_" + upper, "a.txt"},
      {"version and variant not checked", "a_0f8fad5b-d9cb-169f-0165-70867728950e", "a"},
      {"braces", "a_{" + kUuid + "}", "a"},
      {"any outer pair", "a_x" + kUuid + "-", "a"},
      {"urn", "a_urn:uuid:" + kUuid, "a"},
      {"urn upper case", "a_URN:UUID:" + kUuid, "a"},
      {"urn mixed case", "a_Urn:Uuid:" + upper, "a"},
      {"not urn", "a_urn:uuix:" + kUuid, "a_urn:uuix:" + kUuid},
      {"non-hex digit", "a_0f8fad5b-d9cb-469f-a165-70867728950g", "a_0f8fad5b-d9cb-469f-a165-70867728950g"},
      {"hyphen misplaced", "a_0f8fad5bd-9cb-469f-a165-70867728950e", "a_0f8fad5bd-9cb-469f-a165-70867728950e"},
      {"37 characters", "a_" + kUuid + "0", "a_" + kUuid + "0"},
      {"31 hex digits", "a_" + hex32.substr(1), "a_" + hex32.substr(1)},
      {"UUID before the last piece", "a_" + kUuid + "_b", "a_" + kUuid + "_b"},
      {"38 with bad middle", "a_{" + hex32 + "xxxx}", "a_{" + hex32 + "xxxx}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GetOriginalFileName(c.fileName), c.want);
  }
}

}  // namespace
}  // namespace sendarbor::utility
