#include "http/request_parser.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>

namespace sendarbor::http {

RequestParser::RequestParser(std::size_t maxHeadBytes) : maxHeadBytes_(maxHeadBytes) {
  header_limit(static_cast<std::uint32_t>(maxHeadBytes));
  body_limit(boost::none);  // uploads have no size limit here
}

std::size_t RequestParser::Put(std::string_view bytes, boost::system::error_code& ec) {
  ec = {};
  const bool inHead = !is_header_done();
  std::size_t used = 0;
  // One call stops at the end of the head or of a chunk's framing; go on
  // while it makes progress.
  while (used < bytes.size() && !is_done()) {
    std::size_t n = put(boost::asio::const_buffer(bytes.data() + used, bytes.size() - used), ec);
    used += n;
    if (ec || n == 0 || (is_header_done() && !eager())) break;
  }
  // A header line folded onto the next (obs-fold) is refused: the parser
  // would join the lines, and peers that read the head otherwise would not.
  // The parser uses a line only once it has seen the byte after it, so a
  // fold lies whole in the bytes used by one call.
  if (inHead && (!ec || ec == boost::beast::http::error::need_more)) {
    std::string_view head(bytes.data(), used);
    if (head.find("\n ") != std::string_view::npos || head.find("\n\t") != std::string_view::npos) {
      ec = boost::beast::http::error::bad_field;
      return used;
    }
    // The parser judges its limit by the bytes of one call only, so a head
    // that arrives in pieces, whose whole lines are used as they come, would
    // slip past it: count the head over all calls here. Before the body is
    // accepted a call uses nothing past the head.
    headBytesUsed_ += used;
    const bool tooLong = is_header_done() ? headBytesUsed_ > maxHeadBytes_
                                          : headBytesUsed_ + (bytes.size() - used) >= maxHeadBytes_;
    if (tooLong) ec = boost::beast::http::error::header_limit;
  }
  return used;
}

void RequestParser::on_request_impl(boost::beast::http::verb, boost::beast::string_view method, boost::beast::string_view target,
                                    int version, boost::system::error_code&) {
  request_.method.assign(method);
  request_.target.assign(target);
  request_.version = static_cast<unsigned>(version);
}

void RequestParser::on_field_impl(boost::beast::http::field, boost::beast::string_view name, boost::beast::string_view value,
                                  boost::system::error_code&) {
  request_.headers.push_back(Header{std::string(name), std::string(value)});
}

std::size_t RequestParser::on_body_impl(boost::beast::string_view body, boost::system::error_code&) {
  if (!body.empty()) pieces_.emplace_back(body.data(), body.size());
  return body.size();
}

std::size_t RequestParser::on_chunk_body_impl(std::uint64_t, boost::beast::string_view body, boost::system::error_code&) {
  if (!body.empty()) pieces_.emplace_back(body.data(), body.size());
  return body.size();
}

}  // namespace sendarbor::http
