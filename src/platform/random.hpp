#pragma once
// The system's cryptographic random source.
#include <cstddef>

namespace sendarbor::platform {

// Fills size bytes at out from the system's cryptographic random source
// (getrandom(2); BCryptGenRandom on Windows). Throws std::system_error when
// the system cannot deliver them.
void RandomBytes(unsigned char* out, std::size_t size);

}  // namespace sendarbor::platform
