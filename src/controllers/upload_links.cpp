/*
 * Picks how a successful upload answers and builds that answer: UploadReplyFormFor reads the
 * request once into a form holding the answer kind and, only when addresses will be written, the
 * public origin. UploadedReply later turns that form and the stored files into the reply body.
 */
#include "controllers/upload_links.hpp"

#include "controllers/addresses.hpp"
#include "controllers/public_origin.hpp"
#include "handlers/app_error.hpp"
#include "http/accept.hpp"
#include "text/json.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

namespace sendarbor::controllers {
namespace {

UploadAnswer AnswerFor(const http::Request& r) {
  if (r.HasQuery("links")) return UploadAnswer::Links;
  const std::vector<std::string> ranges = http::AcceptedRanges(r);
  const std::string_view named = http::FirstNamed(ranges, {"text/html", "text/plain", "application/json"});
  if (named == "text/plain") return UploadAnswer::Links;
  if (named == "application/json") return UploadAnswer::Json;
  if (!named.empty()) return UploadAnswer::Nothing;
  const bool wildcard = std::any_of(ranges.begin(), ranges.end(), [](const std::string& range) {
    return range == "*/*" || range == "text/*";
  });
  return wildcard ? UploadAnswer::Links : UploadAnswer::Nothing;
}

void AppendString(std::string& out, std::string_view s) { text::AppendJsonString(out, s, text::JsonFlavor::Log); }

// Builds the JSON array by hand. The comma goes before every object after the first, because only
// then is out longer than "[". No files give "[]".
std::string JsonList(const std::string& origin, const std::vector<StoredUpload>& files) {
  std::string out = "[";
  for (const StoredUpload& f : files) {
    if (out.size() > 1) out += ',';
    out += "{\"name\":";
    AppendString(out, f.name);
    out += ",\"stored\":";
    AppendString(out, f.stored);
    out += ",\"folder\":";
    AppendString(out, f.folder);
    fmt::format_to(std::back_inserter(out), ",\"size\":{}", f.size);
    out += ",\"page\":";
    AppendString(out, FilePageAddress(origin, f.folder, f.stored));
    out += ",\"download\":";
    AppendString(out, DownloadAddress(origin, f.folder, f.stored));
    out += '}';
  }
  out += ']';
  return out;
}

}  // namespace

UploadReplyForm UploadReplyFormFor(const http::Request& r) {
  UploadReplyForm form;
  form.answer = AnswerFor(r);
  // The origin is worked out only when a body will carry addresses.
  if (form.answer != UploadAnswer::Nothing) form.origin = PublicOrigin(r);
  return form;
}

http::Reply UploadedReply(const UploadReplyForm& form, const std::vector<StoredUpload>& files) {
  http::Reply ok;
  switch (form.answer) {
    case UploadAnswer::Nothing:
      break;
    case UploadAnswer::Links:
      ok.SetHeader("Content-Type", "text/plain; charset=utf-8");
      ok.SetHeader("X-Content-Type-Options", "nosniff");
      for (const StoredUpload& f : files) {
        ok.body += FilePageAddress(form.origin, f.folder, f.stored);
        ok.body += '\n';
      }
      break;
    case UploadAnswer::Json:
      handlers::SetJson(ok, JsonList(form.origin, files));
      break;
  }
  return ok;
}

}  // namespace sendarbor::controllers
