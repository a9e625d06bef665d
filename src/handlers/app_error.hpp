#pragma once
// What a page handler returns on failure, and the adapter that turns it into
// a logged error page.
#include "common/error.hpp"
#include "http/message.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace sendarbor::handlers {

struct AppError {
  ::sendarbor::Error Error;  // the underlying failure, logged
  std::string Message;       // the sentence on the error page
  std::int64_t Code = 500;   // the reply's status; 404 selects the not-found page
};

// A page handler: writes its whole reply and returns nothing, or returns an
// AppError while the reply still needs its body.
using PageHandler = std::function<std::optional<AppError>(http::Reply&, const http::Request&)>;

// Serves a request through a page handler, rendering and logging its AppError.
http::Handler ErrorHandler(PageHandler page);

// Puts a rendered page into the reply as its HTML body.
void SetPage(http::Reply& w, std::string page);

}  // namespace sendarbor::handlers
