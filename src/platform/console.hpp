#pragma once
// The program's standard output and standard error.
#include <string_view>

namespace sendarbor::platform {

// Writes bytes to standard output as they are (no line-end translation), in
// as few writes as the system allows. When standard output is closed or full
// the rest is lost; the caller goes on.
void WriteStdout(std::string_view bytes);

// Writes bytes to standard error as they are (no line-end translation) and
// flushes them.
void WriteStderr(std::string_view bytes);

}  // namespace sendarbor::platform
