#include "utility/autoclean.hpp"

#include "config/config.hpp"
#include "logger/logger.hpp"
#include "platform/fs.hpp"
#include "platform/path_separator.hpp"
#include "utility/names.hpp"
#include "utility/paths.hpp"
#include "utility/resumable_finish.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace sendarbor::utility {
namespace {

// What the walk needs to know of an entry: only folders are gone into; links,
// files and everything else are visited as they are.
enum class EntryKind { Folder, NotFolder };

EntryKind kindOf(bool isDirectory) { return isDirectory ? EntryKind::Folder : EntryKind::NotFolder; }

timespec toTimespec(const TimeStamp& t) {
  timespec ts{};
  ts.tv_sec = static_cast<std::time_t>(t.seconds);
  ts.tv_nsec = t.nanos;
  return ts;
}

// The upload root follows a link, so a root that is a link to a storage
// folder is cleaned, never removed.
Result<EntryKind> rootKind(const std::string& root) {
  auto info = platform::Stat(root);
  if (!info) return info.error();
  return kindOf(info->isDirectory);
}

// Set by Maintenance::Stop: passes end between entries.
std::atomic<bool> stopRequested{false};

bool stopping() { return stopRequested.load(std::memory_order_relaxed); }

// Another request, or another instance over the same folder, may remove an
// entry between our reading its folder and our looking at it: that entry is
// already gone, which is what a pass wants anyway.
bool alreadyGone(const Error& e) { return e.Code() == std::errc::no_such_file_or_directory; }

// A folder that is a link (or no folder) by the time the walk opens it was
// swapped since its folder was read: it is not gone into.
bool noLongerFolder(const Error& e) {
  return e.Code() == std::errc::too_many_symbolic_link_levels || e.Code() == std::errc::not_a_directory;
}

timespec currentTime() { return toTimespec(TimeStamp::Now()); }

// An entry that the walk meets: the open folder that holds it (none for the
// root itself), its name there, and its path for the log lines.
struct Met {
  const platform::Folder* folder;
  std::string_view name;
  const std::string& path;
  EntryKind kind;
};

// Walks the tree below root depth-first: root first, each folder before its
// entries, the entries of a folder in byte order of their names. Every folder
// is opened relative to the one that holds it, never following a link.
// visit(met, failure) gets every entry (failure a success), and gets a folder
// a second time with the failure when its entries cannot be read; the first
// failure that visit answers stops the walk and is returned. The state area
// of resumable uploads is left out: it has an expiry of its own.
template <class Visit>
Result<void> walkTree(const std::string& root, Visit&& visit) {
  const std::string resumable = platform::JoinName(root, kResumableFolder);
  auto kind = rootKind(root);
  if (!kind) return visit(Met{nullptr, {}, root, EntryKind::NotFolder}, Result<void>(kind.error()));
  if (*kind != EntryKind::Folder) {
    return visit(Met{nullptr, {}, root, EntryKind::NotFolder},
                 Result<void>(Error::FromErrno(ENOTDIR, "open", root)));
  }
  if (Result<void> answer = visit(Met{nullptr, {}, root, EntryKind::Folder}, Result<void>()); !answer) {
    return answer.error();
  }
  // Entries still to visit, the next one last; each keeps the folder that
  // holds it open, so that only the folders on the way down stay open.
  struct Pending {
    std::shared_ptr<const platform::Folder> folder;
    std::string name;
    std::string path;
    EntryKind kind;
  };
  std::vector<Pending> pending;
  // Reads folder and queues its entries; a failure is visit's to answer.
  auto enter = [&](Result<platform::Folder> opened, const std::string& path, bool isRoot) -> Result<void> {
    Result<std::vector<platform::DirEntry>> entries =
        opened ? opened->Entries() : Result<std::vector<platform::DirEntry>>(opened.error());
    if (!entries) {
      if (!isRoot && (alreadyGone(entries.error()) || noLongerFolder(entries.error()))) return {};
      return visit(Met{nullptr, {}, path, EntryKind::Folder}, Result<void>(entries.error()));
    }
    auto folder = std::make_shared<const platform::Folder>(std::move(*opened));
    for (auto it = entries->rbegin(); it != entries->rend(); ++it) {
      pending.push_back(Pending{folder, it->name, folder->PathOf(it->name), kindOf(it->isDirectory)});
    }
    return {};
  };
  if (Result<void> answer = enter(platform::Folder::Open(root), root, true); !answer) return answer.error();
  while (!pending.empty() && !stopping()) {
    Pending entry = std::move(pending.back());
    pending.pop_back();
    if (entry.path == resumable) continue;
    if (Result<void> answer = visit(Met{entry.folder.get(), entry.name, entry.path, entry.kind}, Result<void>());
        !answer) {
      return answer.error();
    }
    if (entry.kind != EntryKind::Folder) continue;
    if (Result<void> answer = enter(entry.folder->OpenFolder(entry.name), entry.path, false); !answer) {
      return answer.error();
    }
  }
  return {};
}

// The folders on the way to the folder last asked for, each opened in the
// one above it without following links, so that neighbouring folders share
// them.
class FolderChain {
 public:
  explicit FolderChain(platform::Folder root) : root_(std::move(root)) {}

  // The folder below the root whose elements are the first count of elements.
  Result<const platform::Folder*> Open(const std::vector<std::string>& elements, std::size_t count) {
    std::size_t keep = 0;
    while (keep < open_.size() && keep < count && open_[keep].first == elements[keep]) ++keep;
    open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(keep), open_.end());
    for (std::size_t k = keep; k < count; ++k) {
      auto next = (k == 0 ? root_ : open_.back().second).OpenFolder(elements[k]);
      if (!next) return next.error();
      open_.emplace_back(elements[k], std::move(*next));
    }
    return count == 0 ? &root_ : &open_[count - 1].second;
  }

 private:
  platform::Folder root_;
  std::vector<std::pair<std::string, platform::Folder>> open_;
};

// The elements of path below root (path starts with root and a separator).
std::vector<std::string> elementsBelow(const std::string& root, const std::string& path) {
  std::vector<std::string> elements;
  std::size_t start = root.size() + 1;
  for (std::size_t end; (end = path.find(platform::kPathSeparator, start)) != std::string::npos; start = end + 1) {
    elements.push_back(path.substr(start, end - start));
  }
  elements.push_back(path.substr(start));
  return elements;
}

void removeIfEmpty(FolderChain& chain, const std::string& root, const std::string& dir) {
  const std::vector<std::string> elements = elementsBelow(root, dir);
  auto parent = chain.Open(elements, elements.size() - 1);
  if (!parent && (alreadyGone(parent.error()) || noLongerFolder(parent.error()))) return;
  const std::string& name = elements.back();
  {
    auto folder = parent ? (*parent)->OpenFolder(name) : Result<platform::Folder>(parent.error());
    auto entries = folder ? folder->Entries() : Result<std::vector<platform::DirEntry>>(folder.error());
    if (!entries && (alreadyGone(entries.error()) || noLongerFolder(entries.error()))) return;
    if (!entries) logger::Error("Failed to read folder " + dir, {{"error", entries.error()}});
    if (entries && !entries->empty()) return;
  }
  if (!parent) return;
  if (Result<void> removed = (*parent)->RemoveFolder(name); !removed) {
    // Gone already, or no longer empty (an upload wrote into it): nothing to do.
    const Error& why = removed.error();
    if (alreadyGone(why) || why.Code() == std::errc::directory_not_empty || why.Code() == std::errc::file_exists) {
      return;
    }
    logger::Error("Failed to remove empty folder " + dir, {{"error", why}});
    return;
  }
  logger::Info("Autoclean - removed empty folder", {{"directory", dir}});
}

// AUTOCLEAN_OLD_FILES, read and checked; 0 when the auto-clean is off. An
// unusable value is logged once.
std::int64_t autoCleanDaysOrOff() {
  auto days = config::GetValueAsInt("AUTOCLEAN_OLD_FILES");
  if (days) days = CheckAutoCleanDays(*days);
  if (!days) {
    logger::Error("Cant get AUTOCLEAN_OLD_FILES as int", {{"error", days.error()}});
    return 0;
  }
  return *days;
}

}  // namespace

bool IsOlderThan(timespec modified, timespec now, std::int64_t days) {
  // 128 bits hold any time in nanoseconds and any age limit without overflow.
  __extension__ using Nanos = __int128;
  auto nanos = [](timespec t) { return Nanos(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
  return nanos(now) - nanos(modified) > Nanos(days) * 86'400'000'000'000;
}

int PathDepth(std::string_view path) {
  return static_cast<int>(std::count(path.begin(), path.end(), platform::kPathSeparator));
}

std::chrono::steady_clock::time_point NextTick(std::chrono::steady_clock::time_point last,
                                               std::chrono::steady_clock::time_point now,
                                               std::chrono::steady_clock::duration period) {
  if (last + period > now) return last + period;
  return last + ((now - last) / period + 1) * period;
}

Result<std::int64_t> CheckAutoCleanDays(std::int64_t days) {
  if (days < 0 || days > maxAutoCleanDays) {
    return Error::Plain("value " + std::to_string(days) + " is out of the range 0 to " +
                        std::to_string(maxAutoCleanDays));
  }
  return days;
}

void clearOldFiles(const std::string& uploadRoot, std::int64_t days) {
  const std::string lockFile = platform::JoinName(uploadRoot, autoCleanLockName);
  Result<void> cleaned =
      walkTree(uploadRoot, [days, &lockFile](const Met& met, const Result<void>& failure) -> Result<void> {
        if (!failure) return failure;
        if (met.kind == EntryKind::Folder) return {};
        if (met.path == lockFile) return {};  // ours, not an upload
        // The entry itself, in the folder that was read: a link is described, not followed.
        auto info = met.folder->Lstat(met.name);
        if (!info) return alreadyGone(info.error()) ? Result<void>() : Result<void>(info.error());
        if (!IsOlderThan(toTimespec(info->modified), currentTime(), days)) return {};
        if (Result<void> removed = met.folder->RemoveFile(met.name); !removed) {
          return alreadyGone(removed.error()) ? Result<void>() : removed.error();
        }
        logger::Info("Autoclean - removed file", {{"file", met.path}});
        return {};
      });
  if (!cleaned) logger::Error("Failed to auto clean old file", {{"error", cleaned.error()}});
}

void clearEmptyFolders(const std::string& uploadRoot) {
  std::vector<std::string> dirs;
  Result<void> collected =
      walkTree(uploadRoot, [&dirs](const Met& met, const Result<void>& failure) -> Result<void> {
        if (!failure) return failure;
        if (met.kind == EntryKind::Folder && PathDepth(met.path) > 1) dirs.push_back(met.path);
        return {};
      });
  if (!collected) logger::Error("Failed to collect folders for auto clean", {{"error", collected.error()}});
  if (dirs.empty()) return;
  auto root = platform::Folder::Open(uploadRoot);
  if (!root) return;
  FolderChain chain(std::move(*root));
  // The walk meets a folder before the folders inside it, so going backwards
  // empties a nested chain innermost first, in one pass.
  for (auto it = dirs.rbegin(); it != dirs.rend() && !stopping(); ++it) removeIfEmpty(chain, uploadRoot, *it);
}

void clearUnfinishedUploads(const std::string& userFolder) {
  // Folders still to look into, each with the open folder that holds it.
  struct Pending {
    std::shared_ptr<const platform::Folder> parent;
    std::string name;
  };
  std::vector<Pending> folders;
  // Each folder is read as a stream, so a huge folder costs no more memory
  // than a small one.
  auto sweep = [&folders](platform::Folder opened) {
    auto folder = std::make_shared<const platform::Folder>(std::move(opened));
    (void)folder->ForEachEntry([&folders, &folder](std::string_view name, bool isDirectory) {
      if (isDirectory) {
        folders.push_back(Pending{folder, std::string(name)});
        return;
      }
      if (!IsTemporaryName(name)) return;
      Result<bool> removed = folder->RemoveIfUnlocked(name);
      if (!removed) {
        logger::Error("Cant remove unfinished upload", {{"error", removed.error()}});
      } else if (*removed) {
        logger::Info("Removed unfinished upload", {{"file", folder->PathOf(name)}});
      }
    });
  };
  auto top = platform::Folder::Open(userFolder);
  if (!top || stopping()) return;
  sweep(std::move(*top));
  while (!folders.empty() && !stopping()) {
    Pending next = std::move(folders.back());
    folders.pop_back();
    // Opened in the folder that was read, never through a link.
    if (auto opened = next.parent->OpenFolder(next.name)) sweep(std::move(*opened));
  }
}

// One auto-clean run, unless another instance over the same upload root is
// in the middle of one.
void runAutoClean(const std::string& uploadRoot, std::int64_t days) {
  std::optional<platform::FileLock> lock;
  if (auto root = platform::Folder::Open(uploadRoot)) {
    auto taken = root->Lock(autoCleanLockName);
    if (!taken && taken.error().Code() == std::errc::operation_would_block) return;
    if (taken) lock.emplace(std::move(*taken));
  }
  clearOldFiles(uploadRoot, days);
  clearEmptyFolders(uploadRoot);
}

Result<std::unique_ptr<Maintenance>> Maintenance::Start(std::chrono::steady_clock::duration period) {
  std::unique_ptr<Maintenance> m(new Maintenance(period, autoCleanDaysOrOff()));
  stopRequested.store(false);
  try {
    m->thread_ = std::thread([raw = m.get()] { raw->Run(); });
  } catch (const std::system_error& e) {
    return Error(std::string("start auto clean: ") + e.what(), e.code());
  }
  return m;
}

Maintenance::~Maintenance() { Stop(); }

void Maintenance::RequestStop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  stopRequested.store(true);
  wake_.notify_all();
}

void Maintenance::Stop() {
  RequestStop();
  if (thread_.joinable()) thread_.join();
  // Passes called directly (not by this task) run whole again.
  stopRequested.store(false);
}

bool Maintenance::SleepUntil(std::chrono::steady_clock::time_point when) {
  std::unique_lock lock(mutex_);
  return !wake_.wait_until(lock, when, [this] { return stop_; });
}

void Maintenance::Run() {
  using clock = std::chrono::steady_clock;
  // The upload root is read at the moment of every run.
  auto uploadRoot = [] { return config::GetValue("UPLOAD_FOLDER"); };
  clearUnfinishedUploads(UserFolderOf(uploadRoot()));
  ExpireResumableUploads(uploadRoot());
  auto due = clock::now() + period_;
  while (SleepUntil(due)) {
    if (days_ != 0) runAutoClean(uploadRoot(), days_);
    if (stopping()) break;
    clearUnfinishedUploads(UserFolderOf(uploadRoot()));
    ExpireResumableUploads(uploadRoot());
    due = NextTick(due, clock::now(), period_);
  }
}

}  // namespace sendarbor::utility
