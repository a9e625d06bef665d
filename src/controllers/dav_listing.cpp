/*
 * Streams a depth-1 PROPFIND multistatus for one folder. Make renders the folder's own response
 * and snapshots the locks, then CountNames reads the folder once, keeping only sorted hashes of
 * each shown entry's key and of key with short mark. Next rereads the folder batch by batch,
 * naming each entry by how many counted entries share those hashes. It then adds reserved names
 * that have no entry and closes the document.
 */
#include "controllers/dav_listing.hpp"

#include "utility/view_names.hpp"

#include <algorithm>
#include <functional>

namespace sendarbor::controllers {
namespace {

// Names are compared by 64-bit hashes: two different keys of one folder
// would share one with a chance of about one in 10^10 even among 100,000
// entries, and then only cost both a mark they need not have.
std::uint64_t KeyHash(std::string_view key) { return std::hash<std::string_view>{}(key); }

// The NUL keeps key and mark apart, so key "ab" with tail "c" and key "a" with tail "bc" hash
// different strings; only the first kShortMarkLength bytes of the tail count.
std::uint64_t MarkHash(std::string_view key, std::string_view tail) {
  std::string both(key);
  both += '\0';
  both += tail.substr(0, utility::kShortMarkLength);
  return std::hash<std::string>{}(both);
}

std::vector<LockTable::Lock> CoveringOf(const std::vector<LockTable::Lock>& locks, std::string_view key) {
  std::vector<LockTable::Lock> out;
  for (const LockTable::Lock& l : locks) {
    if (l.Covers(key)) out.push_back(l);
  }
  return out;
}

}  // namespace

Result<std::unique_ptr<DavFolderListing>> DavFolderListing::Make(DavView view, platform::Folder folder, ViewPath path,
                                                           ViewEntry self, PropfindRequest request,
                                                           const LockTable& locks) {
  std::unique_ptr<DavFolderListing> listing(
      new DavFolderListing(std::move(view), std::move(folder), std::move(path), std::move(request)));
  const std::string key = listing->path_.Key();
  // Both lock lists are snapshots: locks granted or released while the body is sent are not
  // reflected.
  listing->locks_ = locks.Around(key);
  listing->reserved_ = locks.ReservedIn(key);
  PropTarget target{listing->path_.Href(true), self.name, self.info, true, CoveringOf(listing->locks_, key)};
  AppendPropResponse(listing->self_, target, listing->request_);
  // A failed reading makes the whole listing fail before any byte is sent.
  if (Result<void> counted = listing->CountNames(); !counted) return counted.error();
  return listing;
}

Result<void> DavFolderListing::CountNames() {
  for (bool first = true;; first = false) {
    auto batch = folder_.ReadBatch(first);
    if (!batch) return batch.error();
    if (batch->empty()) break;
    for (const platform::Folder::Described& d : *batch) {
      std::optional<platform::FileInfo> shown = ShownEntry(view_.Root(), folder_, d.name, d.info);
      if (!shown) continue;
      const std::string key = utility::ViewKey(d.name, shown->isDirectory);
      keys_.push_back(KeyHash(key));
      const std::string_view tail = utility::StoredTail(d.name, shown->isDirectory);
      if (!tail.empty()) marks_.push_back(MarkHash(key, tail));
    }
  }
  std::sort(keys_.begin(), keys_.end());
  std::sort(marks_.begin(), marks_.end());
  return {};
}

std::size_t DavFolderListing::Count(const std::vector<std::uint64_t>& sorted, std::uint64_t hash) const {
  // The length of the run of equal hashes is how many counted entries have that hash, 0 when none
  // do.
  auto [first, last] = std::equal_range(sorted.begin(), sorted.end(), hash);
  return static_cast<std::size_t>(last - first);
}

void DavFolderListing::AppendEntry(std::string_view viewName, const platform::FileInfo& info) {
  ViewPath child = path_.Child(std::string(viewName));
  PropTarget target{child.Href(info.isDirectory), std::string(viewName), info, info.isDirectory,
                    CoveringOf(locks_, child.Key())};
  AppendPropResponse(out_, target, request_);
}

Result<std::string_view> DavFolderListing::Next() {
  out_.clear();
  switch (stage_) {
    case Stage::Head:
      out_ += kMultistatusHead;
      out_ += self_;
      stage_ = Stage::Entries;
      return std::string_view(out_);
    case Stage::Entries:
      // A batch may show nothing (all hidden): read on until one does.
      while (out_.empty()) {
        // The first read begins a new pass over the folder, as CountNames's first read did.
        auto batch = folder_.ReadBatch(fromStart_);
        fromStart_ = false;
        if (!batch) return batch.error();
        if (batch->empty()) {
          stage_ = Stage::Reserved;
          break;
        }
        for (const platform::Folder::Described& d : *batch) {
          std::optional<platform::FileInfo> shown = ShownEntry(view_.Root(), folder_, d.name, d.info);
          if (!shown) continue;
          const std::string key = utility::ViewKey(d.name, shown->isDirectory);
          // A count of 2 or more means different stored names show the same key, so ViewName is
          // told to tell them apart; markShared says whether even key and short mark meet another
          // entry.
          const std::size_t sharing = Count(keys_, KeyHash(key));
          if (sharing == 0) continue;  // arrived after the names were counted
          const std::string_view tail = utility::StoredTail(d.name, shown->isDirectory);
          const bool markShared = !tail.empty() && Count(marks_, MarkHash(key, tail)) > 1;
          AppendEntry(utility::ViewName(d.name, shown->isDirectory, sharing > 1, markShared), *shown);
        }
      }
      // Still in Entries means the loop stopped on a non-empty batch; otherwise the folder has
      // ended, and the reserved names and tail follow in this same call.
      if (stage_ == Stage::Entries) return std::string_view(out_);
      [[fallthrough]];
    case Stage::Reserved:
      // Names that a lock reserves show as empty files until their file comes.
      for (const LockTable::Lock& lock : reserved_) {
        // The last level of the lock's path; for a path without '/', rfind gives npos, npos + 1
        // wraps to 0, and the whole path is taken.
        const std::string name = lock.path.substr(lock.path.rfind('/') + 1);
        // A name already counted as an entry is shown by that entry instead.
        if (Count(keys_, KeyHash(name)) > 0) continue;
        platform::FileInfo info;
        info.name = name;
        info.isRegular = true;
        // A reserved name has no file yet, so it shows as an empty regular file modified now.
        info.modified = TimeStamp::Now();
        AppendEntry(name, info);
      }
      out_ += kMultistatusTail;
      stage_ = Stage::End;
      return std::string_view(out_);
    case Stage::End:
      break;
  }
  // Once the tail has gone out, every call gives an empty view.
  return std::string_view();
}

// The end of the send, whether or not it succeeded, needs no action here.
void DavFolderListing::Done(std::uint64_t, std::error_code) {}

}  // namespace sendarbor::controllers
