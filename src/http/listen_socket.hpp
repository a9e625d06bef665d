#pragma once
// Settings of the listening socket whose form differs between systems.
#include "http/socket_handle.hpp"

namespace sendarbor::http {

// Lets the listener bind its port while connections of an earlier process on
// it linger, without letting a second server take a port that one is
// listening on: SO_REUSEADDR on POSIX systems; SO_EXCLUSIVEADDRUSE on
// Windows, where SO_REUSEADDR would allow just that. A failure leaves the
// socket as it is.
void AllowRebind(SocketHandle listener);

}  // namespace sendarbor::http
