/*
 * Decides whether an upload fits under the MIN_FREE_SPACE reserve and logs refusals at a limited
 * rate. ConfiguredReserve reads the setting anew at each call; LeavesReserve compares it with the
 * free space; ReportNoSpace logs the reserve again for the message.
 */
#include "utility/disk_reserve.hpp"

#include "common/units.hpp"
#include "config/config.hpp"
#include "logger/logger.hpp"
#include "platform/free_space.hpp"

#include <atomic>
#include <chrono>
#include <string>

namespace sendarbor::utility {

Result<std::uint64_t> ConfiguredReserve() {
  Result<std::int64_t> megabytes = config::GetValueAsInt("MIN_FREE_SPACE");
  if (!megabytes) return megabytes.error();
  // Zero or negative turns the reserve off.
  if (*megabytes <= 0) return std::uint64_t{0};
  return static_cast<std::uint64_t>(MegabytesToBytes(*megabytes));
}

bool LeavesReserve(std::string_view folder, std::uint64_t reserve, std::uint64_t incoming) {
  if (reserve == 0) return true;
  Result<std::uint64_t> free = platform::FreeBytes(folder);
  if (!free) return true;
  // free is compared with incoming first so the unsigned subtraction cannot wrap: free 100,
  // incoming 150 gives false.
  return *free >= incoming && *free - incoming >= reserve;
}

void ReportNoSpace() {
  using Clock = std::chrono::steady_clock;
  // 0 means nothing has been logged yet.
  static std::atomic<Clock::rep> lastLogged{Clock::rep(0)};
  const Clock::rep now = Clock::now().time_since_epoch().count();
  Clock::rep last = lastLogged.load();
  const Clock::rep minute = std::chrono::duration_cast<Clock::duration>(std::chrono::minutes(1)).count();
  if (last != 0 && now - last < minute) return;
  // Only the thread whose exchange succeeds logs, so one line per minute even under concurrent
  // refusals.
  if (!lastLogged.compare_exchange_strong(last, now)) return;  // another thread logs it
  Result<std::uint64_t> reserve = ConfiguredReserve();
  // The reserve field is empty when the setting cannot be read.
  logger::Error(kNoSpaceMessage, {{"reserve", reserve ? std::to_string(*reserve) : std::string()}});
}

}  // namespace sendarbor::utility
