#pragma once
// What the handlers that touch the disk share: the user folder from the
// request, and the names below it that queries give.
#include "http/message.hpp"

#include <string>

namespace sendarbor::controllers {

// The request's user folder. Auth puts it into every request of the routes
// that touch the disk; a request without it (a route mounted without Auth)
// gets the user folder of the configuration, which is the same folder.
std::string UserFolder(const http::Request& r);

// The sanitized "folder" and "file" values joined into a name relative to the
// user folder, cleaned ("." for the user folder itself). A "file" of ".."
// may step above it; opening through platform::Root refuses that.
std::string BelowUserFolder(std::string_view queryFolder, std::string_view queryFile = {});

}  // namespace sendarbor::controllers
