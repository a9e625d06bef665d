/*
 * Hands the UTF-8 path to libarchive through its UTF-8 setter.
 */
#include "platform/archive_names.hpp"

#include <archive_entry.h>

namespace sendarbor::platform {

void SetEntryPathname(archive_entry* entry, const std::string& utf8) {
  archive_entry_set_pathname_utf8(entry, utf8.c_str());
}

}  // namespace sendarbor::platform
