#pragma once
// The disk reserve: MIN_FREE_SPACE megabytes (of 1,000,000 bytes) that
// uploads leave free on the user folder's file system. An upload that would
// pass it is refused before its body is read when its length is declared,
// and stopped as soon as the free space falls under it while it streams.
#include "common/error.hpp"

#include <cstdint>
#include <string_view>

namespace sendarbor::utility {

// The reply's text, which the upload page shows.
inline constexpr std::string_view kNoSpaceMessage = "Not enough disk space on the server";

// The reserve in bytes by the setting read now; 0 when off (0, negative).
Result<std::uint64_t> ConfiguredReserve();

// Whether incoming more bytes leave reserve bytes free on the file system of
// folder. True when reserve is 0, and when the free space cannot be read (the
// writes themselves then tell what is wrong). A blocking call.
bool LeavesReserve(std::string_view folder, std::uint64_t reserve, std::uint64_t incoming);

// Logs that an upload was refused for the reserve, as an ERROR at most once
// a minute however many are refused.
void ReportNoSpace();

}  // namespace sendarbor::utility
