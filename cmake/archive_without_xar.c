/* Linked into static builds ahead of libarchive.a. Its table of formats in
 * archive_write_set_format.o names every writer; the xar writer alone would
 * bring in libxml2 and with it ICU's 30 MB of data, for a format the program
 * never writes. This definition stands in for it, and answers as libarchive
 * itself does when built without libxml2. */
#include <archive.h>

int archive_write_set_format_xar(struct archive *a) {
  archive_set_error(a, -1 /* libarchive's own "miscellaneous" error */, "Xar not supported on this platform");
  return ARCHIVE_WARN;
}
