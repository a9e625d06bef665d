// The streaming multipart reader, fed the same body three ways: in one
// piece, one byte at a time, and in slices whose sizes come from the input.
// Every way must give the same parts (headers, file name, content) and the
// same end (closing boundary or the same failure). Each slice lives in its
// own allocation, freed as soon as the reader asks for more, so that a view
// kept too long shows up as a use after free.
//
// Input: the boundary, a line feed, then the body.
#include "fuzz_support.hpp"
#include "http/multipart.hpp"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using sendarbor::fuzz::Quote;
namespace http = sendarbor::http;

namespace {

struct Part {
  std::vector<std::pair<std::string, std::string>> headers;
  std::string fileName;
  std::string content;
  bool ended = false;
};

struct Trace {
  std::vector<Part> parts;
  bool done = false;    // reached the closing boundary
  std::string failure;  // otherwise, why it failed
};

// Hands out the body in slices, each copied into a fresh allocation.
class Slicer {
 public:
  Slicer(std::string_view body, int mode) : body_(body), mode_(mode) {}

  bool AtEnd() const { return fed_ == body_.size(); }

  std::string_view Next() {
    std::size_t n = body_.size() - fed_;
    if (mode_ == 1) n = 1;
    if (mode_ == 2) {
      // The byte at the slice's start picks its size, 0 to 40; never two
      // empty slices in a row.
      n = static_cast<unsigned char>(body_[fed_]) % 41;
      if (n == 0 && lastEmpty_) n = 1;
    }
    n = std::min(n, body_.size() - fed_);
    lastEmpty_ = n == 0;
    slice_ = std::make_unique<char[]>(n == 0 ? 1 : n);  // frees the previous slice
    std::memcpy(slice_.get(), body_.data() + fed_, n);
    fed_ += n;
    return {slice_.get(), n};
  }

 private:
  std::string_view body_;
  int mode_;
  std::size_t fed_ = 0;
  bool lastEmpty_ = false;
  std::unique_ptr<char[]> slice_;
};

Trace Read(std::string_view boundary, std::string_view body, int mode) {
  http::MultipartReader reader{std::string(boundary)};
  Slicer slicer(body, mode);
  Trace trace;
  bool ended = false;
  for (;;) {
    switch (reader.Next()) {
      case http::MultipartEvent::NeedMore:
        FUZZ_CHECK(!ended);
        if (slicer.AtEnd()) {
          reader.FeedEnd();
          ended = true;
        } else {
          reader.Feed(slicer.Next());
        }
        break;
      case http::MultipartEvent::PartBegin: {
        FUZZ_CHECK(trace.parts.empty() || trace.parts.back().ended);
        Part part;
        for (const http::Header& h : reader.PartHeaders()) part.headers.emplace_back(h.name, h.value);
        part.fileName = reader.PartFileName();
        FUZZ_CHECK_NOTE(part.fileName.find_first_of("/\\") == std::string::npos && part.fileName != "." &&
                            part.fileName != "..",
                        Quote(part.fileName));
        trace.parts.push_back(std::move(part));
        break;
      }
      case http::MultipartEvent::PartData:
        FUZZ_CHECK(!trace.parts.empty() && !trace.parts.back().ended);
        FUZZ_CHECK(!reader.Data().empty());
        trace.parts.back().content.append(reader.Data());
        break;
      case http::MultipartEvent::PartEnd:
        FUZZ_CHECK(!trace.parts.empty() && !trace.parts.back().ended);
        trace.parts.back().ended = true;
        break;
      case http::MultipartEvent::Done:
        FUZZ_CHECK(trace.parts.empty() || trace.parts.back().ended);
        trace.done = true;
        return trace;
      case http::MultipartEvent::Failed:
        trace.failure = reader.Failure().Text();
        FUZZ_CHECK(!trace.failure.empty());
        return trace;
    }
  }
}

void CheckSame(const Trace& whole, const Trace& sliced, int mode) {
  const std::string note = "slicing " + std::to_string(mode);
  FUZZ_CHECK_NOTE(whole.done == sliced.done, note);
  FUZZ_CHECK_NOTE(whole.failure == sliced.failure, note + ": " + Quote(whole.failure) + " vs " + Quote(sliced.failure));
  FUZZ_CHECK_NOTE(whole.parts.size() == sliced.parts.size(), note);
  for (std::size_t i = 0; i < whole.parts.size(); ++i) {
    const Part& a = whole.parts[i];
    const Part& b = sliced.parts[i];
    const std::string partNote = note + " part " + std::to_string(i);
    FUZZ_CHECK_NOTE(a.headers == b.headers, partNote);
    FUZZ_CHECK_NOTE(a.fileName == b.fileName, partNote);
    FUZZ_CHECK_NOTE(a.ended == b.ended, partNote);
    if (a.ended) {
      FUZZ_CHECK_NOTE(a.content == b.content, partNote + ": " + Quote(a.content) + " vs " + Quote(b.content));
    } else {
      // A part cut short by a failure may have handed out more or less of
      // its content before the failure, but never different bytes.
      const bool prefix = a.content.starts_with(b.content) || b.content.starts_with(a.content);
      FUZZ_CHECK_NOTE(prefix, partNote + ": " + Quote(a.content) + " vs " + Quote(b.content));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t lf = input.find('\n');
  std::string_view boundary = input.substr(0, lf);
  if (!boundary.empty() && boundary.back() == '\r') boundary.remove_suffix(1);
  const std::string_view body = lf == std::string_view::npos ? std::string_view() : input.substr(lf + 1);

  const Trace whole = Read(boundary, body, 0);
  CheckSame(whole, Read(boundary, body, 1), 1);
  CheckSame(whole, Read(boundary, body, 2), 2);
  return 0;
}
