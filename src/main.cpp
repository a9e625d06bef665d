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
#include "platform/process.hpp"
#include "templates/templates.hpp"
#include "utility/autoclean.hpp"

#include <cstdio>
#include <cstdlib>

using namespace sendarbor;

namespace {

http::Router Routes() {
  using handlers::ErrorHandler;
  using http::Work;
  using middleware::Auth;
  http::Router router;
  // Handlers run on the blocking workers, but for those marked memory-only.
  router.Handle("GET /assets/", handlers::ServeAssets, Work::Memory);
  router.Handle("GET /", Auth(ErrorHandler(controllers::Index)), Work::Memory);
  router.Handle("GET /files", Auth(ErrorHandler(controllers::Files)));
  router.Handle("GET /file", Auth(ErrorHandler(controllers::File)));
  router.Handle("GET /download", Auth(ErrorHandler(controllers::Download)));
  router.Handle("GET /zip", Auth(ErrorHandler(controllers::Zip)));
  router.Handle("GET /qrcode", Auth(ErrorHandler(controllers::QrCode)), Work::Memory);
  router.Handle("POST /upload", Auth(controllers::Upload));
  router.Handle("GET /healthz", Auth(controllers::Healthz));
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

}  // namespace

int main() {
  // The application logger does not exist yet: a failure here is a dated
  // line on standard error.
  if (Result<void> loaded = config::NewConfiguration("config.conf"); !loaded) logger::Fatal(loaded.error().Text());
  config::CompleteDefaults();
  logger::NewLogger(config::GetValue("LOG_LEVEL"));

  if (Result<void> result = templates::LoadTemplates(); !result) {
    std::fprintf(stderr, "%s\n", result.error().Text().c_str());
    return 1;
  }
  if (Result<void> result = platform::MkdirAll(middleware::UserFolder()); !result) logger::Fatal(result.error().Text());
  platform::RaiseOpenFilesLimit();

  const Timing timing = ProgramTiming();
  const http::Router router = Routes();
  auto maintenance = utility::Maintenance::Start(timing.maintenancePeriod);
  if (!maintenance) logger::Error("Cant start auto clean", {{"error", maintenance.error()}});

  std::string ip = config::GetValue("IP");
  std::string port = config::GetValue("PORT");
  logger::WriteStartLine(ip, port, config::GetValue("VERSION"));
  Result<void> served = http::ListenAndServe(ip + ":" + port, router, timing.limits, [&maintenance] {
    controllers::MarkStopping();
    if (maintenance) (*maintenance)->RequestStop();
  });
  if (!served) logger::Fatal(served.error().Text());
  return 0;
}
