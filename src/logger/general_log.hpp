#pragma once
// The plain channel for fatal stops. Before the application logger exists it
// writes dated lines to standard error; afterwards its messages become INFO
// records of the application logger.
#include <string_view>

namespace sendarbor::logger {

void GeneralLog(std::string_view message);

// Writes message to the general log, waits until the log lines queued
// before it are written, and ends the process with exit status 1.
[[noreturn]] void Fatal(std::string_view message);

}  // namespace sendarbor::logger
