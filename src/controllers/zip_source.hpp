#pragma once
// A stored folder tree sent as a zip archive that is made while it is sent:
// entries stored without compression, zip64 where sizes or offsets need it,
// and memory that stays the same whatever the size of the tree.
#include "common/error.hpp"
#include "controllers/folder_walk.hpp"
#include "http/message.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

struct archive;

namespace sendarbor::controllers {

class ZipSource : public http::BodySource {
 public:
  // Told how the sending ended: the bytes sent, the failure that stopped it
  // (if any) and how making the archive went (its failure, if it failed).
  using DoneCallback = std::function<void(std::uint64_t sent, std::error_code failure, const Result<void>& made)>;

  // Bytes of a file read and written into the archive per step.
  static constexpr std::size_t kBlockSize = 256 * 1024;

  ZipSource(FolderWalk walk, DoneCallback done);
  ZipSource(const ZipSource&) = delete;
  ZipSource& operator=(const ZipSource&) = delete;
  ~ZipSource() override;

  // The next piece of the archive: a header, the central directory at the
  // end, or up to kBlockSize bytes of the current file with what libarchive
  // adds around them. The empty piece ends the archive. A file that turns out
  // shorter than its header said is padded with zeros (and logged); a file
  // that grew is cut at the size its header gave.
  Result<std::string_view> Next() override;
  void Done(std::uint64_t sent, std::error_code failure) override;

 private:
  // One step of work; it may add nothing to out_ (an entry that was skipped).
  Result<void> Step();
  Result<void> WriteEntry(WalkItem item);
  Result<void> WriteFileBlock();
  Error ArchiveFailure(std::string_view what);

  FolderWalk walk_;
  DoneCallback done_;
  struct archive* archive_ = nullptr;
  std::string out_;  // what libarchive handed out during the current Next
  std::unique_ptr<char[]> block_;
  WalkItem current_;  // the file whose bytes are being written
  std::uint64_t remaining_ = 0;
  bool shortLogged_ = false;
  bool opened_ = false;
  bool finished_ = false;
  Result<void> made_;  // a success until making the archive fails
};

}  // namespace sendarbor::controllers
