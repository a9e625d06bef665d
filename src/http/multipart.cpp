#include "http/multipart.hpp"

#include "text/ascii.hpp"
#include "text/client_names.hpp"
#include "text/media_type.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <utility>

namespace sendarbor::http {
namespace {

// The most raw bytes decoded at once, which bounds the decoded copy.
constexpr std::size_t kMaxDecodeSlice = 64 * 1024;

bool IsPadding(char c) { return c == ' ' || c == '\t'; }


}  // namespace

MultipartReader::MultipartReader(std::string boundary)
    : boundary_(std::move(boundary)),
      firstDelimiter_("\n--" + boundary_),
      delimiter_("\r\n--" + boundary_),
      // A boundary line may open the body: read it as if a line ended before it.
      carry_("\n") {}

void MultipartReader::Feed(std::string_view bytes) {
  if (state_ == State::Done || state_ == State::Failed) return;
  if (ended_ || !input_.empty()) {
    Fail("multipart: body bytes fed out of turn");
    return;
  }
  input_ = bytes;
}

void MultipartReader::FeedEnd() { ended_ = true; }

MultipartEvent MultipartReader::Next() {
  data_ = {};
  for (;;) {
    std::optional<MultipartEvent> event;
    switch (state_) {
      case State::Preamble:
        event = StepPreamble();
        break;
      case State::BoundaryLine:
        event = StepBoundaryLine();
        break;
      case State::Headers:
        event = StepHeaders();
        break;
      case State::Body:
        event = StepBody();
        break;
      case State::Done:
        return MultipartEvent::Done;
      case State::Failed:
        return MultipartEvent::Failed;
    }
    if (event) return *event;
  }
}

std::string_view MultipartReader::PartHeader(std::string_view name) const {
  for (const Header& h : headers_) {
    if (EqualsIgnoreCase(h.name, name)) return h.value;
  }
  return {};
}

std::string MultipartReader::PartFileName() const {
  return fileNameParam_.empty() ? std::string() : text::ClientBaseName(fileNameParam_);
}

// The unread bytes start with carry_ when it holds any, else with input_.
std::string_view MultipartReader::Avail() const { return carry_.empty() ? input_ : std::string_view(carry_); }

void MultipartReader::Consume(std::size_t n) {
  if (carry_.empty()) {
    input_.remove_prefix(n);
  } else {
    carry_.erase(0, n);
  }
}

// Tries to make Avail() at least n bytes long by moving bytes from input_
// into carry_. When that is not possible, input_ is left empty and the
// result is false: more bytes must be fed.
bool MultipartReader::Ensure(std::size_t n) {
  if (carry_.empty()) {
    if (input_.size() >= n) return true;
    carry_.assign(input_);
    input_ = {};
    return false;
  }
  if (carry_.size() < n) {
    const std::size_t take = std::min(n - carry_.size(), input_.size());
    carry_.append(input_.substr(0, take));
    input_.remove_prefix(take);
  }
  return carry_.size() >= n;
}

// Whether a delimiter starts at view[pos]: it must be followed by "--",
// padding or a line end, so that "--boundaryX" is content.
MultipartReader::Match MultipartReader::MatchAt(std::string_view view, std::size_t pos, std::string_view delimiter) {
  const std::string_view rest = view.substr(pos);
  const std::size_t n = std::min(rest.size(), delimiter.size());
  if (rest.substr(0, n) != delimiter.substr(0, n)) return Match::No;
  if (rest.size() <= delimiter.size()) return Match::NeedMore;
  const char after = rest[delimiter.size()];
  if (IsPadding(after) || after == '\r' || after == '\n') return Match::Yes;
  if (after != '-') return Match::No;
  if (rest.size() < delimiter.size() + 2) return Match::NeedMore;
  return rest[delimiter.size() + 1] == '-' ? Match::Yes : Match::No;
}

// The first position from `from` where a delimiter starts or may start once
// more bytes arrive; view.size() when there is none.
std::size_t MultipartReader::FindCandidate(std::string_view view, std::size_t from, std::string_view delimiter) {
  if (from >= view.size()) return view.size();
  // Whole delimiters first, with a skip search that is fast on long boundaries.
  const std::boyer_moore_horspool_searcher searcher(delimiter.begin(), delimiter.end());
  for (auto it = view.begin() + static_cast<std::ptrdiff_t>(from);;) {
    const auto hit = searcher(it, view.end()).first;
    if (hit == view.end()) break;
    const auto pos = static_cast<std::size_t>(hit - view.begin());
    if (MatchAt(view, pos, delimiter) != Match::No) return pos;
    it = hit + 1;
  }
  // Then a delimiter that may begin in the last bytes and end in the next feed.
  const std::size_t tail = view.size() >= delimiter.size() ? view.size() - delimiter.size() + 1 : 0;
  for (std::size_t i = std::max(from, tail); i < view.size(); ++i) {
    if (MatchAt(view, i, delimiter) != Match::No) return i;
  }
  return view.size();
}

std::optional<MultipartEvent> MultipartReader::StepPreamble() {
  const std::string_view view = Avail();
  if (const std::size_t p = FindCandidate(view, 0, firstDelimiter_); p > 0) {
    Consume(p);  // preamble bytes are dropped
    return std::nullopt;
  }
  if (view.empty()) return NeedMoreOrFail();
  if (MatchAt(view, 0, firstDelimiter_) == Match::Yes) {
    Consume(firstDelimiter_.size());
    state_ = State::BoundaryLine;
    padded_ = false;
    return std::nullopt;
  }
  if (Ensure(firstDelimiter_.size() + 2)) return std::nullopt;
  return NeedMoreOrFail();
}

// After "--boundary": "--" closes the body; padding and a line end open a part.
std::optional<MultipartEvent> MultipartReader::StepBoundaryLine() {
  const std::string_view view = Avail();
  if (view.empty()) return NeedMoreOrFail();
  const char c = view.front();
  if (IsPadding(c)) {
    padded_ = true;
    Consume(1);
    return std::nullopt;
  }
  if (c == '\n' || c == '\r' || (c == '-' && !padded_)) {
    if (c != '\n' && view.size() < 2) {
      if (Ensure(2)) return std::nullopt;
      return NeedMoreOrFail();
    }
    if (c == '-' && view[1] == '-') return Finish(State::Done);
    const std::string_view lineEnd = c == '\n' ? "\n" : "\r\n";
    if (view.substr(0, lineEnd.size()) == lineEnd) {
      Consume(lineEnd.size());
      // The first boundary line decides how lines before later boundaries end.
      if (firstBoundary_) delimiter_ = std::string(lineEnd) + "--" + boundary_;
      firstBoundary_ = false;
      StartPart();
      return std::nullopt;
    }
  }
  if (!firstBoundary_) return Fail("multipart: malformed boundary line");
  state_ = State::Preamble;  // only looked like a boundary: still preamble
  return std::nullopt;
}

void MultipartReader::StartPart() {
  state_ = State::Headers;
  headerBlock_.clear();
  lineStart_ = 0;
}

// Collects the part's header block line by line up to its blank line.
std::optional<MultipartEvent> MultipartReader::StepHeaders() {
  const std::string_view view = Avail();
  if (view.empty()) return NeedMoreOrFail();
  const std::size_t lineEnd = view.find('\n');
  const std::size_t take = lineEnd == std::string_view::npos ? view.size() : lineEnd + 1;
  if (headerBlock_.size() + take > kMaxHeaderBlock) return Fail("multipart: part header block too large");
  headerBlock_.append(view.substr(0, take));
  Consume(take);
  if (lineEnd == std::string_view::npos) return std::nullopt;

  std::string_view line = std::string_view(headerBlock_).substr(lineStart_);
  line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (!line.empty()) {
    lineStart_ = headerBlock_.size();
    return std::nullopt;
  }
  if (!ParseHeaderBlock(std::string_view(headerBlock_).substr(0, lineStart_))) {
    return Fail("multipart: malformed part header");
  }
  headerBlock_.clear();
  quotedPrintable_ = EqualsIgnoreCase(PartHeader("Content-Transfer-Encoding"), "quoted-printable");
  decoder_ = QuotedPrintableDecoder();
  fileNameParam_.clear();
  if (Result<text::MediaType> disposition = text::ParseMediaType(PartHeader("Content-Disposition"))) {
    fileNameParam_ = text::MediaTypeParam(*disposition, "filename");
  }
  state_ = State::Body;
  return MultipartEvent::PartBegin;
}

// "Name: value" lines; a line starting with a space or tab continues the
// previous value.
bool MultipartReader::ParseHeaderBlock(std::string_view block) {
  headers_.clear();
  while (!block.empty()) {
    const std::size_t end = block.find('\n');
    std::string_view line = block.substr(0, end);
    block.remove_prefix(end == std::string_view::npos ? block.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && IsPadding(line.front())) {
      if (headers_.empty()) return false;
      const std::string_view more = text::Trim(line, text::kSpaceTab);
      if (!more.empty()) {
        if (!headers_.back().value.empty()) headers_.back().value += ' ';
        headers_.back().value += more;
      }
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos) return false;
    const std::string_view name = line.substr(0, colon);
    if (!std::all_of(name.begin(), name.end(), text::IsTokenChar)) return false;
    headers_.push_back(Header{std::string(name), std::string(text::Trim(line.substr(colon + 1), text::kSpaceTab))});
  }
  return true;
}

std::optional<MultipartEvent> MultipartReader::StepBody() {
  const std::string_view view = Avail();
  if (const std::size_t p = FindCandidate(view, 0, delimiter_); p > 0) {
    return Deliver(view.substr(0, quotedPrintable_ ? std::min(p, kMaxDecodeSlice) : p));
  }
  if (view.empty()) return NeedMoreOrFail();
  if (MatchAt(view, 0, delimiter_) == Match::Yes) {
    Consume(delimiter_.size());
    if (quotedPrintable_ && !decoder_.Finish()) return Fail("multipart: invalid quoted-printable escape");
    state_ = State::BoundaryLine;
    padded_ = false;
    return MultipartEvent::PartEnd;
  }
  if (Ensure(delimiter_.size() + 2)) return std::nullopt;
  return NeedMoreOrFail();
}

// Hands out raw content bytes that start Avail(), decoded when the part is
// quoted-printable; nothing when decoding left no byte yet.
std::optional<MultipartEvent> MultipartReader::Deliver(std::string_view raw) {
  if (quotedPrintable_) {
    owned_.clear();
    if (!decoder_.Decode(raw, owned_)) return Fail("multipart: invalid quoted-printable escape");
    Consume(raw.size());
    if (owned_.empty()) return std::nullopt;
    data_ = owned_;
    return MultipartEvent::PartData;
  }
  if (carry_.empty()) {
    data_ = raw;  // stays valid: Consume only moves the view of the fed bytes
  } else {
    owned_.assign(raw);
    data_ = owned_;
  }
  Consume(raw.size());
  return MultipartEvent::PartData;
}

MultipartEvent MultipartReader::NeedMoreOrFail() {
  if (ended_) return Fail("multipart: unexpected EOF");
  return MultipartEvent::NeedMore;
}

MultipartEvent MultipartReader::Fail(std::string text) {
  failure_.emplace(Error::Plain(std::move(text)));
  return Finish(State::Failed);
}

// Ends the reading for good and lets go of what it held.
MultipartEvent MultipartReader::Finish(State final) {
  state_ = final;
  input_ = {};
  carry_.clear();
  carry_.shrink_to_fit();
  headerBlock_.clear();
  headerBlock_.shrink_to_fit();
  return final == State::Done ? MultipartEvent::Done : MultipartEvent::Failed;
}

}  // namespace sendarbor::http
