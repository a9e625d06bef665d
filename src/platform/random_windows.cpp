/*
 * Fills the buffer from the system-preferred generator in chunks, because each call takes its byte
 * count as a ULONG.
 */
#include "platform/random.hpp"

#include <windows.h>
#include <bcrypt.h>

#include <cerrno>
#include <system_error>

namespace sendarbor::platform {

void RandomBytes(unsigned char* out, std::size_t size) {
  while (size > 0) {
    // The cap keeps every chunk within what a ULONG can hold, so size is never truncated.
    ULONG chunk = size > 0x40000000 ? 0x40000000 : static_cast<ULONG>(size);
    NTSTATUS status = ::BCryptGenRandom(nullptr, out, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    // A negative NTSTATUS is a failure; it is reported as EIO.
    if (status < 0) throw std::system_error(EIO, std::generic_category(), "BCryptGenRandom");
    out += chunk;
    size -= chunk;
  }
}

}  // namespace sendarbor::platform
