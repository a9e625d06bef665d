/*
 * Watches the certificate and key files on a timer and on reload signals, and has the holder read
 * them again on the pool. Start arms the signal wait and spawns the watch coroutine on the control
 * executor. Both share timer_: a signal cancels it to wake the watch at once, and Stop sets
 * stopped_ and cancels both. A change on disk is loaded only once the same new version is seen on
 * two ticks in a row. A signal loads whatever is there on the next wake.
 */
#include "http/tls_reload.hpp"

#include "http/blocking.hpp"
#include "logger/logger.hpp"
#include "platform/fs.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

namespace sendarbor::http {

namespace asio = boost::asio;

TlsReloader::TlsReloader(const asio::any_io_executor& control, asio::thread_pool& pool, TlsSettingsHolder& holder)
    : pool_(pool), holder_(holder), timer_(control), signals_(control) {}

void TlsReloader::Start() {
  WaitForSignal();
  asio::co_spawn(timer_.get_executor(), Watch(), asio::detached);
}

void TlsReloader::Stop() {
  stopped_ = true;
  timer_.cancel();
  signals_.Cancel();
}

void TlsReloader::WaitForSignal() {
  // Each handler re-arms the wait, so one wait is always outstanding. An error, including the
  // cancellation from Stop, ends the chain.
  signals_.AsyncWait([this](boost::system::error_code ec) {
    if (ec || stopped_) return;
    signalled_ = true;
    timer_.cancel();  // the watch reads the files now
    WaitForSignal();
  });
}

std::string TlsReloader::FilesVersion() const {
  std::string version;
  for (const std::string& file : {holder_.CertFile(), holder_.KeyFile()}) {
    Result<platform::FileInfo> info = platform::Stat(file);
    if (!info) {
      version += "missing;";
      continue;
    }
    // A file replaced by rename changes its inode or device; a file written in place changes its
    // size or time. A file that cannot be stat'ed still yields a fixed text, so that state
    // compares equal too.
    version += fmt::format("{}:{}:{}.{}:{};", info->inode, info->size, info->modified.seconds, info->modified.nanos,
                           info->device);
  }
  return version;
}

asio::awaitable<void> TlsReloader::Watch() {
  std::string seen = co_await RunBlocking(pool_, [this] { return FilesVersion(); });
  std::string changing;  // a new version not yet read: it must stand still for a period first
  while (!stopped_) {
    timer_.expires_after(kPeriod);
    // as_tuple stops the cancellation by a signal or by Stop from throwing out of the coroutine.
    // The error itself is not needed.
    co_await timer_.async_wait(asio::as_tuple(asio::use_awaitable));
    if (stopped_) break;
    const bool signalled = std::exchange(signalled_, false);
    std::string now = co_await RunBlocking(pool_, [this] { return FilesVersion(); });
    if (!signalled) {
      if (now == seen) {
        changing.clear();
        continue;
      }
      // A renewal writes the two files one after the other.
      if (now != changing) {
        changing = now;
        continue;
      }
    }
    seen = now;
    changing.clear();
    Result<void> reloaded = co_await RunBlocking(pool_, [this] { return holder_.Reload(); });
    if (reloaded) {
      logger::Info("TLS certificate loaded", {{"certificate", holder_.CertFile()}});
    } else {
      logger::Error("Cant load TLS certificate", {{"error", reloaded.error()}});
    }
  }
}

}  // namespace sendarbor::http
