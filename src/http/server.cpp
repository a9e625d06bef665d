// The server as a whole: the network threads, the blocking workers and the
// read buffers all connections share, the registry of open connections, and
// the orderly stop.
#include "http/server.hpp"

#include "http/buffer_pool.hpp"
#include "http/connection.hpp"
#include "http/listener.hpp"
#include "http/tls_reload.hpp"
#include "logger/general_log.hpp"
#include "logger/logger.hpp"
#include "platform/process.hpp"
#include "platform/stop_requests.hpp"
#include "platform/thread_rule.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

namespace sendarbor::http {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Read buffers: large enough that a fast upload moves in few steps; a
// connection holds one only while bytes flow.
constexpr std::size_t kReadBuffer = 256 * 1024;
// Returned buffers kept for reuse; the rest go back to the system.
constexpr std::size_t kKeptBuffers = 8;
// Once this many connections have ended since, free memory goes back to the system.
constexpr std::size_t kTrimAfter = 128;

class Server {
 public:
  // contexts: the network threads' own; the first one also runs the control strand.
  Server(const std::vector<asio::io_context*>& contexts, const Router& router, const ServerLimits& limits,
         std::function<void()> onStop, TlsSettingsHolder* tls, std::string tlsPort)
      : limits_(limits),
        onStop_(std::move(onStop)),
        pool_(std::max(1u, limits.blockingThreads)),
        buffers_(kReadBuffer, kKeptBuffers),
        context_{router, limits_, pool_, buffers_, tls, "", [this](Connection& c, std::exception_ptr e) { Ended(c, e); }},
        redirectContext_{router, limits_, pool_, buffers_, nullptr, std::move(tlsPort),
                         [this](Connection& c, std::exception_ptr e) { Ended(c, e); }},
        control_(asio::make_strand(*contexts.front())),
        listener_(contexts, control_),
        redirectListener_(contexts, control_),
        stopRequests_(control_),
        drain_(control_),
        grace_(control_) {
    if (tls != nullptr) reloader_.emplace(control_, pool_, *tls);
  }

  Result<void> Listen(const tcp::endpoint& endpoint, const std::string& address) {
    return listener_.Listen(endpoint, address);
  }

  // The plain-HTTP listener that sends every request on to HTTPS.
  Result<void> ListenForRedirects(const tcp::endpoint& endpoint, const std::string& address) {
    redirecting_ = true;
    return redirectListener_.Listen(endpoint, address);
  }

  void Start() {
    asio::co_spawn(control_, listener_.AcceptLoop([this](tcp::socket s) { Accept(std::move(s), context_); }),
                   asio::detached);
    if (redirecting_) {
      asio::co_spawn(control_,
                     redirectListener_.AcceptLoop([this](tcp::socket s) { Accept(std::move(s), redirectContext_); }),
                     asio::detached);
    }
    if (reloader_) reloader_->Start();
    WaitForSignal();
  }

  // Waits for the blocking workers once the network side has ended.
  void Join() { pool_.join(); }

 private:
  void Accept(tcp::socket socket, const ConnectionContext& context);
  // A connection has ended, by the exception fault if one ended it.
  void Ended(Connection& connection, std::exception_ptr fault);
  void Enter(const std::shared_ptr<Connection>& connection);
  void Leave(Connection* connection);
  void WaitForSignal();
  // A stop request: the first one drains (with limits.drain set) or begins
  // the stop, one during the drain begins the stop, one after that cuts.
  void OnStopRequest(const std::string& request);
  void BeginDrain(const std::string& request);
  void BeginStop(const std::string& request);
  // Tells every open connection that the stop began, or (cut) that it ends now.
  void NotifyAll(bool cut);
  void EndStop();

  const ServerLimits limits_;
  std::function<void()> onStop_;
  asio::thread_pool pool_;
  BufferPool buffers_;
  const ConnectionContext context_;
  const ConnectionContext redirectContext_;
  // The listeners, the stop requests, the timers and the stop's steps are
  // used on this strand only (but stopping_, which Leave reads).
  asio::strand<asio::io_context::executor_type> control_;
  Listener listener_;
  Listener redirectListener_;
  bool redirecting_ = false;
  platform::StopRequests stopRequests_;
  std::optional<TlsReloader> reloader_;
  asio::steady_timer drain_;
  asio::steady_timer grace_;
  bool draining_ = false;
  std::atomic<bool> stopping_{false};
  bool cutting_ = false;

  std::mutex connectionsMutex_;
  std::unordered_map<Connection*, std::weak_ptr<Connection>> connections_;
  std::size_t peakSinceTrim_ = 0;
};

void Server::Accept(tcp::socket socket, const ConnectionContext& context) {
  auto connection = std::make_shared<Connection>(std::move(socket), context);
  Enter(connection);
  connection->Start();
}

void Server::Ended(Connection& connection, std::exception_ptr fault) {
  if (fault) {
    try {
      std::rethrow_exception(fault);
    } catch (const std::exception& ex) {
      logger::GeneralLog(fmt::format("http: panic serving connection: {}", ex.what()));
    } catch (...) {
      logger::GeneralLog("http: panic serving connection");
    }
  }
  Leave(&connection);
}

void Server::Enter(const std::shared_ptr<Connection>& connection) {
  std::lock_guard lock(connectionsMutex_);
  connections_.emplace(connection.get(), connection);
  peakSinceTrim_ = std::max(peakSinceTrim_, connections_.size());
}

void Server::Leave(Connection* connection) {
  bool last = false;
  bool trim = false;
  {
    std::lock_guard lock(connectionsMutex_);
    connections_.erase(connection);
    last = connections_.empty();
    // Many connections have ended since the memory was last handed back.
    if (peakSinceTrim_ >= connections_.size() + kTrimAfter) {
      trim = true;
      peakSinceTrim_ = connections_.size();
    }
  }
  if (trim) asio::post(pool_, [] { platform::ReleaseFreeMemory(); });
  if (last && stopping_.load(std::memory_order_acquire)) asio::post(control_, [this] { EndStop(); });
}

void Server::WaitForSignal() {
  stopRequests_.AsyncWait([this](boost::system::error_code ec, std::string request) {
    if (ec) return;  // the stop is over
    OnStopRequest(request);
    WaitForSignal();
  });
}

void Server::OnStopRequest(const std::string& request) {
  if (stopping_.load(std::memory_order_acquire)) {
    if (!cutting_) {
      cutting_ = true;
      NotifyAll(true);
    }
  } else if (draining_ || limits_.drain.count() <= 0) {
    BeginStop(request);
  } else {
    BeginDrain(request);
  }
}

// Nothing changes for clients yet: the listener stays open and connections
// are served as before. Only onStop learns of it (the health check then says
// the server is going), so that a balancer sends new requests elsewhere.
void Server::BeginDrain(const std::string& request) {
  draining_ = true;
  logger::Info("Draining server", {{"signal", request}, {"seconds", std::to_string(limits_.drain.count() / 1000)}});
  if (onStop_) onStop_();
  drain_.expires_after(limits_.drain);
  drain_.async_wait([this, request](boost::system::error_code ec) {
    if (!ec && !stopping_.load(std::memory_order_acquire)) BeginStop(request);
  });
}

void Server::BeginStop(const std::string& request) {
  stopping_.store(true, std::memory_order_release);
  drain_.cancel();
  logger::Info("Stopping server", {{"signal", request}});
  listener_.Close();
  redirectListener_.Close();
  if (reloader_) reloader_->Stop();
  if (onStop_ && !draining_) onStop_();
  NotifyAll(false);
  grace_.expires_after(limits_.stopGrace);
  grace_.async_wait([this](boost::system::error_code ec) {
    if (ec || cutting_) return;
    cutting_ = true;
    NotifyAll(true);
  });
  // Nothing open: the stop is over at once.
  std::lock_guard lock(connectionsMutex_);
  if (connections_.empty()) asio::post(control_, [this] { EndStop(); });
}

void Server::NotifyAll(bool cut) {
  std::vector<std::shared_ptr<Connection>> open;
  {
    std::lock_guard lock(connectionsMutex_);
    for (auto& [raw, weak] : connections_) {
      if (auto c = weak.lock()) open.push_back(std::move(c));
    }
  }
  for (auto& c : open) {
    asio::post(c->Executor(), [c, cut] { c->Stop(cut); });
  }
}

void Server::EndStop() {
  {
    std::lock_guard lock(connectionsMutex_);
    if (!connections_.empty()) return;
  }
  grace_.cancel();
  stopRequests_.Cancel();
}

}  // namespace

Result<void> ListenAndServe(const std::string& address, const Router& router, ServerLimits limits,
                            std::function<void()> onStop, ServeOptions options) {
  platform::KeepRunningOnWriteFailures();
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  // One context per network thread: a connection's work, its socket's
  // readiness and its timers stay on one thread, with no lock shared between
  // the threads and no thread woken for another's work.
  std::vector<std::unique_ptr<asio::io_context>> owned;
  std::vector<asio::io_context*> contexts;
  for (unsigned i = 0; i < threads; ++i) {
    owned.push_back(std::make_unique<asio::io_context>(1));
    contexts.push_back(owned.back().get());
  }
  asio::io_context& ioc = *contexts.front();
  auto endpoint = ResolveListenAddress(ioc, address);
  if (!endpoint) return endpoint.error();
  Server server(contexts, router, limits, std::move(onStop), options.tls, address.substr(address.rfind(':') + 1));
  if (Result<void> listening = server.Listen(*endpoint, address); !listening) return listening.error();
  if (options.tls != nullptr && !options.redirectAddress.empty()) {
    auto redirect = ResolveListenAddress(ioc, options.redirectAddress);
    if (!redirect) return redirect.error();
    if (Result<void> listening = server.ListenForRedirects(*redirect, options.redirectAddress); !listening) {
      return listening.error();
    }
  }
  server.Start();

  // The other contexts run out of work only once the first has: it holds
  // the listeners and the stop, which ends after the last connection.
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> held;
  for (unsigned i = 1; i < threads; ++i) held.emplace_back(contexts[i]->get_executor());

  // The network threads: they never wait on the disk (debug builds check).
  std::vector<std::thread> network;
  for (unsigned i = 0; i < threads; ++i) {
    network.emplace_back([&, i] {
      platform::MarkNetworkThread();
      contexts[i]->run();
      if (i == 0) {
        for (auto& h : held) h.reset();
      }
    });
  }
  for (auto& t : network) t.join();
  server.Join();
  return {};
}

}  // namespace sendarbor::http
