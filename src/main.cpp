// sendarbor: a self-hosted web server for sharing files.
#include "config/config.hpp"
#include "controllers/controllers.hpp"
#include "controllers/public_origin.hpp"
#include "handlers/app_error.hpp"
#include "handlers/file_server.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "http/tls_context.hpp"
#include "logger/general_log.hpp"
#include "logger/logger.hpp"
#include "middleware/auth.hpp"
#include "middleware/password.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "templates/templates.hpp"
#include "utility/autoclean.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace sendarbor;

namespace {

http::Router Routes() {
  using handlers::ErrorHandler;
  using http::Work;
  using middleware::Access;
  using middleware::Auth;
  using middleware::AuthCached;
  // Each route's user folder, and the password that its kind of access needs.
  auto guarded = [](Access access, http::Handler handler) {
    return middleware::RequirePassword(access, Auth(std::move(handler)));
  };
  http::Router router;
  // Handlers run on the blocking workers, but for those marked memory-only.
  router.Handle("GET /assets/", handlers::ServeAssets, Work::Memory);
  router.Handle("GET /", guarded(Access::UploadPage, ErrorHandler(controllers::Index)), Work::Memory);
  router.Handle("GET /files", guarded(Access::Read, ErrorHandler(controllers::Files, handlers::Offers::HtmlAndJson)));
  router.Handle("GET /file", guarded(Access::Read, ErrorHandler(controllers::File, handlers::Offers::HtmlAndJson)));
  router.Handle("GET /download", guarded(Access::Read, ErrorHandler(controllers::Download)),
                middleware::RequirePasswordCached(Access::Read, AuthCached(controllers::DownloadCached)));
  router.Handle("GET /zip", guarded(Access::Read, ErrorHandler(controllers::Zip)));
  router.Handle("GET /qrcode", guarded(Access::Read, ErrorHandler(controllers::QrCode)), Work::Memory);
  router.Handle("POST /upload", guarded(Access::Upload, controllers::Upload));
  // Load balancers ask without credentials: the answer tells nothing of what is stored.
  router.Handle("GET /healthz", Auth(controllers::Healthz));
  // The share for file managers (WebDAV): reading as the pages read, every
  // method that could write as uploads.
  router.Handle("OPTIONS /dav/", guarded(Access::Read, controllers::DavOptions), Work::Memory);
  router.Handle("PROPFIND /dav/", guarded(Access::Read, controllers::DavPropfind));
  router.Handle("GET /dav/", guarded(Access::Read, controllers::DavGet));
  router.Handle("PUT /dav/", guarded(Access::Upload, controllers::DavPut));
  router.Handle("MKCOL /dav/", guarded(Access::Upload, controllers::DavMkcol));
  router.Handle("COPY /dav/", guarded(Access::Upload, controllers::DavCopy));
  router.Handle("MOVE /dav/", guarded(Access::Upload, controllers::DavMove));
  router.Handle("DELETE /dav/", guarded(Access::Upload, controllers::DavDelete));
  router.Handle("PROPPATCH /dav/", guarded(Access::Upload, controllers::DavProppatch));
  router.Handle("LOCK /dav/", guarded(Access::Upload, controllers::DavLock));
  router.Handle("UNLOCK /dav/", guarded(Access::Upload, controllers::DavUnlock));
  for (const char* method : {"OPTIONS", "POST", "HEAD", "PATCH", "DELETE"}) {
    router.Handle(std::string(method) + " /tus/", guarded(Access::Upload, controllers::Tus));
  }
  // A file at any path that no route above claims (curl -T).
  router.HandleRest("PUT /", guarded(Access::Upload, controllers::Put));
  return router;
}

// The limits of the server and the period of the background clean-up. A
// build for the time-out tests shortens them, so that those tests need not
// wait minutes; the shipped program takes them as they are.
// The longest drain: a day.
constexpr std::int64_t kMaxDrainSeconds = 86400;

struct Timing {
  http::ServerLimits limits;
  std::chrono::steady_clock::duration maintenancePeriod = utility::autoCleanPeriod;
};

// DRAIN_SECONDS, read and checked; 0 (no drain) when unusable, which is logged.
std::chrono::seconds DrainTime() {
  auto seconds = config::GetValueAsInt("DRAIN_SECONDS");
  if (seconds && (*seconds < 0 || *seconds > kMaxDrainSeconds)) {
    seconds = Error::Plain("value " + std::to_string(*seconds) + " is out of the range 0 to " +
                           std::to_string(kMaxDrainSeconds));
  }
  if (!seconds) {
    logger::Error("Cant get DRAIN_SECONDS as int", {{"error", seconds.error()}});
    return {};
  }
  return std::chrono::seconds(*seconds);
}

Timing ProgramTiming() {
  Timing t;
  t.limits.drain = DrainTime();
#ifdef SENDARBOR_SHORT_TIMEOUTS
  using namespace std::chrono_literals;
  t.limits.headTimeout = 3s;
  t.limits.idleTimeout = 2s;
  t.limits.stopGrace = 4s;
  t.maintenancePeriod = 1s;
#endif
  return t;
}

// The TLS settings named by TLS_CERT and TLS_KEY, read before anything is
// served; none when neither is set. A fault in them stops the program.
std::unique_ptr<http::TlsSettingsHolder> LoadTls() {
  const std::string cert = config::GetValue("TLS_CERT");
  const std::string key = config::GetValue("TLS_KEY");
  const bool redirect = !config::GetValue("HTTP_REDIRECT_PORT").empty();
  if (cert.empty() && key.empty()) {
    if (redirect) logger::Fatal("HTTP_REDIRECT_PORT needs TLS: set TLS_CERT and TLS_KEY too");
    return nullptr;
  }
  if (cert.empty() || key.empty()) {
    logger::Fatal(cert.empty() ? "TLS_KEY is set without TLS_CERT: set both, or neither"
                               : "TLS_CERT is set without TLS_KEY: set both, or neither");
  }
  Result<http::TlsSettings> settings = http::LoadTlsSettings(cert, key);
  if (!settings) logger::Fatal(settings.error().Text());
  return std::make_unique<http::TlsSettingsHolder>(cert, key, std::move(*settings));
}

}  // namespace

int main() {
  platform::KeepLargeBlocksApart();
  // The application logger does not exist yet: a failure here is a dated
  // line on standard error.
  if (Result<void> loaded = config::NewConfiguration("config.conf"); !loaded) logger::Fatal(loaded.error().Text());
  config::CompleteDefaults();
  // Before the logger: a fault in the TLS files is a dated line on standard error.
  std::unique_ptr<http::TlsSettingsHolder> tls = LoadTls();
  if (Result<void> proxies = controllers::CheckTrustedProxies(); !proxies) logger::Fatal(proxies.error().Text());
  logger::NewLogger(config::GetValue("LOG_LEVEL"));

  if (Result<void> result = templates::LoadTemplates(); !result) {
    std::fprintf(stderr, "%s\n", result.error().Text().c_str());
    return 1;
  }
  // Checking the templates used a few megabytes for a moment.
  platform::ReleaseFreeMemory();
  if (Result<void> result = platform::MkdirAll(middleware::UserFolder()); !result) logger::Fatal(result.error().Text());
  platform::RaiseOpenFilesLimit();

  const Timing timing = ProgramTiming();
  const http::Router router = Routes();
  auto maintenance = utility::Maintenance::Start(timing.maintenancePeriod);
  if (!maintenance) logger::Error("Cant start auto clean", {{"error", maintenance.error()}});

  std::string ip = config::GetValue("IP");
  std::string port = config::GetValue("PORT");
  logger::WriteStartLine(ip, port, config::GetValue("VERSION"));
  if (!tls && (!config::GetValue("UPLOAD_PASSWORD").empty() || !config::GetValue("DOWNLOAD_PASSWORD").empty())) {
    logger::WriteStartWarning("Passwords cross the network readable over plain HTTP: set TLS_CERT and TLS_KEY");
  }
  http::ServeOptions options;
  options.tls = tls.get();
  if (tls && !config::GetValue("HTTP_REDIRECT_PORT").empty()) options.redirectAddress = ip + ":" + config::GetValue("HTTP_REDIRECT_PORT");
  Result<void> served = http::ListenAndServe(
      ip + ":" + port, router, timing.limits,
      [&maintenance] {
        controllers::MarkStopping();
        if (maintenance) (*maintenance)->RequestStop();
      },
      options);
  if (!served) logger::Fatal(served.error().Text());
  return 0;
}
