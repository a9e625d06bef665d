#pragma once
// A streaming reader of multipart bodies (RFC 2046, RFC 7578) that never
// touches a socket: the caller feeds the body piece by piece and pulls events.
#include "common/error.hpp"
#include "http/message.hpp"
#include "http/quoted_printable.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sendarbor::http {

enum class MultipartEvent { NeedMore, PartBegin, PartData, PartEnd, Done, Failed };

// Usage: loop on Next(); on NeedMore call Feed with the next bytes of the
// body, or FeedEnd when the body has ended. Each part gives PartBegin, any
// number of PartData and PartEnd; the closing boundary gives Done. Done and
// Failed are final.
//
// The preamble before the first boundary line and the epilogue after the
// closing one are ignored. Lines may end in "\r\n" or "\n" (the first
// boundary line decides which one separates the parts), and spaces or tabs
// may follow a boundary. Memory stays bounded whatever the input: the
// reader keeps at most one part's header block (kMaxHeaderBlock bytes) and
// a few bytes more than the boundary line, and hands out the content as
// views into the fed bytes. A part with "Content-Transfer-Encoding:
// quoted-printable" (any letter case) is decoded as it streams.
class MultipartReader {
 public:
  // The most bytes a part's header block may take, blank line included.
  static constexpr std::size_t kMaxHeaderBlock = 16 * 1024;

  // boundary: the "boundary" parameter of the body's Content-Type.
  explicit MultipartReader(std::string boundary);

  // The next bytes of the body. Call it only when every byte fed before has
  // been used, which is the case whenever Next() has returned NeedMore. The
  // reader keeps views into bytes until Next() next returns NeedMore, so they
  // must stay alive and unchanged until then. Bytes fed out of turn make the
  // reader fail; bytes after Done are ignored.
  void Feed(std::string_view bytes);

  // The body has ended; from now on Next() never returns NeedMore, and a body
  // that stops before its closing boundary fails with
  // "multipart: unexpected EOF".
  void FeedEnd();

  MultipartEvent Next();

  // The current part's headers in the order received, values trimmed and
  // folded lines joined. Valid after PartBegin until the next PartBegin.
  const std::vector<Header>& PartHeaders() const { return headers_; }

  // The first value of the current part's header name (any letter case), or
  // the empty text.
  std::string_view PartHeader(std::string_view name) const;

  // The last path element of the "filename" parameter of the current part's
  // Content-Disposition (the RFC 2231 extended form wins over the plain one),
  // by text::ClientBaseName. Empty when the part has no such parameter or
  // the header cannot be parsed.
  std::string PartFileName() const;

  // The content bytes of the last PartData; valid until the next Next().
  std::string_view Data() const { return data_; }

  // The failure, after Next() has returned Failed.
  const Error& Failure() const { return *failure_; }

 private:
  enum class State { Preamble, BoundaryLine, Headers, Body, Done, Failed };
  enum class Match { No, Yes, NeedMore };

  std::string_view Avail() const;
  void Consume(std::size_t n);
  bool Ensure(std::size_t n);
  static Match MatchAt(std::string_view view, std::size_t pos, std::string_view delimiter);
  static std::size_t FindCandidate(std::string_view view, std::size_t from, std::string_view delimiter);

  // Each step returns an event for Next() to return, or nothing after it
  // has made progress and the loop should go on.
  std::optional<MultipartEvent> StepPreamble();
  std::optional<MultipartEvent> StepBoundaryLine();
  std::optional<MultipartEvent> StepHeaders();
  std::optional<MultipartEvent> StepBody();
  std::optional<MultipartEvent> Deliver(std::string_view raw);
  bool ParseHeaderBlock(std::string_view block);
  void StartPart();

  MultipartEvent NeedMoreOrFail();
  MultipartEvent Fail(std::string text);
  MultipartEvent Finish(State final);

  std::string boundary_;
  std::string firstDelimiter_;  // "\n--boundary": a boundary line at a line start
  std::string delimiter_;       // line end + "--boundary": ends a part's content
  State state_ = State::Preamble;
  bool firstBoundary_ = true;  // the boundary line being read follows the preamble
  bool padded_ = false;        // transport padding seen on the boundary line

  std::string_view input_;  // the unused rest of the latest Feed
  std::string carry_;       // bytes that come before input_ and had to be kept
  bool ended_ = false;

  std::string headerBlock_;
  std::size_t lineStart_ = 0;  // where the line being read starts in headerBlock_
  std::vector<Header> headers_;
  std::string fileNameParam_;
  bool quotedPrintable_ = false;
  QuotedPrintableDecoder decoder_;

  std::string owned_;  // decoded content, or content copied out of carry_
  std::string_view data_;
  std::optional<Error> failure_;  // set when the state turns Failed
};

}  // namespace sendarbor::http
