// sendarbor: a self-hosted web server for sharing files.
#include "config/config.hpp"
#include "controllers/controllers.hpp"
#include "handlers/app_error.hpp"
#include "handlers/file_server.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "logger/general_log.hpp"
#include "logger/logger.hpp"
#include "middleware/auth.hpp"
#include "platform/fs.hpp"
#include "templates/templates.hpp"
#include "utility/autoclean.hpp"

#include <cstdio>
#include <cstdlib>

using namespace sendarbor;

namespace {

http::Router Routes() {
  using handlers::ErrorHandler;
  using middleware::Auth;
  http::Router router;
  router.Handle("GET /assets/", handlers::ServeAssets);
  router.Handle("GET /", Auth(ErrorHandler(controllers::Index)));
  router.Handle("GET /files", Auth(ErrorHandler(controllers::Files)));
  router.Handle("GET /file", Auth(ErrorHandler(controllers::File)));
  router.Handle("GET /download", Auth(ErrorHandler(controllers::Download)));
  router.Handle("GET /zip", Auth(ErrorHandler(controllers::Zip)));
  router.Handle("GET /qrcode", Auth(ErrorHandler(controllers::QrCode)));
  router.Handle("POST /upload", Auth(controllers::Upload));
  return router;
}

}  // namespace

int main() {
  config::NewConfiguration("config.conf");
  config::CompleteDefaults();
  logger::NewLogger(config::GetValue("LOG_LEVEL"));

  if (Error e = templates::LoadTemplates()) {
    std::fprintf(stderr, "%s\n", e.Text().c_str());
    return 1;
  }
  if (Error e = platform::MkdirAll(middleware::UserFolder())) logger::Fatal(e.Text());

  const http::Router router = Routes();
  if (Error e = utility::StartAutoClean()) logger::Error("Cant start auto clean", {{"error", e}});

  std::string ip = config::GetValue("IP");
  std::string port = config::GetValue("PORT");
  logger::WriteStartLine(ip, port, config::GetValue("VERSION"));
  Error e = http::ListenAndServe(ip + ":" + port, router);
  logger::Fatal(e.Text());
}
