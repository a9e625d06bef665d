#pragma once
// The folder path of an uploaded part, taken from its Content-Disposition.
#include "common/error.hpp"

#include <string>
#include <string_view>

namespace sendarbor::utility {

// The folder path below the user folder for the part whose Content-Disposition
// value is header: the folder part of its "filename" parameter (the RFC 2231
// extended form wins; "/" and "\" both separate levels), cleaned and passed
// through SanitizeDirectoryName. A bare file name, or no file name, gives the
// empty text. The result holds no "." or ".." element, so joined to the user
// folder it stays inside it. Fails only when header cannot be parsed, with
// the parser's failure ("mime: ...").
Result<std::string> GetFullFilepathFromContentHeader(std::string_view header);

}  // namespace sendarbor::utility
