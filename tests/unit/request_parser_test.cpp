#include "http/request_parser.hpp"

#include <gtest/gtest.h>

#include <boost/beast/http/error.hpp>

#include <string>

namespace sendarbor::http {
namespace {

// Feeds head to a parser slice bytes at a time, dropping what it uses as a
// connection's read buffer does; the failure that ended it, or none.
boost::system::error_code FeedInSlices(const std::string& head, std::size_t limit, std::size_t slice) {
  RequestParser parser(limit);
  std::string pending;
  boost::system::error_code ec;
  for (std::size_t at = 0; at < head.size() && !parser.is_header_done(); at += slice) {
    pending += head.substr(at, slice);
    pending.erase(0, parser.Put(pending, ec));
    if (ec && ec != boost::beast::http::error::need_more) return ec;
  }
  return ec;
}

std::string HeadWithHeaders(int count) {
  std::string head = "GET /files HTTP/1.1\r\nHost: x\r\n";
  for (int i = 0; i < count; ++i) head += "X-" + std::to_string(i) + ": 1\r\n";
  return head + "\r\n";
}

TEST(RequestParser, HeadLimitCountsTheWholeHeadHoweverItArrives) {
  const std::string big = HeadWithHeaders(10000);  // about 106 KB
  const std::string small = HeadWithHeaders(1000);  // about 10 KB
  for (std::size_t slice : {std::size_t{1000}, std::size_t{16384}, std::size_t{60000}, big.size()}) {
    SCOPED_TRACE(slice);
    EXPECT_EQ(FeedInSlices(big, 64 * 1024, slice), boost::beast::http::error::header_limit);
    EXPECT_FALSE(FeedInSlices(small, 64 * 1024, slice));
  }
}

TEST(RequestParser, FoldedHeaderLinesAreRefusedHoweverTheyArrive) {
  const std::string folded = "GET /files HTTP/1.1\r\nHost: x\r\nX-Long: a\r\n b\r\n\r\n";
  const std::string tabbed = "GET /files HTTP/1.1\r\nHost: x\r\nX-Long: a\r\n\tb\r\n\r\n";
  for (std::size_t slice : {std::size_t{1}, std::size_t{7}, folded.size()}) {
    SCOPED_TRACE(slice);
    EXPECT_TRUE(FeedInSlices(folded, 64 * 1024, slice));
    EXPECT_TRUE(FeedInSlices(tabbed, 64 * 1024, slice));
  }
  // A value that merely holds spaces and tabs is fine.
  EXPECT_FALSE(FeedInSlices("GET / HTTP/1.1\r\nHost: x\r\nX: a \t b\r\n\r\n", 64 * 1024, 1));
}

}  // namespace
}  // namespace sendarbor::http
