/*
 * Streams a folder walk out as an uncompressed zip archive built with libarchive, piece by piece.
 * Each Next runs Steps until the write callback has put bytes into out_ or the archive is closed.
 * A Step opens the archive, writes one block of the current file, writes the header of the next
 * walk item, or closes the archive when the walk ends. The first failure is kept in made_, so
 * every later Next returns it, and Done hands it to the callback.
 */
#include "controllers/zip_source.hpp"

#include "logger/logger.hpp"
#include "platform/archive_names.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <cstring>

namespace sendarbor::controllers {
namespace {

// Write callback for libarchive: self is out_, and returning the full length tells the library
// every byte was taken.
la_ssize_t Collect(struct archive*, void* self, const void* bytes, size_t length) {
  static_cast<std::string*>(self)->append(static_cast<const char*>(bytes), length);
  return static_cast<la_ssize_t>(length);
}

struct EntryDeleter {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};

}  // namespace

ZipSource::ZipSource(FolderWalk walk, DoneCallback done)
    : walk_(std::move(walk)), done_(std::move(done)), archive_(archive_write_new()) {}

ZipSource::~ZipSource() {
  if (archive_ != nullptr) archive_write_free(archive_);
}

Error ZipSource::ArchiveFailure(std::string_view what) {
  const char* text = archive_ != nullptr ? archive_error_string(archive_) : nullptr;
  // Without an archive object there is no errno to read, so ENOMEM is used. A non-positive errno
  // becomes EIO, so the error code always names a failure.
  int err = archive_ != nullptr ? archive_errno(archive_) : ENOMEM;
  return Error("zip " + std::string(what) + ": " + (text != nullptr ? text : "failed"),
               std::error_code(err > 0 ? err : EIO, std::generic_category()));
}

Result<std::string_view> ZipSource::Next() {
  if (!made_) return made_.error();
  out_.clear();
  // A step may yield no bytes, as the first one only opens the archive, so steps repeat until some
  // arrive. An empty view is returned only once the archive is finished.
  while (out_.empty() && !finished_) {
    if (Result<void> step = Step(); !step) {
      made_ = step.error();
      return step.error();
    }
  }
  return std::string_view(out_);
}

Result<void> ZipSource::Step() {
  if (!opened_) {
    if (archive_ == nullptr) return ArchiveFailure("start");
    // Unblocked output hands each piece to Collect at once; names go out as
    // UTF-8 with the zip flag that says so.
    if (archive_write_set_format_zip(archive_) != ARCHIVE_OK ||
        archive_write_zip_set_compression_store(archive_) != ARCHIVE_OK ||
        archive_write_set_bytes_per_block(archive_, 0) != ARCHIVE_OK ||
        archive_write_set_options(archive_, "zip:hdrcharset=UTF-8") != ARCHIVE_OK ||
        archive_write_open2(archive_, &out_, nullptr, Collect, nullptr, nullptr) != ARCHIVE_OK) {
      return ArchiveFailure("start");
    }
    block_ = std::make_unique<char[]>(kBlockSize);
    opened_ = true;
    return {};
  }
  if (remaining_ > 0) return WriteFileBlock();

  auto item = walk_.Next();
  if (!item) return item.error();
  if (!item->has_value()) {
    if (archive_write_close(archive_) != ARCHIVE_OK) return ArchiveFailure("end");
    finished_ = true;
    return {};
  }
  return WriteEntry(std::move(**item));
}

Result<void> ZipSource::WriteEntry(WalkItem item) {
  std::unique_ptr<archive_entry, EntryDeleter> entry(archive_entry_new());
  if (!entry) return ArchiveFailure("entry");
  platform::SetEntryPathname(entry.get(), item.path);
  archive_entry_set_filetype(entry.get(), item.isDirectory ? AE_IFDIR : AE_IFREG);
  archive_entry_set_perm(entry.get(), item.isDirectory ? 0755 : 0644);
  archive_entry_set_size(entry.get(), item.isDirectory ? 0 : item.size);
  archive_entry_set_mtime(entry.get(), static_cast<time_t>(item.modified.seconds), item.modified.nanos);
  // Warnings from libarchive are tolerated; only results below ARCHIVE_WARN fail.
  if (archive_write_header(archive_, entry.get()) < ARCHIVE_WARN) return ArchiveFailure("header " + item.path);
  // Directories and empty files carry no data, so their entry ends at once. Otherwise the
  // following Steps write the file block by block until remaining_ reaches zero.
  if (item.isDirectory || item.size <= 0) {
    if (archive_write_finish_entry(archive_) < ARCHIVE_WARN) return ArchiveFailure("entry " + item.path);
    return {};
  }
  current_ = std::move(item);
  remaining_ = static_cast<std::uint64_t>(current_.size);
  shortLogged_ = false;
  return {};
}

Result<void> ZipSource::WriteFileBlock() {
  std::size_t want = remaining_ < kBlockSize ? static_cast<std::size_t>(remaining_) : kBlockSize;
  std::size_t got = 0;
  if (current_.file.IsOpen()) {
    auto read = current_.file.Read(block_.get(), want, current_.diskPath);
    if (!read) return read.error();
    got = *read;
  }
  if (got == 0) {
    // The file got shorter after its header went out: the archive still needs
    // the announced number of bytes.
    if (!shortLogged_) {
      logger::Error("File got shorter while it was zipped, padded with zeros",
                    {{"file", current_.diskPath}});
      shortLogged_ = true;
      // Closing the file makes every later block of this entry skip the read and pad with zeros
      // without logging again.
      current_.file.Close();
    }
    std::memset(block_.get(), 0, want);
    got = want;
  }
  if (archive_write_data(archive_, block_.get(), got) < 0) {
    return ArchiveFailure("data " + current_.path);
  }
  remaining_ -= static_cast<std::uint64_t>(got);
  if (remaining_ == 0) {
    current_.file.Close();
    if (archive_write_finish_entry(archive_) < ARCHIVE_WARN) return ArchiveFailure("entry " + current_.path);
  }
  return {};
}

void ZipSource::Done(std::uint64_t sent, std::error_code failure) {
  if (done_) done_(sent, failure, made_);
}

}  // namespace sendarbor::controllers
