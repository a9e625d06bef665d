#include "controllers/public_origin.hpp"

#include "config/config.hpp"
#include "text/ascii.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/url/authority_view.hpp>

#include <optional>
#include <string_view>
#include <vector>

namespace sendarbor::controllers {
namespace {

namespace ip = boost::asio::ip;

// IPv4 peers of an IPv6 socket compare as IPv4.
ip::address Plain(ip::address a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) return ip::make_address_v4(ip::v4_mapped, a.to_v6());
  return a;
}

std::optional<ip::address> ParseAddress(std::string_view text) {
  // Some systems' parsers (Windows') read "1.2.3.4:80" as 1.2.3.4: a port is
  // no part of an address.
  const std::size_t colon = text.rfind(':');
  if (colon != std::string_view::npos && text.find('.') != std::string_view::npos &&
      text.substr(colon + 1).find('.') == std::string_view::npos) {
    return std::nullopt;
  }
  boost::system::error_code ec;
  ip::address a = ip::make_address(text, ec);
  if (ec) return std::nullopt;
  return Plain(a);
}

// The elements of a comma-separated list, trimmed, the empty ones left out.
std::vector<std::string_view> Elements(std::string_view list) {
  std::vector<std::string_view> out;
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    std::string_view element = text::Trim(list.substr(0, comma), text::kSpaceTab);
    if (!element.empty()) out.push_back(element);
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
  }
  return out;
}

// The first element of a header value that proxies append to.
std::string_view FirstElement(std::string_view value) {
  return text::Trim(value.substr(0, value.find(',')), text::kSpaceTab);
}

// The address of a peer "host:port" ("[v6]:port" for IPv6).
std::optional<ip::address> PeerAddress(std::string_view peer) {
  if (peer.starts_with('[')) {
    const std::size_t close = peer.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    return ParseAddress(peer.substr(1, close - 1));
  }
  return ParseAddress(peer.substr(0, peer.rfind(':')));
}

bool Trusted(const http::Request& r) {
  const std::string list = config::GetValue("TRUSTED_PROXIES");
  if (list.empty()) return false;
  std::optional<ip::address> peer = PeerAddress(r.peer);
  if (!peer) return false;
  for (std::string_view element : Elements(list)) {
    if (ParseAddress(element) == peer) return true;
  }
  return false;
}

// Whether host is a host with an optional port, nothing more: no user
// information, only the characters an address may hold.
bool IsHostAndPort(std::string_view host) {
  if (host.empty()) return false;
  auto authority = boost::urls::parse_authority(host);
  return authority && !authority->has_userinfo() && !authority->encoded_host().empty();
}

// Where the server listens, for a request that names no host.
std::string ListeningAuthority() {
  std::string ip = config::GetValue("IP");
  const std::string port = config::GetValue("PORT");
  if (ip.empty() || ip == "0.0.0.0" || ip == "[::]") ip = "localhost";
  return ip + ":" + port;
}

}  // namespace

std::string PublicOrigin(const http::Request& r) {
  std::string_view scheme = r.secure ? "https" : "http";
  std::string_view host = r.authority.empty() ? r.HeaderValue("Host") : std::string_view(r.authority);
  if (Trusted(r)) {
    const std::string proto = text::Lower(FirstElement(r.HeaderValue("X-Forwarded-Proto")));
    if (proto == "http" || proto == "https") scheme = proto == "https" ? "https" : "http";
    std::string_view forwardedHost = FirstElement(r.HeaderValue("X-Forwarded-Host"));
    if (IsHostAndPort(forwardedHost)) host = forwardedHost;
  }
  std::string origin(scheme);
  origin += "://";
  origin += IsHostAndPort(host) ? std::string(host) : ListeningAuthority();
  return origin;
}

Result<void> CheckTrustedProxies() {
  // The views point into list: it must outlive the loop.
  const std::string list = config::GetValue("TRUSTED_PROXIES");
  for (std::string_view element : Elements(list)) {
    if (!ParseAddress(element)) {
      return Error::Plain("TRUSTED_PROXIES: \"" + std::string(element) + "\" is not an IP address");
    }
  }
  return {};
}

}  // namespace sendarbor::controllers
