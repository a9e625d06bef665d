#include "utility/autoclean.hpp"

#include "config/config.hpp"
#include "logger/logger.hpp"
#include "platform/fs.hpp"
#include "platform/path_separator.hpp"
#include "utility/names.hpp"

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
  timespec modified;
};

EntryKind kindOf(bool isDirectory) { return isDirectory ? EntryKind::Folder : EntryKind::NotFolder; }

timespec toTimespec(const TimeStamp& t) {
  timespec ts{};
  ts.tv_sec = static_cast<std::time_t>(t.seconds);
  ts.tv_nsec = t.nanos;
  return ts;
}

// The entry itself: a symbolic link is described, not followed.
Result<EntryInfo> entryInfo(const std::string& path) {
  auto info = platform::Lstat(path);
  if (!info) return info.error();
  return EntryInfo{kindOf(info->isDirectory), toTimespec(info->modified)};
}

// The upload root follows a link, so a root that is a link to a storage
// folder is cleaned, never removed.
Result<EntryKind> rootKind(const std::string& root) {
  auto info = platform::Stat(root);
  if (!info) return info.error();
  return kindOf(info->isDirectory);
}

// Names from a listing hold no separator, so plain joining names the entry itself.
std::string inFolder(const std::string& folder, std::string_view name) {
  std::string path = folder;
  path += platform::kPathSeparator;
  path += name;
  return path;
}

// Set by Maintenance::Stop: passes end between entries.
std::atomic<bool> stopRequested{false};

bool stopping() { return stopRequested.load(std::memory_order_relaxed); }

// Another request, or another instance over the same folder, may remove an
// entry between our reading its folder and our looking at it: that entry is
// already gone, which is what a pass wants anyway.
bool alreadyGone(const Error& e) { return e.Code() == std::errc::no_such_file_or_directory; }

timespec currentTime() { return toTimespec(TimeStamp::Now()); }

std::string uploadRoot() { return config::GetValue("UPLOAD_FOLDER"); }

// Walks the tree below root depth-first: root first, each folder before its
// entries, the entries of a folder in byte order of their names, links not
// followed. visit(path, kind, met) gets every entry (met a success), and gets
// a folder a second time with the failure when its entries cannot be read;
// the first failure that visit answers stops the walk and is returned.
template <class Visit>
Result<void> walkTree(const std::string& root, Visit&& visit) {
  auto kind = rootKind(root);
  if (!kind) return visit(root, EntryKind::NotFolder, Result<void>(kind.error()));
  if (*kind != EntryKind::Folder) {
    return visit(root, EntryKind::NotFolder, Result<void>(Error::FromErrno(ENOTDIR, "open", root)));
  }
  // Pending entries, the next one to visit last.
  std::vector<std::pair<std::string, EntryKind>> pending{{root, EntryKind::Folder}};
  while (!pending.empty() && !stopping()) {
    auto [path, entryKind] = std::move(pending.back());
    pending.pop_back();
    if (Result<void> answer = visit(path, entryKind, Result<void>()); !answer) return answer.error();
    if (entryKind != EntryKind::Folder) continue;
    platform::FolderListing listing = platform::ListFolder(path);
    if (!listing.read && alreadyGone(listing.read.error()) && path != root) continue;
    if (!listing.read) {
      if (Result<void> answer = visit(path, entryKind, listing.read); !answer) return answer.error();
      continue;
    }
    for (auto it = listing.entries.rbegin(); it != listing.entries.rend(); ++it) {
      pending.emplace_back(inFolder(path, it->name), kindOf(it->isDirectory));
    }
  }
  return {};
}

void removeIfEmpty(const std::string& dir) {
  platform::FolderListing listing = platform::ListFolder(dir);
  if (!listing.read && alreadyGone(listing.read.error())) return;
  if (!listing.read) logger::Error("Failed to read folder " + dir, {{"error", listing.read.error()}});
  if (!listing.entries.empty()) return;
  if (Result<void> removed = platform::RemoveFolder(dir); !removed) {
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

void clearOldFiles(std::int64_t days) {
  const std::string root = uploadRoot();
  const std::string lockFile = inFolder(root, autoCleanLockName);
  Result<void> cleaned = walkTree(
      root, [days, &lockFile](const std::string& path, EntryKind kind, const Result<void>& met) -> Result<void> {
        if (!met) return met;
        if (kind == EntryKind::Folder) return {};
        if (path == lockFile) return {};  // ours, not an upload
        auto info = entryInfo(path);
        if (!info) return alreadyGone(info.error()) ? Result<void>() : Result<void>(info.error());
        if (!IsOlderThan(info->modified, currentTime(), days)) return {};
        if (Result<void> removed = platform::RemoveFile(path); !removed) {
          return alreadyGone(removed.error()) ? Result<void>() : removed.error();
        }
        logger::Info("Autoclean - removed file", {{"file", path}});
        return {};
      });
  if (!cleaned) logger::Error("Failed to auto clean old file", {{"error", cleaned.error()}});
}

void clearEmptyFolders() {
  std::vector<std::string> dirs;
  Result<void> collected = walkTree(
      uploadRoot(), [&dirs](const std::string& path, EntryKind kind, const Result<void>& met) -> Result<void> {
        if (!met) return met;
        if (kind == EntryKind::Folder && PathDepth(path) > 1) dirs.push_back(path);
        return {};
      });
  if (!collected) logger::Error("Failed to collect folders for auto clean", {{"error", collected.error()}});
  // The walk meets a folder before the folders inside it, so going backwards
  // empties a nested chain innermost first, in one pass.
  for (auto it = dirs.rbegin(); it != dirs.rend() && !stopping(); ++it) removeIfEmpty(*it);
}

void clearUnfinishedUploads() {
  // Folders still to look into; each is read as a stream, so a huge folder
  // costs no more memory than a small one.
  std::vector<std::string> folders{inFolder(uploadRoot(), "public")};
  while (!folders.empty() && !stopping()) {
    const std::string folder = std::move(folders.back());
    folders.pop_back();
    platform::ForEachEntry(folder, [&folders, &folder](std::string_view name, bool isDirectory) {
      std::string path = inFolder(folder, name);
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
  auto lock = platform::FileLock::Acquire(inFolder(uploadRoot(), autoCleanLockName));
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
  // Passes called directly (not by this task) run whole again.
  stopRequested.store(false);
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
