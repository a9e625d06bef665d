#pragma once
// The hourly auto-clean of the upload root: removes files older than
// AUTOCLEAN_OLD_FILES days, then the folders that have become empty.
#include "common/error.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace sendarbor::utility {

// The largest number of days whose age limit, in nanoseconds, fits a signed
// 64-bit number.
inline constexpr std::int64_t maxAutoCleanDays = 106751;

// The time between two runs.
inline constexpr std::chrono::hours autoCleanPeriod{1};

// The file in the upload root whose lock makes instances that share one
// upload root take turns with their auto-clean runs; the file pass leaves it.
inline constexpr std::string_view autoCleanLockName = ".autoclean.lock";

// The background task that keeps the upload root tidy. At start and then
// every period it removes the temporary files of uploads that no process is
// writing any more (left by a process that died mid-upload; see
// platform::Folder::CreateLocked), and ends the resumable uploads that have
// expired (ExpireResumableUploads). When AUTOCLEAN_OLD_FILES (read once, at
// Start) is on, every period, the first one period after the start, it also
// runs clearOldFiles and clearEmptyFolders, unless another instance over the
// same upload root is running them at that moment. The upload root
// (UPLOAD_FOLDER) is read at every run. Runs never overlap; ticks missed
// during a long run are skipped.
class Maintenance {
 public:
  // Reads and checks AUTOCLEAN_OLD_FILES, and starts the task on a thread of
  // its own. An unreadable value or one outside 0 to maxAutoCleanDays logs
  // one error line "Cant get AUTOCLEAN_OLD_FILES as int" and leaves the
  // auto-clean off, as 0 does silently. Fails only when the thread cannot be
  // created.
  static Result<std::unique_ptr<Maintenance>> Start(std::chrono::steady_clock::duration period = autoCleanPeriod);
  Maintenance(const Maintenance&) = delete;
  Maintenance& operator=(const Maintenance&) = delete;
  ~Maintenance();

  // Asks the task to end: a pass in progress stops between two entries.
  // Returns at once.
  void RequestStop();
  // RequestStop, then waits for the task to end.
  void Stop();

 private:
  Maintenance(std::chrono::steady_clock::duration period, std::int64_t days) : period_(period), days_(days) {}
  void Run();
  // False when asked to stop before when.
  bool SleepUntil(std::chrono::steady_clock::time_point when);

  const std::chrono::steady_clock::duration period_;
  const std::int64_t days_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

// Removes every temporary file below userFolder that no process holds
// locked, logging each removal.
void clearUnfinishedUploads(const std::string& userFolder);

// One file pass: walks uploadRoot depth-first in byte order of the names,
// never following symbolic links nor going into the state area of
// resumable uploads (kResumableFolder), and removes every entry that is not a
// folder and was last modified more than days x 24 h ago (a link is removed
// itself, its target is left alone). Logs each removal; the first failure
// stops the pass and is logged.
void clearOldFiles(const std::string& uploadRoot, std::int64_t days);

// One folder pass: removes every empty folder below uploadRoot that is at
// least two levels deep (so never the upload root, the user folder or any
// other folder directly in the upload root), innermost first, so that a chain
// of empty folders goes in one pass. Logs each removal and each failure.
void clearEmptyFolders(const std::string& uploadRoot);

// Whether the time elapsed from modified to now is strictly greater than
// days x 24 h. Exact for every input: nothing overflows.
bool IsOlderThan(timespec modified, timespec now, std::int64_t days);

// The number of separators (platform::kPathSeparator) in path: the upload
// root has depth 0, the user folder 1.
int PathDepth(std::string_view path);

// The time of the next run after a run that was due at last and ended at now:
// the first time last + k x period (k >= 1) that lies after now.
std::chrono::steady_clock::time_point NextTick(std::chrono::steady_clock::time_point last,
                                               std::chrono::steady_clock::time_point now,
                                               std::chrono::steady_clock::duration period);

// AUTOCLEAN_OLD_FILES checked for range: days itself when it lies in 0 to
// maxAutoCleanDays, otherwise a failure that says so.
Result<std::int64_t> CheckAutoCleanDays(std::int64_t days);

}  // namespace sendarbor::utility
