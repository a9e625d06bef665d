#pragma once
// Listings and file details as JSON, for scripts: the entries the pages
// show, in their order, each with its name as shown, its name on disk, its
// kind, size, time (RFC 3339, UTC) and the address to follow. A listing is
// written while it is sent, group by group as FolderListing reads them, so
// that a folder of any size goes out in bounded memory.
#include "common/error.hpp"
#include "controllers/folder_listing.hpp"
#include "http/message.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

namespace sendarbor::controllers {

// Appends the object of one entry of folder (an AddressFolder form):
// {"name", "stored", "folder", "size" (files only), "modified", "url"},
// the url being the listing of a folder or the download of a file, below
// origin. Fails, leaving out unchanged, for a time whose year is outside 0
// to 9999.
Result<void> AppendEntryJson(std::string& out, std::string_view origin, std::string_view folder,
                             const FolderListing::Entry& entry);

// The body {"folder": ..., "entries": [...]} and a line feed.
class ListingJson : public http::BodySource {
 public:
  // Bytes of the body handed out per piece, at least.
  static constexpr std::size_t kPiece = 32 * 1024;

  ListingJson(FolderListing listing, std::string origin, std::string folder);

  // Reads the first group of entries and makes the first piece, so that a
  // failure to read them can still be answered with an error reply. Call
  // once, before the first Next.
  Result<void> Start();
  Result<std::string_view> Next() override;
  void Done(std::uint64_t, std::error_code) override {}

 private:
  // Appends to out_ until it holds kPiece bytes or the body is complete.
  Result<void> Fill();

  FolderListing listing_;
  std::string origin_;
  std::string folder_;
  std::string out_;
  std::size_t at_ = 0;        // the next entry of the current group
  bool inGroup_ = false;      // a group is open
  bool firstEntry_ = true;    // no entry written yet
  bool ended_ = false;        // the closing bracket is written
  bool started_ = false;      // Start made a piece that Next has not handed out
};

}  // namespace sendarbor::controllers
