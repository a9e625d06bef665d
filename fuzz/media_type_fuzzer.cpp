// The header-value parser (Content-Type, Content-Disposition with RFC 2231
// parameters) and the folder path taken from a part's Content-Disposition.
//
// Properties: a parsed value has a lower-case token type and lower-case
// parameter names; written back out in plain form it parses to the same
// value; look-ups ignore letter case; and the folder path derived from any
// header that parses holds only directory-name characters and stays inside
// the user folder once joined to it.
#include "fuzz_support.hpp"
#include "text/client_names.hpp"
#include "text/media_type.hpp"
#include "utility/content_header.hpp"
#include "utility/paths.hpp"
#include "utility/sanitize.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

using sendarbor::fuzz::Quote;
namespace text = sendarbor::text;
namespace utility = sendarbor::utility;

namespace {

constexpr std::string_view kUserFolder = "uploads/public";

bool IsTokenChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u > 0x20 && u < 0x7f && std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
}

bool IsToken(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), IsTokenChar); }

bool IsLower(std::string_view s) {
  return std::none_of(s.begin(), s.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// value as a quoted string: `"` and `\` escaped with a backslash.
std::string QuotedString(std::string_view value) {
  std::string out = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

bool IsInsideUserFolder(std::string_view path) {
  return path == kUserFolder || (path.starts_with(kUserFolder) && path[kUserFolder.size()] == '/');
}

void CheckParsed(std::string_view header, const text::MediaType& media) {
  const std::string note = "header " + Quote(header);
  const std::size_t slash = media.type.find('/');
  const bool typeIsTokens = slash == std::string::npos
                                ? IsToken(media.type)
                                : IsToken(std::string_view(media.type).substr(0, slash)) &&
                                      IsToken(std::string_view(media.type).substr(slash + 1));
  FUZZ_CHECK_NOTE(typeIsTokens && IsLower(media.type), note);

  bool plain = true;  // every parameter can be written back as name="value"
  for (const auto& [name, value] : media.params) {
    FUZZ_CHECK_NOTE(IsLower(name) && name.find('*') == std::string::npos, note + " name " + Quote(name));
    FUZZ_CHECK_NOTE(text::HasMediaTypeParam(media, Upper(name)), note);
    FUZZ_CHECK_NOTE(text::MediaTypeParam(media, Upper(name)) == value, note);
    if (!IsToken(name) || value.find_first_of("\r\n") != std::string::npos) plain = false;
  }
  if (!plain) return;

  std::string written = media.type;
  for (const auto& [name, value] : media.params) written += "; " + name + "=" + QuotedString(value);
  const sendarbor::Result<text::MediaType> again = text::ParseMediaType(written);
  FUZZ_CHECK_NOTE(again.has_value(), note + " written " + Quote(written));
  FUZZ_CHECK_NOTE(again->type == media.type && again->params == media.params, note + " written " + Quote(written));
}

// The folder path of a part never leaves the user folder.
void CheckFolderPath(std::string_view header, bool parses) {
  const sendarbor::Result<std::string> folder = utility::GetFullFilepathFromContentHeader(header);
  const std::string note = "header " + Quote(header);
  FUZZ_CHECK_NOTE(folder.has_value() == parses, note);
  if (!folder) return;
  FUZZ_CHECK_NOTE(utility::IsDirectoryNameClean(*folder), note + " folder " + Quote(*folder));
  FUZZ_CHECK_NOTE(folder->find_first_of(".:") == std::string::npos, note + " folder " + Quote(*folder));
  const std::string joined = utility::JoinPath({kUserFolder, *folder});
  FUZZ_CHECK_NOTE(IsInsideUserFolder(joined), note + " joined " + Quote(joined));
}

// A browser-style disposition whose file name is the whole input.
void CheckFileNameHeader(std::string_view fileName) {
  if (fileName.find_first_of("\r\n") != std::string_view::npos) return;
  const std::string header = "form-data; name=\"files\"; filename=" + QuotedString(fileName);
  const sendarbor::Result<text::MediaType> media = text::ParseMediaType(header);
  FUZZ_CHECK_NOTE(media.has_value() && text::MediaTypeParam(*media, "filename") == fileName, Quote(header));
  const sendarbor::Result<std::string> folder = utility::GetFullFilepathFromContentHeader(header);
  FUZZ_CHECK_NOTE(folder.has_value(), Quote(header));
  const std::string expected = utility::SanitizeDirectoryName(text::ClientFolderPart(fileName));
  FUZZ_CHECK_NOTE(*folder == expected, Quote(header) + " gave " + Quote(*folder));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view header(reinterpret_cast<const char*>(data), size);
  const sendarbor::Result<text::MediaType> media = text::ParseMediaType(header);
  if (media) {
    CheckParsed(header, *media);
  } else {
    FUZZ_CHECK_NOTE(media.error().Text().starts_with("mime: "), Quote(media.error().Text()));
  }
  CheckFolderPath(header, media.has_value());
  CheckFileNameHeader(header);
  return 0;
}
