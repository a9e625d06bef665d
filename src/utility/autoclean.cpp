#include "utility/autoclean.hpp"

#include "config/config.hpp"
#include "logger/logger.hpp"
#include "platform/fs.hpp"
#include "utility/names.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace sendarbor::utility {
namespace {

// What the walk needs to know of an entry: only folders are gone into; links,
// files and everything else are visited as they are.
enum class EntryKind { Folder, NotFolder };

struct EntryInfo {
  EntryKind kind;
  std::timespec modified;
};

struct FolderEntry {
  std::string name;
  EntryKind kind;
};

// The entries of a folder sorted by name, and the failure that cut the
// reading short, if any (the entries read before it are kept).
struct FolderListing {
  std::vector<FolderEntry> entries;
  Error failure;
};

EntryKind kindOf(mode_t mode) { return S_ISDIR(mode) ? EntryKind::Folder : EntryKind::NotFolder; }

// The entry itself: a symbolic link is described, not followed.
Result<EntryInfo> entryInfo(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return Error::FromErrno(errno, "lstat", path);
  return EntryInfo{kindOf(st.st_mode), st.st_mtim};
}

// The upload root follows a link, so a root that is a link to a storage
// folder is cleaned, never removed.
Result<EntryKind> rootKind(const std::string& root) {
  struct stat st {};
  if (::stat(root.c_str(), &st) != 0) return Error::FromErrno(errno, "stat", root);
  return kindOf(st.st_mode);
}

// Set by Maintenance::Stop: passes end between entries.
std::atomic<bool> stopRequested{false};

bool stopping() { return stopRequested.load(std::memory_order_relaxed); }

// Another request, or another instance over the same folder, may remove an
// entry between our reading its folder and our looking at it: that entry is
// already gone, which is what a pass wants anyway.
bool alreadyGone(const Error& e) { return e.Code() == std::errc::no_such_file_or_directory; }

FolderListing readFolder(const std::string& path) {
  FolderListing listing;
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) {
    listing.failure = Error::FromErrno(errno, "open", path);
    return listing;
  }
  for (;;) {
    errno = 0;
    const dirent* d = ::readdir(dir);
    if (d == nullptr) {
      if (errno != 0) listing.failure = Error::FromErrno(errno, "readdirent", path);
      break;
    }
    std::string name = d->d_name;
    if (name == "." || name == "..") continue;
    EntryKind kind = d->d_type == DT_DIR ? EntryKind::Folder : EntryKind::NotFolder;
    if (d->d_type == DT_UNKNOWN) {
      auto info = entryInfo(path + "/" + name);
      if (!info && info.error().IsNotFound()) continue;  // gone since the listing
      if (info) kind = info->kind;
    }
    listing.entries.push_back({std::move(name), kind});
  }
  ::closedir(dir);
  // Byte order: std::string compares its characters as unsigned bytes.
  std::sort(listing.entries.begin(), listing.entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return listing;
}

Error removeFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return Error::FromErrno(errno, "remove", path);
  return {};
}

Error removeFolder(const std::string& path) {
  if (::rmdir(path.c_str()) != 0) return Error::FromErrno(errno, "remove", path);
  return {};
}

std::timespec currentTime() {
  std::timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

std::string uploadRoot() { return config::GetValue("UPLOAD_FOLDER"); }

// Walks the tree below root depth-first: root first, each folder before its
// entries, the entries of a folder in byte order of their names, links not
// followed. visit(path, kind, failure) gets every entry, and gets a folder a
// second time with the failure when its entries cannot be read; the first
// failure that visit answers stops the walk and is returned.
template <class Visit>
Error walkTree(const std::string& root, Visit&& visit) {
  auto kind = rootKind(root);
  if (!kind) return visit(root, EntryKind::NotFolder, kind.error());
  if (*kind != EntryKind::Folder) {
    return visit(root, EntryKind::NotFolder, Error::FromErrno(ENOTDIR, "open", root));
  }
  // Pending entries, the next one to visit last.
  std::vector<std::pair<std::string, EntryKind>> pending{{root, EntryKind::Folder}};
  while (!pending.empty() && !stopping()) {
    auto [path, entryKind] = std::move(pending.back());
    pending.pop_back();
    if (Error answer = visit(path, entryKind, Error{})) return answer;
    if (entryKind != EntryKind::Folder) continue;
    FolderListing listing = readFolder(path);
    if (listing.failure && alreadyGone(listing.failure) && path != root) continue;
    if (listing.failure) {
      if (Error answer = visit(path, entryKind, listing.failure)) return answer;
      continue;
    }
    // Names from a listing hold no "/", so plain joining names the entry itself.
    for (auto it = listing.entries.rbegin(); it != listing.entries.rend(); ++it) {
      pending.emplace_back(path + "/" + it->name, it->kind);
    }
  }
  return {};
}

void removeIfEmpty(const std::string& dir) {
  FolderListing listing = readFolder(dir);
  if (listing.failure && alreadyGone(listing.failure)) return;
  if (listing.failure) logger::Error("Failed to read folder " + dir, {{"error", listing.failure}});
  if (!listing.entries.empty()) return;
  if (Error removed = removeFolder(dir)) {
    // Gone already, or no longer empty (an upload wrote into it): nothing to do.
    if (alreadyGone(removed) || removed.Code() == std::errc::directory_not_empty ||
        removed.Code() == std::errc::file_exists) {
      return;
    }
    logger::Error("Failed to remove empty folder " + dir, {{"error", removed}});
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

bool IsOlderThan(std::timespec modified, std::timespec now, std::int64_t days) {
  // 128 bits hold any time in nanoseconds and any age limit without overflow.
  __extension__ using Nanos = __int128;
  auto nanos = [](std::timespec t) { return Nanos(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
  return nanos(now) - nanos(modified) > Nanos(days) * 86'400'000'000'000;
}

int PathDepth(std::string_view path) { return static_cast<int>(std::count(path.begin(), path.end(), '/')); }

std::chrono::steady_clock::time_point NextTick(std::chrono::steady_clock::time_point last,
                                               std::chrono::steady_clock::time_point now,
                                               std::chrono::steady_clock::duration period) {
  if (last + period > now) return last + period;
  return last + ((now - last) / period + 1) * period;
}

Result<std::int64_t> CheckAutoCleanDays(std::int64_t days) {
  if (days < 0 || days > maxAutoCleanDays) {
    return Error("value " + std::to_string(days) + " is out of the range 0 to " +
                 std::to_string(maxAutoCleanDays));
  }
  return days;
}

void clearOldFiles(std::int64_t days) {
  const std::string root = uploadRoot();
  const std::string lockFile = root + "/" + std::string(autoCleanLockName);
  Error failure =
      walkTree(root, [days, &lockFile](const std::string& path, EntryKind kind, const Error& met) -> Error {
        if (met) return met;
        if (kind == EntryKind::Folder) return {};
        if (path == lockFile) return {};  // ours, not an upload
        auto info = entryInfo(path);
        if (!info) return alreadyGone(info.error()) ? Error() : info.error();
        if (!IsOlderThan(info->modified, currentTime(), days)) return {};
        if (Error removed = removeFile(path)) return alreadyGone(removed) ? Error() : removed;
        logger::Info("Autoclean - removed file", {{"file", path}});
        return {};
      });
  if (failure) logger::Error("Failed to auto clean old file", {{"error", failure}});
}

void clearEmptyFolders() {
  std::vector<std::string> dirs;
  Error failure =
      walkTree(uploadRoot(), [&dirs](const std::string& path, EntryKind kind, const Error& met) -> Error {
        if (met) return met;
        if (kind == EntryKind::Folder && PathDepth(path) > 1) dirs.push_back(path);
        return {};
      });
  if (failure) logger::Error("Failed to collect folders for auto clean", {{"error", failure}});
  // The walk meets a folder before the folders inside it, so going backwards
  // empties a nested chain innermost first, in one pass.
  for (auto it = dirs.rbegin(); it != dirs.rend() && !stopping(); ++it) removeIfEmpty(*it);
}

void clearUnfinishedUploads() {
  // Folders still to look into; each is read as a stream, so a huge folder
  // costs no more memory than a small one.
  std::vector<std::string> folders{uploadRoot() + "/public"};
  while (!folders.empty() && !stopping()) {
    const std::string folder = std::move(folders.back());
    folders.pop_back();
    platform::ForEachEntry(folder, [&folders, &folder](std::string_view name, bool isDirectory) {
      std::string path = folder + "/" + std::string(name);
      if (isDirectory) {
        folders.push_back(std::move(path));
        return;
      }
      if (!name.ends_with(kTempSuffix)) return;
      Result<bool> removed = platform::RemoveIfUnlocked(path);
      if (!removed) {
        logger::Error("Cant remove unfinished upload", {{"error", removed.error()}});
      } else if (*removed) {
        logger::Info("Removed unfinished upload", {{"file", path}});
      }
    });
  }
}

// One auto-clean run, unless another instance over the same upload root is
// in the middle of one.
void runAutoClean(std::int64_t days) {
  auto lock = platform::FileLock::Acquire(uploadRoot() + "/" + std::string(autoCleanLockName));
  if (!lock && lock.error().Code() == std::errc::operation_would_block) return;
  clearOldFiles(days);
  clearEmptyFolders();
}

void AutoClean() {
  std::int64_t days = autoCleanDaysOrOff();
  if (days == 0) return;
  using clock = std::chrono::steady_clock;
  auto due = clock::now() + autoCleanPeriod;
  for (;;) {
    std::this_thread::sleep_until(due);
    runAutoClean(days);
    due = NextTick(due, clock::now(), autoCleanPeriod);
  }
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
}

bool Maintenance::SleepUntil(std::chrono::steady_clock::time_point when) {
  std::unique_lock lock(mutex_);
  return !wake_.wait_until(lock, when, [this] { return stop_; });
}

void Maintenance::Run() {
  using clock = std::chrono::steady_clock;
  clearUnfinishedUploads();
  auto due = clock::now() + period_;
  while (SleepUntil(due)) {
    if (days_ != 0) runAutoClean(days_);
    if (stopping()) break;
    clearUnfinishedUploads();
    due = NextTick(due, clock::now(), period_);
  }
}

}  // namespace sendarbor::utility
