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

// What a page route answers in: its HTML page only, or also JSON for the
// requests that ask for it (AsksForJson).
enum class Offers { Html, HtmlAndJson };

// Serves a request through a page handler, logging its AppError and
// rendering it as the error page, or, on a route that offers JSON and for a
// request that asks for it, as {"error": Message, "status": Code}. The
// replies of a route that offers JSON say that they vary with "Accept".
http::Handler ErrorHandler(PageHandler page, Offers offers = Offers::Html);

// Whether the request asks for JSON rather than the page: "format=json" in
// its query, or an "Accept" that names application/json before text/html.
bool AsksForJson(const http::Request& req);

// Puts a JSON text into the reply as its body (a line feed is added).
void SetJson(http::Reply& w, std::string json);

// Puts a rendered page into the reply as its HTML body.
void SetPage(http::Reply& w, std::string page);

}  // namespace sendarbor::handlers
