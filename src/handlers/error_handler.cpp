/*
 * Turns a page handler's AppError into a reply. ErrorHandler lets the handler write into a fresh
 * Reply, and on failure renders either the JSON form or the error page, both of which log through
 * LogError first. SetPage and SetJson put a body into the reply, and AsksForJson picks the form
 * from the query or from the order of the Accept ranges.
 */
#include "handlers/app_error.hpp"

#include "http/accept.hpp"
#include "logger/logger.hpp"
#include "templates/templates.hpp"
#include "text/json.hpp"

#include <fmt/format.h>

namespace sendarbor::handlers {

void SetPage(http::Reply& w, std::string page) {
  // A Content-Type the handler already set is kept.
  if (!w.HasHeader("Content-Type")) w.SetHeader("Content-Type", "text/html; charset=utf-8");
  // A body the handler already wrote is kept, and the page is added after it.
  if (w.body.empty()) w.body = std::move(page);
  else w.body += page;
}

void SetJson(http::Reply& w, std::string json) {
  w.SetHeader("Content-Type", "application/json");
  w.SetHeader("X-Content-Type-Options", "nosniff");
  w.body = std::move(json);
  w.body += '\n';
}

bool AsksForJson(const http::Request& req) {
  if (req.Query("format") == "json") return true;
  return http::FirstNamed(http::AcceptedRanges(req), {"text/html", "application/json"}) == "application/json";
}

namespace {

void LogError(const AppError& e) {
  if (e.Code == 404) {
    logger::Info("Not found", {{"error", e.Error}});
  } else {
    logger::Error("Server failure", {{"error", e.Error}});
  }
}

void RenderJsonError(http::Reply& w, const AppError& e) {
  LogError(e);
  // Drops everything the handler already wrote, headers included, so no part of a page mixes with
  // the JSON.
  w = http::Reply();
  w.status = static_cast<unsigned>(e.Code);
  std::string json = "{\"error\":";
  text::AppendJsonString(json, e.Message, text::JsonFlavor::Log);
  // The doubled brace is fmt's escape for one "}", so Code 404 ends the text with ,"status":404}.
  json += fmt::format(",\"status\":{}}}", e.Code);
  SetJson(w, std::move(json));
}

void RenderError(http::Reply& w, const AppError& e) {
  const bool notFound = e.Code == 404;
  LogError(e);
  w.status = static_cast<unsigned>(e.Code);
  templates::SiteData data{notFound ? "404 - Not found" : "Server Error", e.Message};
  auto page = templates::Render(notFound ? templates::TemplateSet::NotFound : templates::TemplateSet::ServerError, data);
  if (!page) {
    logger::Error(notFound ? "Cant render not found template" : "Cant render server error template",
                  {{"error", page.error()}});
    // The reply keeps the status set above and whatever body the handler wrote.
    return;
  }
  SetPage(w, std::move(*page));
}

}  // namespace

http::Handler ErrorHandler(PageHandler page, Offers offers) {
  return [page = std::move(page), offers](http::Request& req) -> http::Response {
    http::Reply w;
    std::optional<AppError> e = page(w, req);
    if (e && offers == Offers::HtmlAndJson && AsksForJson(req)) {
      RenderJsonError(w, *e);
    } else if (e) {
      RenderError(w, *e);
    }
    // This header is set after either error path, so the reset in RenderJsonError cannot remove
    // it.
    if (offers == Offers::HtmlAndJson) w.SetHeader("Vary", "Accept");
    return w;
  };
}

}  // namespace sendarbor::handlers
