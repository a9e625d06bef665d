#include "platform/console.hpp"

#include <windows.h>

namespace sendarbor::platform {

namespace {

// Straight to the handle: no text-mode line ends, one line in one write.
void WriteTo(DWORD which, std::string_view bytes) {
  HANDLE out = ::GetStdHandle(which);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  while (!bytes.empty()) {
    DWORD want = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
    DWORD wrote = 0;
    if (!::WriteFile(out, bytes.data(), want, &wrote, nullptr) || wrote == 0) return;  // the record is lost
    bytes.remove_prefix(wrote);
  }
}

}  // namespace

void WriteStdout(std::string_view bytes) { WriteTo(STD_OUTPUT_HANDLE, bytes); }

void WriteStderr(std::string_view bytes) { WriteTo(STD_ERROR_HANDLE, bytes); }

}  // namespace sendarbor::platform
