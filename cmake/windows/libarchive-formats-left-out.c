/* archive_write_set_format() selects a writer by its code from a table that
 * names every writer libarchive has. The Windows build holds the zip writer
 * only (the program selects it by name); the table's other entries lead here. */
#include <archive.h>

int sendarbor_format_left_out(struct archive *a) {
  archive_set_error(a, -1, "This archive format is not part of this build");
  return ARCHIVE_FATAL;
}
