#include "http/content.hpp"

#include "http/range.hpp"
#include "text/ascii.hpp"
#include "text/time_format.hpp"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace sendarbor::http {
namespace {

struct EntityTag {
  std::string_view opaque;  // with its quotes
  bool weak = false;
};

// Reads the entity tag at the start of s (W/"..." or "..."), leaving s after
// it; nothing when s does not start with a well-formed one.
std::optional<EntityTag> ReadEntityTag(std::string_view& s) {
  EntityTag tag;
  std::string_view rest = s;
  if (rest.starts_with("W/")) {
    tag.weak = true;
    rest.remove_prefix(2);
  }
  if (!rest.starts_with('"')) return std::nullopt;
  for (std::size_t i = 1; i < rest.size(); ++i) {
    const auto c = static_cast<unsigned char>(rest[i]);
    if (c == '"') {
      tag.opaque = rest.substr(0, i + 1);
      s = rest.substr(i + 1);
      return tag;
    }
    if (c < 0x21 || c == 0x7f) return std::nullopt;
  }
  return std::nullopt;
}

enum class Comparison { Strong, Weak };

// Whether a list of entity tags names the current one ("*" names any body
// that exists). Reading stops at the first element that is not a tag.
bool ListNames(std::string_view list, std::string_view current, Comparison how) {
  while (true) {
    list = text::TrimLeft(list, text::kSpaceTab);
    if (list.empty()) return false;
    if (list.front() == ',') {
      list.remove_prefix(1);
      continue;
    }
    if (list.front() == '*') return true;
    std::optional<EntityTag> tag = ReadEntityTag(list);
    if (!tag) return false;
    const bool comparable = how == Comparison::Weak || !tag->weak;
    if (comparable && !current.empty() && tag->opaque == current) return true;
  }
}

// Every value of a list header, joined as if sent on one line.
std::string JoinedValues(const Request& req, std::string_view name) {
  std::string joined;
  for (const Header& h : req.headers) {
    if (!EqualsIgnoreCase(h.name, name)) continue;
    if (!joined.empty()) joined += ", ";
    joined += h.value;
  }
  return joined;
}

bool IsGetOrHead(const Request& req) { return req.method == "GET" || req.method == "HEAD"; }

// Whether the body changed after the date in header; nothing when either
// the date or the modification time is missing or the date is malformed.
std::optional<bool> ModifiedSince(const Request& req, std::string_view header, const Validators& v) {
  std::optional<std::int64_t> since = text::ParseHttpDate(req.HeaderValue(header));
  if (!since || !v.modified) return std::nullopt;
  return *v.modified > *since;
}

enum class Verdict { Serve, NotModified, Failed };

// The conditional headers in the order RFC 9110 (13.2.2) evaluates them.
Verdict CheckPreconditions(const Request& req, const Validators& v) {
  const std::string ifMatch = JoinedValues(req, "If-Match");
  if (!ifMatch.empty()) {
    if (!ListNames(ifMatch, v.etag, Comparison::Strong)) return Verdict::Failed;
  } else if (ModifiedSince(req, "If-Unmodified-Since", v) == true) {
    return Verdict::Failed;
  }
  const std::string ifNoneMatch = JoinedValues(req, "If-None-Match");
  if (!ifNoneMatch.empty()) {
    if (ListNames(ifNoneMatch, v.etag, Comparison::Weak)) {
      return IsGetOrHead(req) ? Verdict::NotModified : Verdict::Failed;
    }
  } else if (IsGetOrHead(req) && ModifiedSince(req, "If-Modified-Since", v) == false) {
    return Verdict::NotModified;
  }
  return Verdict::Serve;
}

// Whether a range request may be served as one: without "If-Range", or when
// it names the body as it is now (the strong tag, or the exact date).
bool RangeStillFits(const Request& req, const Validators& v) {
  std::string_view ifRange = req.HeaderValue("If-Range");
  if (ifRange.empty()) return true;
  if (ifRange.starts_with('"') || ifRange.starts_with("W/")) {
    std::string_view rest = ifRange;
    std::optional<EntityTag> tag = ReadEntityTag(rest);
    return tag && !tag->weak && rest.empty() && !v.etag.empty() && tag->opaque == v.etag;
  }
  std::optional<std::int64_t> date = text::ParseHttpDate(ifRange);
  return date && v.modified && *date == *v.modified;
}

void SetValidators(Reply& r, const Validators& v) {
  if (v.modified) r.SetHeader("Last-Modified", text::FormatHttpDate(*v.modified));
  if (!v.etag.empty()) r.SetHeader("ETag", v.etag);
}

std::uint64_t SizeOf(const Content& content) {
  if (const auto* memory = std::get_if<std::string_view>(&content.bytes)) return memory->size();
  return std::get<FileBytes>(content.bytes).size;
}

Reply NotModified(const Validators& v, std::uint64_t size) {
  Reply r;
  r.status = 304;
  SetValidators(r, v);
  // The connection code writes a length on every reply; on a 304 the only
  // one allowed is the whole body's (RFC 9110 8.6), and no body follows.
  r.SetHeader("Content-Length", std::to_string(size));
  return r;
}

Reply Unsatisfiable(const Error& failure, std::uint64_t size) {
  Reply r = PlainError(416, failure.Text());
  if (failure.Code() == RangeFailure::NoOverlap) r.SetHeader("Content-Range", "bytes */" + std::to_string(size));
  r.SetHeader("Accept-Ranges", "bytes");
  return r;
}

// Sets the status, the ranges' headers and the body's layout: each piece is a
// text followed by a part of the content.
std::vector<FileBody::Piece> Layout(Reply& r, const std::vector<ByteRange>& ranges, std::string_view type,
                                    std::uint64_t size) {
  std::vector<FileBody::Piece> pieces;
  r.SetHeader("Content-Type", type);
  if (ranges.empty()) {
    pieces.push_back({"", 0, size});
  } else if (ranges.size() == 1) {
    r.status = 206;
    r.SetHeader("Content-Range", ContentRange(ranges.front(), size));
    pieces.push_back({"", ranges.front().start, ranges.front().length});
  } else {
    ByterangesBody parts = MultipartByteranges(ranges, type, size);
    r.status = 206;
    r.SetHeader("Content-Type", parts.contentType);
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      pieces.push_back({std::move(parts.heads[i]), ranges[i].start, ranges[i].length});
    }
    pieces.push_back({std::move(parts.closing), 0, 0});
  }
  return pieces;
}

// Puts the pieces of memory into the reply: a single part as a view into it.
void SetMemoryBody(Reply& r, std::string_view memory, const std::vector<FileBody::Piece>& pieces) {
  if (pieces.size() == 1 && pieces.front().text.empty()) {
    r.staticBody = memory.substr(pieces.front().offset, pieces.front().length);
    return;
  }
  for (const FileBody::Piece& p : pieces) {
    r.body += p.text;
    r.body += memory.substr(p.offset, p.length);
  }
}

// The ranges asked for, when they count (none: the whole body).
Result<std::vector<ByteRange>> RangesAskedFor(const Request& req, const Validators& v, std::uint64_t size) {
  std::string_view rangeHeader = req.HeaderValue("Range");
  if (!IsGetOrHead(req) || rangeHeader.empty() || !RangeStillFits(req, v)) return std::vector<ByteRange>();
  return ParseRange(rangeHeader, size);
}

}  // namespace

bool SendsBody(const Request& req, const Validators& validators, std::uint64_t size) {
  return CheckPreconditions(req, validators) == Verdict::Serve && RangesAskedFor(req, validators, size).has_value();
}

Reply ServeContent(const Request& req, Content content) {
  const Validators& v = content.validators;
  const std::uint64_t size = SizeOf(content);
  switch (CheckPreconditions(req, v)) {
    case Verdict::Failed: return PlainError(412, "412 Precondition Failed");
    case Verdict::NotModified: return NotModified(v, size);
    case Verdict::Serve: break;
  }

  // Resumed downloads and seeking in media ask for parts of the body.
  Result<std::vector<ByteRange>> asked = RangesAskedFor(req, v, size);
  if (!asked) return Unsatisfiable(asked.error(), size);
  std::vector<ByteRange> ranges = std::move(*asked);

  Reply r;
  std::vector<FileBody::Piece> pieces = Layout(r, ranges, content.type, size);
  std::uint64_t length = 0;
  for (const FileBody::Piece& p : pieces) length += p.text.size() + p.length;
  if (auto* memory = std::get_if<std::string_view>(&content.bytes)) {
    SetMemoryBody(r, *memory, pieces);
  } else {
    auto body = std::make_unique<FileBody>();
    body->file = std::move(std::get<FileBytes>(content.bytes).file);
    body->pieces = std::move(pieces);
    r.file = std::move(body);
  }
  r.SetHeader("Accept-Ranges", "bytes");
  r.SetHeader("Content-Length", std::to_string(length));
  SetValidators(r, v);
  return r;
}

}  // namespace sendarbor::http
