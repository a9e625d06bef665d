#pragma once
// The hourly auto-clean of the upload root: removes files older than
// AUTOCLEAN_OLD_FILES days, then the folders that have become empty.
#include "common/error.hpp"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string_view>

namespace sendarbor::utility {

// The largest number of days whose age limit, in nanoseconds, fits a signed
// 64-bit number.
inline constexpr std::int64_t maxAutoCleanDays = 106751;

// The time between two runs.
inline constexpr std::chrono::hours autoCleanPeriod{1};

// Reads AUTOCLEAN_OLD_FILES once. An unreadable value or one outside 0 to
// maxAutoCleanDays logs one error line "Cant get AUTOCLEAN_OLD_FILES as int"
// and returns; 0 returns silently. Any other value runs clearOldFiles and then
// clearEmptyFolders once per autoCleanPeriod, the first run one period after
// the call, and never returns. Runs never overlap; ticks missed during a long
// run are skipped, not made up.
void AutoClean();

// Does what AutoClean does, but runs the hourly loop on a detached thread of
// its own, so the caller never waits. Reads and checks AUTOCLEAN_OLD_FILES on
// the calling thread first; starts no thread when the auto-clean is off.
// Returns a failure only when the thread cannot be created, a non-failed
// Error otherwise.
Error StartAutoClean();

// One file pass: walks the upload root (UPLOAD_FOLDER, read now) depth-first
// in byte order of the names, never following symbolic links, and removes
// every entry that is not a folder and was last modified more than days x 24 h
// ago (a link is removed itself, its target is left alone). Logs each removal;
// the first failure stops the pass and is logged.
void clearOldFiles(std::int64_t days);

// One folder pass: removes every empty folder below the upload root that is
// at least two levels deep (so never the upload root, the user folder or any
// other folder directly in the upload root), innermost first, so that a chain
// of empty folders goes in one pass. Logs each removal and each failure.
void clearEmptyFolders();

// Whether the time elapsed from modified to now is strictly greater than
// days x 24 h. Exact for every input: nothing overflows.
bool IsOlderThan(std::timespec modified, std::timespec now, std::int64_t days);

// The number of "/" in path: the upload root has depth 0, the user folder 1.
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
