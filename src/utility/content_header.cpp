#include "utility/content_header.hpp"

#include "http/header_params.hpp"
#include "utility/paths.hpp"
#include "utility/sanitize.hpp"

namespace sendarbor::utility {

Result<std::string> GetFullFilepathFromContentHeader(std::string_view header) {
  Result<http::MediaType> disposition = http::ParseMediaType(header);
  if (!disposition) return disposition.error();
  return SanitizeDirectoryName(ClientFolderPart(http::MediaTypeParam(*disposition, "filename")));
}

}  // namespace sendarbor::utility
