/*
 * Parses the Content-Disposition value, keeps the folder part of its filename parameter and
 * sanitizes it.
 */
#include "utility/content_header.hpp"

#include "text/client_names.hpp"
#include "text/media_type.hpp"
#include "utility/sanitize.hpp"

namespace sendarbor::utility {

Result<std::string> GetFullFilepathFromContentHeader(std::string_view header) {
  Result<text::MediaType> disposition = text::ParseMediaType(header);
  // The parser's failure is passed on unchanged.
  if (!disposition) return disposition.error();
  return SanitizeDirectoryName(text::ClientFolderPart(text::MediaTypeParam(*disposition, "filename")));
}

}  // namespace sendarbor::utility
