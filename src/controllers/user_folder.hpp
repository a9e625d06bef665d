#pragma once
// What the handlers that touch the disk share: the user folder from the
// request, and the check that a path stays inside it.
#include "common/error.hpp"
#include "http/message.hpp"

#include <string>

namespace sendarbor::controllers {

// The request's user folder; without one the request is abandoned as an
// internal fault (the reply is marked so) and nullptr is returned.
const std::string* RequireUserFolder(http::Reply& w, const http::Request& r);

// Fails when path, with its symbolic links resolved, lies outside the user
// folder: such a path is treated as missing, so nothing outside is ever read.
Result<void> CheckInside(const std::string& userFolder, const std::string& path);

// The sanitized "folder" and "file" values joined into a name relative to the
// user folder, cleaned ("." for the user folder itself). A "file" of ".."
// may step above it; opening through platform::Root refuses that.
std::string BelowUserFolder(std::string_view queryFolder, std::string_view queryFile = {});

}  // namespace sendarbor::controllers
