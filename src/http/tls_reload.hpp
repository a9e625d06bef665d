#pragma once
// Keeps a server's TLS settings up to date while it runs: the certificate
// and key files are read again when they change on disk (certbot renews
// them in place) and when the process gets SIGHUP. Connections already open
// keep the settings they began with; a pair that does not load leaves the
// old one in use and is logged as an error.
#include "http/tls_context.hpp"
#include "platform/reload_requests.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include <chrono>
#include <cstdint>
#include <string>

namespace sendarbor::http {

class TlsReloader {
 public:
  // How often the files are looked at.
  static constexpr std::chrono::seconds kPeriod{2};

  // control: the strand every call is made on; pool: where the files are read.
  TlsReloader(const boost::asio::any_io_executor& control, boost::asio::thread_pool& pool, TlsSettingsHolder& holder);

  void Start();
  void Stop();

 private:
  boost::asio::awaitable<void> Watch();
  void WaitForSignal();
  // Which version of the two files is on disk: their sizes, times and inodes.
  std::string FilesVersion() const;

  boost::asio::thread_pool& pool_;
  TlsSettingsHolder& holder_;
  boost::asio::steady_timer timer_;
  platform::ReloadRequests signals_;
  bool signalled_ = false;
  bool stopped_ = false;
};

}  // namespace sendarbor::http
