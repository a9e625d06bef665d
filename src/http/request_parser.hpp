#pragma once
// Parses requests from bytes the caller read: the head into a Request, and
// the body (with or without chunked coding) into pieces that point into the
// bytes given to Put, so that body bytes are never copied on their way to
// the handler.
#include "http/message.hpp"

#include <boost/beast/http/basic_parser.hpp>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace sendarbor::http {

class RequestParser final : public boost::beast::http::basic_parser<true> {
 public:
  // maxHeadBytes: the request line and headers together; a longer head fails
  // with error::header_limit.
  explicit RequestParser(std::size_t maxHeadBytes);

  // Parses what it can of bytes. Before the head is complete, the request
  // line and header lines that are whole may be used while the rest waits
  // (need_more); once the head is complete, parsing stops after it. The head
  // limit counts every head byte seen over all calls, those used by earlier
  // calls included; a head over it fails with error::header_limit even when
  // it completed (is_header_done()). After AcceptBody, body bytes are used and their pieces
  // added to Pieces(). Returns the number of bytes used, which the caller
  // drops from its buffer; the pieces stay valid as long as those bytes do.
  std::size_t Put(std::string_view bytes, boost::system::error_code& ec);

  // Go on past the head into the body.
  void AcceptBody() { eager(true); }

  // The request as received; valid once is_header_done().
  Request& Head() { return request_; }

  // Body pieces gathered by Put since the last ClearPieces.
  const std::vector<std::string_view>& Pieces() const { return pieces_; }
  void ClearPieces() { pieces_.clear(); }

 private:
  void on_request_impl(boost::beast::http::verb, boost::beast::string_view method, boost::beast::string_view target, int version,
                       boost::system::error_code&) override;
  void on_response_impl(int, boost::beast::string_view, int, boost::system::error_code&) override {}
  void on_field_impl(boost::beast::http::field, boost::beast::string_view name, boost::beast::string_view value,
                     boost::system::error_code&) override;
  void on_header_impl(boost::system::error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, boost::system::error_code&) override {}
  std::size_t on_body_impl(boost::beast::string_view body, boost::system::error_code&) override;
  void on_chunk_header_impl(std::uint64_t, boost::beast::string_view, boost::system::error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view body, boost::system::error_code&) override;
  void on_finish_impl(boost::system::error_code&) override {}

  Request request_;
  std::vector<std::string_view> pieces_;
  std::size_t maxHeadBytes_;
  std::size_t headBytesUsed_ = 0;  // head bytes used by earlier calls
};

}  // namespace sendarbor::http
