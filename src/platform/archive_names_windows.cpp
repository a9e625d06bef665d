/*
 * Converts the UTF-8 path to the wide form and has libarchive copy it into the entry.
 */
#include "platform/archive_names.hpp"

#include "platform/win32.hpp"

#include <archive_entry.h>

namespace sendarbor::platform {

void SetEntryPathname(archive_entry* entry, const std::string& utf8) {
  archive_entry_copy_pathname_w(entry, win32::Wide(utf8).c_str());
}

}  // namespace sendarbor::platform
