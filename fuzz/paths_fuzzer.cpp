// Path cleaning and joining, and the client-name helpers, on any text.
//
// The key property: a folder path passed through SanitizeDirectoryName and a
// file name passed through SanitizeFileName, joined below the user folder,
// never leave it (only the file names "." and ".." keep a meaning of their
// own, and a stored name with its UUID is never one of them).
//
// Input: a folder text, a NUL byte, a file-name text (without a NUL both are
// the whole input).
#include "fuzz_support.hpp"
#include "text/client_names.hpp"
#include "text/lexical_path.hpp"
#include "utility/paths.hpp"
#include "utility/sanitize.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using sendarbor::fuzz::Quote;
namespace text = sendarbor::text;
namespace utility = sendarbor::utility;

namespace {

constexpr std::string_view kUserFolder = "uploads/public";
constexpr std::string_view kUuid = "0f8fad5b-d9cb-469f-a165-70867728950e";

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The elements of path between separators, empty ones included.
std::vector<std::string_view> Elements(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || IsSeparator(path[i])) {
      out.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

void CheckCleanPath(std::string_view path) {
  const std::string clean = utility::CleanPath(path);
  const std::string note = Quote(path) + " gave " + Quote(clean);
  FUZZ_CHECK_NOTE(clean == text::CleanPath(path, text::kFilePath), note);
  FUZZ_CHECK_NOTE(!clean.empty(), note);
  FUZZ_CHECK_NOTE(utility::CleanPath(clean) == clean, note);
  FUZZ_CHECK_NOTE(clean.find('\\') == std::string::npos && clean.find("//") == std::string::npos, note);
  const bool rooted = !path.empty() && IsSeparator(path.front());
  FUZZ_CHECK_NOTE(rooted == (clean.front() == '/'), note);
  FUZZ_CHECK_NOTE(clean == "/" || clean.back() != '/', note);

  // No "." element unless the whole path is "."; ".." only at the start of a
  // relative path.
  std::vector<std::string_view> kept;
  for (std::string_view e : Elements(clean)) {
    if (!e.empty()) kept.push_back(e);
  }
  bool leading = true;
  for (std::string_view e : kept) {
    FUZZ_CHECK_NOTE(e != "." || clean == ".", note);
    if (e != "..") leading = false;
    FUZZ_CHECK_NOTE(e != ".." || (leading && !rooted), note);
  }

  // Without ".." the cleaning only drops empty and "." elements.
  std::vector<std::string_view> expected;
  bool climbs = false;
  for (std::string_view e : Elements(path)) {
    if (e == "..") climbs = true;
    if (!e.empty() && e != ".") expected.push_back(e);
  }
  if (!climbs && clean != ".") FUZZ_CHECK_NOTE(kept == expected, note);
  if (!climbs && clean == ".") FUZZ_CHECK_NOTE(expected.empty() && !rooted, note);
}

void CheckJoin(std::string_view a, std::string_view b) {
  const std::string note = Quote(a) + " + " + Quote(b);
  if (a.empty() && b.empty()) {
    FUZZ_CHECK_NOTE(utility::JoinPath({a, b}).empty(), note);
  } else if (a.empty() || b.empty()) {
    FUZZ_CHECK_NOTE(utility::JoinPath({a, b}) == utility::CleanPath(a.empty() ? b : a), note);
  } else {
    FUZZ_CHECK_NOTE(utility::JoinPath({a, b}) == utility::CleanPath(std::string(a) + "/" + std::string(b)), note);
  }
}

void CheckClientNames(std::string_view clientPath) {
  const std::string base = text::ClientBaseName(clientPath);
  const std::string note = Quote(clientPath) + " base " + Quote(base);
  FUZZ_CHECK_NOTE(base.find_first_of("/\\") == std::string::npos && base != "." && base != "..", note);
  std::string_view rest = clientPath;
  if (rest.size() >= 2 && rest[1] == ':' &&
      ((rest[0] >= 'a' && rest[0] <= 'z') || (rest[0] >= 'A' && rest[0] <= 'Z'))) {
    rest.remove_prefix(2);
  }
  while (!rest.empty() && IsSeparator(rest.back())) rest.remove_suffix(1);
  if (!base.empty()) {
    FUZZ_CHECK_NOTE(rest.ends_with(base), note);
    const std::size_t before = rest.size() - base.size();
    FUZZ_CHECK_NOTE(before == 0 || IsSeparator(rest[before - 1]), note);
  }

  const std::string folder = utility::SanitizeDirectoryName(text::ClientFolderPart(clientPath));
  const std::string joined = utility::JoinPath({kUserFolder, folder});
  FUZZ_CHECK_NOTE(joined == kUserFolder || joined.starts_with(std::string(kUserFolder) + "/"),
                  Quote(clientPath) + " joined " + Quote(joined));
}

// Sanitized names joined below the user folder stay inside it.
void CheckInsideUserFolder(std::string_view folderText, std::string_view fileText) {
  const std::string folder = utility::SanitizeDirectoryName(folderText);
  const std::string file = utility::SanitizeFileName(fileText);
  const std::string note = "folder " + Quote(folder) + " file " + Quote(file);

  std::string expectedFolder(kUserFolder);
  for (std::string_view e : Elements(folder)) {
    if (!e.empty()) expectedFolder += "/" + std::string(e);
  }
  const std::string joinedFolder = utility::JoinPath({kUserFolder, folder});
  FUZZ_CHECK_NOTE(joinedFolder == expectedFolder, note + " gave " + Quote(joinedFolder));

  const std::string joinedFile = utility::JoinPath({kUserFolder, folder, file});
  if (file.empty() || file == ".") {
    FUZZ_CHECK_NOTE(joinedFile == expectedFolder, note + " gave " + Quote(joinedFile));
  } else if (file != "..") {
    FUZZ_CHECK_NOTE(joinedFile == expectedFolder + "/" + file, note + " gave " + Quote(joinedFile));
  }

  const std::string stored = file + "_" + std::string(kUuid);
  const std::string joinedStored = utility::JoinPath({kUserFolder, folder, stored});
  FUZZ_CHECK_NOTE(joinedStored == expectedFolder + "/" + stored, note + " gave " + Quote(joinedStored));
  const std::string joinedTemp = utility::JoinPath({kUserFolder, folder, stored + ".tmp"});
  FUZZ_CHECK_NOTE(joinedTemp == expectedFolder + "/" + stored + ".tmp", note + " gave " + Quote(joinedTemp));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  const std::string_view first = input.substr(0, nul);
  const std::string_view second = nul == std::string_view::npos ? input : input.substr(nul + 1);

  CheckCleanPath(input);
  CheckJoin(first, second);
  CheckClientNames(input);
  CheckInsideUserFolder(first, second);
  return 0;
}
