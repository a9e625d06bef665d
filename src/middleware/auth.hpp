#pragma once
// Gives every request its user folder under the request value "user".
#include "http/message.hpp"

namespace sendarbor::middleware {

// The user folder: UPLOAD_FOLDER joined with "public".
std::string UserFolder();

// Wraps next so that each request carries "user" = the user folder.
http::Handler Auth(http::Handler next);
http::CachedHandler AuthCached(http::CachedHandler next);

}  // namespace sendarbor::middleware
