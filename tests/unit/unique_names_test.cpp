/*
 * Checks that UniqueNames keeps the first of equal names and numbers later ones " (2)", " (3)" and
 * so on before the last extension. Names count as equal regardless of letter case, non-ASCII
 * letters included. A leading dot does not start an extension. A made name skips any name already
 * in the input.
 */
#include "utility/unique_names.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sendarbor::utility {
namespace {

TEST(UniqueNames, LaterEqualNamesAreNumbered) {
  struct Case {
    const char* name;
    std::vector<std::string> in, out;
  };
  // In the second-to-last case "a (2).txt" comes later in the list, yet the second "a.txt" still
  // gets "a (3).txt".
  const Case cases[] = {
      {"all different", {"a.txt", "b.txt", "c"}, {"a.txt", "b.txt", "c"}},
      {"three uploads of one name", {"a.txt", "a.txt", "a.txt"}, {"a.txt", "a (2).txt", "a (3).txt"}},
      {"letter case counts as equal", {"Report.PDF", "report.pdf"}, {"Report.PDF", "report (2).pdf"}},
      {"non-ASCII letter case", {"ÄRGER.txt", "ärger.txt"}, {"ÄRGER.txt", "ärger (2).txt"}},
      {"number before the last extension", {"x.tar.gz", "x.tar.gz"}, {"x.tar.gz", "x.tar (2).gz"}},
      {"no extension: a folder or a bare name", {"docs", "docs", "docs"}, {"docs", "docs (2)", "docs (3)"}},
      {"a leading dot is no extension", {".env", ".env"}, {".env", ".env (2)"}},
      {"a trailing dot", {"a.", "a."}, {"a.", "a (2)."}},
      {"a made name never takes a given one", {"a.txt", "a.txt", "a (2).txt"}, {"a.txt", "a (3).txt", "a (2).txt"}},
      {"empty list", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(UniqueNames(c.in), c.out);
  }
}

}  // namespace
}  // namespace sendarbor::utility
