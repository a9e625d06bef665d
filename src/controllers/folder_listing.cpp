#include "controllers/folder_listing.hpp"

#include "utility/names.hpp"

#include <algorithm>
#include <functional>

namespace sendarbor::controllers {

Result<FolderListing> FolderListing::Read(platform::Root root, platform::Folder folder, std::size_t budget) {
  FolderListing listing(std::move(root), std::move(folder), budget);
  if (Result<void> read = listing.ReadFirst(); !read) return read.error();
  return listing;
}

Result<void> FolderListing::ForEachShown(const std::function<void(std::string_view, const platform::FileInfo&)>& use,
                                         std::optional<Error>& failure) const {
  return folder_.ForEachInfo([&](std::string_view name, Result<platform::FileInfo>& info) {
    // Uploads still being written are never shown, whatever their state.
    if (utility::IsTemporaryName(name)) return;
    if (!info) {
      // An entry renamed or removed since the folder was read is simply gone.
      if (!info.error().IsNotFound()) failure = info.error();
      return;
    }
    if (!utility::IsNameShown(name, info->isDirectory)) return;
    // A link is shown only when it leads to something inside the user folder.
    if (info->isLink && !root_.LeadsInside(folder_, name)) return;
    use(name, *info);
  });
}

Result<void> FolderListing::ReadFirst() {
  std::size_t nameBytes = 0;
  Result<void> read = ForEachShown(
      [&](std::string_view name, const platform::FileInfo& info) {
        nameBytes += name.size();
        if (!whole_) {
          times_.push_back(info.modified.seconds);
          return;
        }
        Keep(name, info);
        if (KeptBytes() <= budget_) return;
        // Too many to keep: from here on only the times.
        whole_ = false;
        times_.reserve(records_.size() * 2);
        for (const Record& r : records_) times_.push_back(r.seconds);
        Forget(true);
      },
      describeFailure_);
  if (!read) return read;
  if (whole_) {
    Sort();
    return {};
  }
  std::sort(times_.begin(), times_.end(), std::greater<>());
  nameSpace_ = 2 + nameBytes / times_.size();
  groupSize_ = std::max<std::size_t>(1, budget_ / (sizeof(Record) + nameSpace_));
  return {};
}

Result<bool> FolderListing::Next() {
  if (whole_) {
    if (started_) {
      Forget(true);
      return false;
    }
    started_ = true;
    return true;
  }
  if (sent_ == times_.size()) {
    Forget(true);
    return false;
  }
  // The entries of one second stay in one group, so that their order by name holds.
  std::size_t end = std::min(times_.size(), sent_ + groupSize_);
  while (end < times_.size() && times_[end] == times_[end - 1]) ++end;
  // The groups cover every second between them, and the first and last have
  // no bound outside: an entry is in exactly one group whatever its time.
  Span span;
  if (sent_ > 0) span.highest = times_[sent_ - 1] - 1;
  if (end < times_.size()) span.lowest = times_[end - 1];
  const std::size_t expected = end - sent_;
  sent_ = end;
  if (Result<void> read = ReadGroup(span, expected); !read) return read.error();
  return true;
}

Result<void> FolderListing::ReadGroup(Span span, std::size_t expected) {
  // Room for the entries the times counted, their names an eighth longer
  // than the average, taken at once: a group grown by doubling would hold
  // twice its size while it is copied, and may hold a whole second of
  // entries, far more than the budget.
  Forget(records_.capacity() < expected);
  records_.reserve(expected);
  names_.reserve(expected * (nameSpace_ + nameSpace_ / 8));
  std::optional<Error> failure;
  Result<void> read = ForEachShown(
      [&](std::string_view name, const platform::FileInfo& info) {
        if (info.modified.seconds >= span.lowest && info.modified.seconds <= span.highest) Keep(name, info);
      },
      failure);
  if (!read) return read;
  if (failure) return *failure;
  Sort();
  return {};
}

void FolderListing::Keep(std::string_view name, const platform::FileInfo& info) {
  const auto at = static_cast<std::uint32_t>(names_.size());
  const auto length = static_cast<std::uint16_t>(name.size());
  names_.push_back(static_cast<char>(length & 0xff));
  names_.push_back(static_cast<char>(length >> 8));
  names_.append(name);
  const auto nanos = static_cast<std::uint32_t>(info.modified.nanos);
  records_.push_back(Record{info.modified.seconds, info.size, at, nanos | (info.isDirectory ? kFolderBit : 0u)});
}

void FolderListing::Forget(bool release) {
  records_.clear();
  names_.clear();
  if (release) {
    records_.shrink_to_fit();
    names_.shrink_to_fit();
  }
}

std::string_view FolderListing::NameAt(std::uint32_t at) const {
  const auto low = static_cast<unsigned char>(names_[at]);
  const auto high = static_cast<unsigned char>(names_[at + 1]);
  return std::string_view(names_).substr(at + 2, low | (high << 8));
}

void FolderListing::Sort() {
  std::sort(records_.begin(), records_.end(), [this](const Record& a, const Record& b) {
    if (a.seconds != b.seconds) return a.seconds > b.seconds;
    return NameAt(a.nameAt) < NameAt(b.nameAt);
  });
}

FolderListing::Entry FolderListing::At(std::size_t i) const {
  const Record& r = records_[i];
  return Entry{NameAt(r.nameAt), (r.nanosAndKind & kFolderBit) != 0, r.size,
               TimeStamp{r.seconds, static_cast<std::int32_t>(r.nanosAndKind & ~kFolderBit)}};
}

}  // namespace sendarbor::controllers
