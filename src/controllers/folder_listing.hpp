#pragma once
// The entries of one stored folder in the order the listing shows them:
// newest first by whole seconds, entries of the same second by name in byte
// order; without uploads still being written, names that no upload makes
// (utility::IsNameShown) and links that lead outside the user folder.
//
// The order needs every entry's time before the first entry can go out. The
// listing keeps compact records (times, sizes and names packed together) up
// to a memory budget; a folder whose records do not fit is read once for
// its times alone and then once more for each group of entries that fits,
// newest group first, so that a folder of any size is listed in bounded
// memory (8 bytes per entry for the times, and the budget).
#include "common/error.hpp"
#include "common/time_stamp.hpp"
#include "platform/fs.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sendarbor::controllers {

class FolderListing {
 public:
  struct Entry {
    std::string_view name;  // on disk; valid until the next call of Next
    bool isDirectory = false;
    std::int64_t size = 0;
    TimeStamp modified;
  };

  // No budget: every entry is kept from the one reading.
  static constexpr std::size_t kWhole = std::numeric_limits<std::size_t>::max();

  // Reads folder (open beneath root, the user folder) once. budget: the
  // bytes the kept records may take. Fails with the failure to read the
  // folder. Blocking file-system calls.
  static Result<FolderListing> Read(platform::Root root, platform::Folder folder, std::size_t budget);

  // The last failure to describe an entry in the first reading, other than
  // one that was removed meanwhile: the order cannot be known then.
  const std::optional<Error>& DescribeFailure() const { return describeFailure_; }

  // Moves to the next group of entries in the listing's order: true when
  // there is one (possibly empty: its entries went meanwhile), false after
  // the last. The first group of a folder that fit the budget is all of it;
  // any other group reads the folder again, and fails when that reading, or
  // describing one of the group's entries, fails. Entries that change
  // meanwhile are listed as they are now; one whose time moved to a group
  // already sent is left out.
  Result<bool> Next();
  // The entries of the current group.
  std::size_t Count() const { return records_.size(); }
  Entry At(std::size_t i) const;

 private:
  // One shown entry: 24 bytes, its name kept apart in names_ (two bytes of
  // length, then the bytes).
  struct Record {
    std::int64_t seconds;
    std::int64_t size;
    std::uint32_t nameAt;
    std::uint32_t nanosAndKind;  // nanoseconds, and kFolderBit for a folder
  };
  static constexpr std::uint32_t kFolderBit = 1u << 31;

  // The seconds a reading keeps: every entry of the first reading, only
  // those from lowest to highest (both included) in the others.
  struct Span {
    std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    std::int64_t highest = std::numeric_limits<std::int64_t>::max();
  };

  FolderListing(platform::Root root, platform::Folder folder, std::size_t budget)
      : root_(std::move(root)), folder_(std::move(folder)), budget_(budget) {}

  // Calls use for every entry the listing shows, as it is now; the last
  // failure to describe an entry goes to failure.
  Result<void> ForEachShown(const std::function<void(std::string_view, const platform::FileInfo&)>& use,
                            std::optional<Error>& failure) const;
  Result<void> ReadFirst();
  // Reads the group of the entries in span, about expected of them.
  Result<void> ReadGroup(Span span, std::size_t expected);
  void Keep(std::string_view name, const platform::FileInfo& info);
  // Drops the kept records; release: their memory too.
  void Forget(bool release);
  std::string_view NameAt(std::uint32_t at) const;
  void Sort();
  std::size_t KeptBytes() const { return records_.size() * sizeof(Record) + names_.size(); }

  platform::Root root_;
  platform::Folder folder_;
  std::size_t budget_;
  std::optional<Error> describeFailure_;

  std::vector<Record> records_;
  std::string names_;

  bool whole_ = true;    // the first reading kept every entry
  bool started_ = false;  // Next was called
  // When not whole: every entry's seconds, newest first, the entries of
  // the groups sent so far, and how many entries a group takes.
  std::vector<std::int64_t> times_;
  std::size_t sent_ = 0;
  std::size_t groupSize_ = 0;
  std::size_t nameSpace_ = 0;  // the bytes of names_ an entry takes, on average
};

}  // namespace sendarbor::controllers
