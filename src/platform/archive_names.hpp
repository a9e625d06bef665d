#pragma once
// Names of archive entries (libarchive) in the form each system needs.
#include <string>

struct archive_entry;

namespace sendarbor::platform {

// Gives an archive entry its path, a UTF-8 text, so that an archive written
// with the "hdrcharset=UTF-8" option stores it as UTF-8. On Windows
// libarchive must get the wide form: its UTF-8 form passes through the ANSI
// code page there, which lacks most characters.
void SetEntryPathname(archive_entry* entry, const std::string& utf8);

}  // namespace sendarbor::platform
