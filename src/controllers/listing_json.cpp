/*
 * Turns a folder listing into JSON for scripts, in pieces of bounded size. AppendEntryJson writes
 * the object for one entry. ListingJson streams the whole body: Start writes the opening and fills
 * the first piece. Next hands that piece out, then clears and refills out_ on each later call.
 * Fill pulls groups from FolderListing and appends entries until out_ reaches kPiece bytes or the
 * closing "]}" is written. The fields at_, inGroup_, firstEntry_ and ended_ keep the position
 * between pieces.
 */
#include "controllers/listing_json.hpp"

#include "controllers/addresses.hpp"
#include "text/json.hpp"
#include "text/time_format.hpp"
#include "utility/names.hpp"

#include <fmt/format.h>

#include <iterator>

namespace sendarbor::controllers {
namespace {

// JSON strings as any JSON reader takes them (the log lines' form).
void AppendString(std::string& out, std::string_view s) { text::AppendJsonString(out, s, text::JsonFlavor::Log); }

}  // namespace

Result<void> AppendEntryJson(std::string& out, std::string_view origin, std::string_view folder,
                             const FolderListing::Entry& entry) {
  // The starting length lets a failed time write cut off the half-written object.
  const std::size_t before = out.size();
  out += "{\"name\":";
  // The page shows a folder by its name on disk, a file by its original name.
  AppendString(out, entry.isDirectory ? std::string(entry.name) : utility::GetOriginalFileName(entry.name));
  out += ",\"stored\":";
  AppendString(out, entry.name);
  out += entry.isDirectory ? ",\"folder\":true" : ",\"folder\":false";
  if (!entry.isDirectory) fmt::format_to(std::back_inserter(out), ",\"size\":{}", entry.size);
  out += ",\"modified\":\"";
  if (Result<void> written = text::AppendRfc3339Utc(out, entry.modified); !written) {
    out.resize(before);
    return written;
  }
  out += "\",\"url\":";
  if (entry.isDirectory) {
    // Folder "a/b" with entry "c" gives the listing of "a/b/c". At the top, where folder is empty,
    // it gives just "c", with no leading slash.
    const std::string sub = folder.empty() ? std::string(entry.name) : std::string(folder) + "/" + std::string(entry.name);
    AppendString(out, ListingAddress(origin, sub));
  } else {
    AppendString(out, DownloadAddress(origin, folder, entry.name));
  }
  out += '}';
  return {};
}

ListingJson::ListingJson(FolderListing listing, std::string origin, std::string folder)
    : listing_(std::move(listing)), origin_(std::move(origin)), folder_(std::move(folder)) {}

Result<void> ListingJson::Start() {
  out_ = "{\"folder\":";
  AppendString(out_, folder_);
  out_ += ",\"entries\":[";
  if (Result<void> filled = Fill(); !filled) return filled;
  started_ = true;
  return {};
}

Result<std::string_view> ListingJson::Next() {
  if (started_) {
    // The piece Start made is handed out exactly once. Clearing the flag makes the next call build
    // a fresh piece.
    started_ = false;
    return std::string_view(out_);
  }
  // Once ended_ is set, Fill appends nothing, so every later call returns an empty view.
  out_.clear();
  if (Result<void> filled = Fill(); !filled) return filled.error();
  return std::string_view(out_);
}

Result<void> ListingJson::Fill() {
  // The size is checked only before each entry, so a piece can exceed kPiece by up to one entry.
  while (out_.size() < kPiece && !ended_) {
    // A new group is read when none is open yet or the current one is used up. A false result from
    // listing_.Next means no groups remain.
    if (!inGroup_ || at_ == listing_.Count()) {
      Result<bool> group = listing_.Next();
      if (!group) return group.error();
      if (!*group) {
        out_ += "]}\n";
        ended_ = true;
        break;
      }
      inGroup_ = true;
      at_ = 0;
      continue;
    }
    // Commas are placed using firstEntry_, not at_, so entries in different groups are still
    // separated.
    if (!firstEntry_) out_ += ',';
    if (Result<void> written = AppendEntryJson(out_, origin_, folder_, listing_.At(at_)); !written) return written;
    firstEntry_ = false;
    ++at_;
  }
  return {};
}

}  // namespace sendarbor::controllers
