#pragma once
// Random UUIDs for stored names.
#include <string>

namespace sendarbor::utility {

// A random version-4 UUID (RFC 9562) from the system's cryptographic random
// source (Boost.Uuid's random_generator: getrandom(2) on Linux,
// BCryptGenRandom on Windows), in its 36-character lower-case text form. If
// the system cannot deliver random bytes, this throws
// boost::uuids::entropy_error (a std::runtime_error): a fault of the request
// in progress, not a failure the caller can act on.
std::string NewUuidV4();

}  // namespace sendarbor::utility
