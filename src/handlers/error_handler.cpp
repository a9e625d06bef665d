#include "handlers/app_error.hpp"

#include "logger/logger.hpp"
#include "templates/templates.hpp"

namespace sendarbor::handlers {

void SetPage(http::Reply& w, std::string page) {
  if (!w.HasHeader("Content-Type")) w.SetHeader("Content-Type", "text/html; charset=utf-8");
  if (w.body.empty()) w.body = std::move(page);
  else w.body += page;
}

namespace {

void RenderError(http::Reply& w, const AppError& e) {
  const bool notFound = e.Code == 404;
  if (notFound) {
    logger::Info("Not found", {{"error", e.Error}});
  } else {
    logger::Error("Server failure", {{"error", e.Error}});
  }
  w.status = static_cast<unsigned>(e.Code);
  templates::SiteData data{notFound ? "404 - Not found" : "Server Error", e.Message};
  auto page = templates::Render(notFound ? templates::TemplateSet::NotFound : templates::TemplateSet::ServerError, data);
  if (!page) {
    logger::Error(notFound ? "Cant render not found template" : "Cant render server error template",
                  {{"error", page.error()}});
    return;
  }
  SetPage(w, std::move(*page));
}

}  // namespace

http::Handler ErrorHandler(PageHandler page) {
  return [page = std::move(page)](http::Request& req) -> http::Response {
    http::Reply w;
    if (std::optional<AppError> e = page(w, req)) RenderError(w, *e);
    return w;
  };
}

}  // namespace sendarbor::handlers
