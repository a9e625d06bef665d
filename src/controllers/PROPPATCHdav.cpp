// PROPPATCH /dav/...: no property of the share is changed. Each property a
// client sets is refused (403), except a modification time that equals the
// one the entry has: clients set it after a copy, and to the second that is
// already so. The time a file was stored is what the listing orders by and
// the auto-clean ages by, so no client moves it. As the request is all or
// nothing, what would have been accepted beside a refusal answers 424.
#include "controllers/controllers.hpp"
#include "controllers/dav_props.hpp"
#include "controllers/dav_request.hpp"
#include "text/time_format.hpp"

#include <array>

namespace sendarbor::controllers {
namespace {

struct Update {
  PropName name;
  bool set = false;
  std::string value;
};

// The properties that carry a modification time in the HTTP date form: the
// one WebDAV defines and those Windows sets after a copy.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kTimes = {{
    {"DAV:", "getlastmodified"},
    {"urn:schemas-microsoft-com:", "Win32LastModifiedTime"},
    {"urn:schemas-microsoft-com:", "Win32CreationTime"},
    {"urn:schemas-microsoft-com:", "Win32LastAccessTime"},
}};

// Whether the update says what is already so.
bool AlreadySo(const Update& u, const platform::FileInfo& info) {
  if (!u.set) return false;
  for (const auto& [space, name] : kTimes) {
    if (u.name.space != space || u.name.name != name) continue;
    std::optional<std::int64_t> when = text::ParseHttpDate(text::Trim(u.value, " \t\r\n"));
    return when && *when == info.modified.seconds;
  }
  return false;
}

Result<std::vector<Update>> ReadUpdates(const text::XmlElement* body) {
  if (body == nullptr || !body->Is(kDavSpace, "propertyupdate")) return Error::Plain("PROPPATCH needs a propertyupdate body");
  std::vector<Update> updates;
  for (const text::XmlElement& step : body->children) {
    const bool set = step.Is(kDavSpace, "set");
    if (!set && !step.Is(kDavSpace, "remove")) continue;
    const text::XmlElement* prop = step.Child(kDavSpace, "prop");
    if (prop == nullptr) return Error::Plain("set or remove without prop");
    for (const text::XmlElement& p : prop->children) updates.push_back(Update{{p.space, p.name}, set, p.text});
  }
  return updates;
}

void AppendName(std::string& out, const PropName& p) {
  out += '<';
  out += p.name;
  out += " xmlns=\"";
  out += text::EscapeXml(p.space);
  out += "\"/>";
}

http::Reply Answer(const http::Request& r, const text::XmlElement* body) {
  auto updates = ReadUpdates(body);
  if (!updates) return http::PlainError(400, updates.error().Text());
  auto target = OpenTarget(r);
  if (auto* reply = std::get_if<http::Reply>(&target)) return std::move(*reply);
  auto& [path, view, folderAddress] = std::get<DavTarget>(target);
  auto entry = view.Resolve(path);
  if (!entry) return ServerFailure("Cant read upload folder", entry.error());
  if (!*entry) return http::PlainError(404, "File not found");
  LockTable& locks = LockTable::Shared();
  auto conditions = EvaluateIf(r, view, path, locks);
  if (auto* reply = std::get_if<http::Reply>(&conditions)) return std::move(*reply);
  if (auto lock = locks.Blocking(LockKey(view, path), std::get<Submitted>(conditions).tokens)) {
    return LockedReply(*lock);
  }

  std::string accepted, refused;
  for (const Update& u : *updates) AppendName(AlreadySo(u, (*entry)->info) ? accepted : refused, u.name);
  std::string out(kMultistatusHead);
  out += "<D:response><D:href>" + text::EscapeXml(path.Href((*entry)->info.isDirectory)) + "</D:href>";
  if (!accepted.empty()) {
    out += "<D:propstat><D:prop>" + accepted + "</D:prop><D:status>HTTP/1.1 ";
    out += refused.empty() ? "200 OK" : "424 Failed Dependency";
    out += "</D:status></D:propstat>";
  }
  if (!refused.empty()) {
    out += "<D:propstat><D:prop>" + refused + "</D:prop><D:status>HTTP/1.1 403 Forbidden</D:status>";
    out += "<D:responsedescription>Properties of shared files are kept as the server stored them"
           "</D:responsedescription></D:propstat>";
  }
  out += "</D:response>\n";
  out += kMultistatusTail;
  return XmlReply(207, std::move(out));
}

}  // namespace

http::Response DavProppatch(http::Request& r) { return WithXmlBody(r, Answer); }

}  // namespace sendarbor::controllers
