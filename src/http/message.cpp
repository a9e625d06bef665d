/*
 * Request and reply helpers. Both share a case-insensitive header lookup that returns the first
 * match. Query parameters are read through Boost.URL, and a request also keeps a small key/value
 * store. A file body's size is totalled from its pieces, and plain-error and redirect replies are
 * built with their status text. SetHeader removes every header of that name before appending the
 * new one.
 */
#include "http/message.hpp"

#include "text/html.hpp"

#include <charconv>

#include <boost/url/parse.hpp>
#include <boost/url/params_view.hpp>
#include <boost/url/parse_query.hpp>
#include <boost/url/url_view.hpp>

namespace sendarbor::http {

namespace {

// A linear scan that compares names case-insensitively and returns a pointer into the vector,
// which stays valid only until the vector changes.
const Header* FindHeader(const std::vector<Header>& headers, std::string_view name) {
  for (const Header& h : headers) {
    if (EqualsIgnoreCase(h.name, name)) return &h;
  }
  return nullptr;
}

}  // namespace

std::string_view Request::HeaderValue(std::string_view name) const {
  const Header* h = FindHeader(headers, name);
  // A missing header and an empty one both give an empty view; HasHeader tells them apart.
  return h ? std::string_view(h->value) : std::string_view();
}

bool Request::HasHeader(std::string_view name) const { return FindHeader(headers, name) != nullptr; }

std::optional<std::uint64_t> Request::ContentLength() const {
  // The server has checked the header's form before any handler sees it.
  const Header* h = FindHeader(headers, "Content-Length");
  if (h == nullptr) return std::nullopt;
  std::uint64_t length = 0;
  auto [end, ec] = std::from_chars(h->value.data(), h->value.data() + h->value.size(), length);
  // Anything but a complete run of digits is refused, so "12 " or a value past 2^64-1 gives
  // nullopt, the same as no header.
  if (ec != std::errc() || end != h->value.data() + h->value.size()) return std::nullopt;
  return length;
}

std::string Request::Query(std::string_view name) const {
  if (query.empty()) return {};
  // A query that fails to parse, such as one with a bad percent escape, gives the same empty
  // string as an absent parameter.
  if (!boost::urls::parse_query(query)) return {};
  boost::urls::encoding_opts opt;
  opt.space_as_plus = true;
  for (auto param : boost::urls::params_view(query, opt)) {  // decodes %XX and "+" as a space
    // The first occurrence wins, so "x=1&x=2" gives "1"; a bare "x" with no "=" gives an empty
    // string.
    if (param.key == name) return param.has_value ? std::string(param.value) : std::string();
  }
  return {};
}

bool Request::HasQuery(std::string_view name) const {
  if (query.empty() || !boost::urls::parse_query(query)) return false;
  // Without space_as_plus a "+" in a key stays a "+" here, while Query reads it as a space.
  for (auto param : boost::urls::params_view(query)) {
    if (param.key == name) return true;
  }
  return false;
}

// Setting a key again replaces its value in place; a new key is appended, so the entries keep
// their first-set order.
void Request::SetValue(std::string key, std::string value) {
  for (auto& kv : values_) {
    if (kv.first == key) {
      kv.second = std::move(value);
      return;
    }
  }
  values_.emplace_back(std::move(key), std::move(value));
}

const std::string* Request::Value(std::string_view key) const {
  for (const auto& kv : values_) {
    if (kv.first == key) return &kv.second;
  }
  return nullptr;
}

// Sums the literal text and the file range of each piece. Example: pieces (10-byte text, length
// 100) and (5-byte text, length 0) give 115.
std::uint64_t FileBody::Size() const {
  std::uint64_t size = 0;
  for (const Piece& p : pieces) size += p.text.size() + p.length;
  return size;
}

void Reply::SetHeader(std::string_view name, std::string_view value) {
  // Removing first means every earlier header of this name goes, whatever its case, and the new
  // one ends up last.
  RemoveHeader(name);
  AddHeader(name, value);
}

void Reply::AddHeader(std::string_view name, std::string_view value) {
  // Appends even when the name is already present, for headers that may repeat.
  headers.push_back(Header{std::string(name), std::string(value)});
}

std::string_view Reply::HeaderValue(std::string_view name) const {
  const Header* h = FindHeader(headers, name);
  return h ? std::string_view(h->value) : std::string_view();
}

bool Reply::HasHeader(std::string_view name) const { return FindHeader(headers, name) != nullptr; }

void Reply::RemoveHeader(std::string_view name) {
  std::erase_if(headers, [&](const Header& h) { return EqualsIgnoreCase(h.name, name); });
}

Reply PlainError(unsigned status, std::string_view message) {
  Reply r;
  r.status = status;
  r.SetHeader("Content-Type", "text/plain; charset=utf-8");
  r.SetHeader("X-Content-Type-Options", "nosniff");
  r.body.assign(message);
  r.body.push_back('\n');
  return r;
}

Reply Redirect(const Request& req, unsigned status, std::string_view location) {
  Reply r;
  r.status = status;
  r.SetHeader("Location", location);
  // HEAD gets the same Content-Type as GET but no body.
  if (req.method == "GET" || req.method == "HEAD") {
    r.SetHeader("Content-Type", "text/html; charset=utf-8");
  }
  if (req.method == "GET") {
    // The location is escaped as markup so that quotes in it cannot break out of the href
    // attribute.
    r.body = "<a href=\"" + text::EscapeHtml(location, text::HtmlEscape::Markup) + "\">" + std::string(StatusText(status)) + "</a>.\n\n";
  }
  return r;
}

std::string_view StatusText(unsigned status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 301: return "Moved Permanently";
    case 308: return "Permanent Redirect";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 416: return "Requested Range Not Satisfiable";
    case 415: return "Unsupported Media Type";
    case 417: return "Expectation Failed";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 431: return "Request Header Fields Too Large";
    case 460: return "Checksum Mismatch";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    case 507: return "Insufficient Storage";
    // Any code not listed gets the text "Unknown".
    default: return "Unknown";
  }
}

}  // namespace sendarbor::http
