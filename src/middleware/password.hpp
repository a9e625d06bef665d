#pragma once
// The passwords of a share: UPLOAD_PASSWORD guards every way of uploading,
// DOWNLOAD_PASSWORD every other route (with only DOWNLOAD_PASSWORD set, the
// upload routes ask for it too). A request proves it with HTTP Basic
// credentials: any user name, and the password. The compiled-in assets stay
// open (the pages' look holds nothing private). Both are off by default.
#include "http/message.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace sendarbor::middleware {

// What a request of a route does.
enum class Access {
  Upload,      // stores files
  Read,        // lists, shows or sends what is stored
  UploadPage,  // the upload page at "/"; any other path there is a page that reads
};

// The password a request of that kind needs (empty: none), and the realm
// that its refusal names, by the settings read now.
struct Guard {
  std::string password;
  std::string realm;
};
Guard GuardFor(Access access, const http::Request& req);

// The password that the request's "Authorization" header carries in Basic
// form, or nothing.
std::optional<std::string> BasicPassword(std::string_view authorization);

// Compares two passwords in time that does not depend on where they differ.
bool SamePassword(std::string_view given, std::string_view expected);

// Wraps next so that a request needing a password is answered 401 (with
// "WWW-Authenticate: Basic realm=..., charset="UTF-8"") unless it carries it.
// A wrong password is logged with the client's address, and after a few in
// a minute the answers to that address are held back.
http::Handler RequirePassword(Access access, http::Handler next);
// The same for a route's attempt from memory: a request that needs a
// password it does not carry is left to the route's handler.
http::CachedHandler RequirePasswordCached(Access access, http::CachedHandler next);

}  // namespace sendarbor::middleware
