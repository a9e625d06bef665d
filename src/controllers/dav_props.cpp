/*
 * Builds the XML that PROPFIND and LOCK replies carry. ReadPropfind turns a request body into a
 * mode (all properties, their names only, or a named list), and AppendPropResponse then walks
 * kKnown or that list, asking Has whether the entry carries each property and ValueOf for its
 * text. It sorts the results into a 200 propstat and a 404 propstat. ActiveLockXml and HrefOfKey
 * write a lock's activelock element and its root address, which lockdiscovery and LOCK replies
 * share. Only DAV: names listed in kKnown are ever served; every other name goes to 404.
 */
#include "controllers/dav_props.hpp"

#include "controllers/attachment.hpp"
#include "controllers/dav_view.hpp"
#include "text/time_format.hpp"

#include <algorithm>
#include <array>

namespace sendarbor::controllers {
namespace {

// A new property needs a kKnown entry, a ValueOf case, and a Has case when some entries lack it.
enum class Prop {
  DisplayName,
  ContentLength,
  LastModified,
  CreationDate,
  ETag,
  ContentType,
  ResourceType,
  SupportedLock,
  LockDiscovery,
};

struct Known {
  Prop prop;
  std::string_view name;
};

// In the order allprop and propname list them.
constexpr std::array<Known, 9> kKnown = {{
    {Prop::DisplayName, "displayname"},
    {Prop::ContentLength, "getcontentlength"},
    {Prop::LastModified, "getlastmodified"},
    {Prop::CreationDate, "creationdate"},
    {Prop::ETag, "getetag"},
    {Prop::ContentType, "getcontenttype"},
    {Prop::ResourceType, "resourcetype"},
    {Prop::SupportedLock, "supportedlock"},
    {Prop::LockDiscovery, "lockdiscovery"},
}};

constexpr std::string_view kSupportedLock =
    "<D:lockentry><D:lockscope><D:exclusive/></D:lockscope><D:locktype><D:write/></D:locktype></D:lockentry>";

// Cases left to default (dates, resourcetype, supportedlock, lockdiscovery) hold for every entry;
// lockdiscovery is there even with no locks, written empty. The top has an empty displayName, so
// it has no displayname.
bool Has(const PropTarget& t, Prop p) {
  switch (p) {
    case Prop::DisplayName: return !t.displayName.empty();
    case Prop::ContentLength:
    // The two cases share one rule: files only.
    case Prop::ContentType: return !t.isFolder;
    // Information read from a folder's entries lacks the file's identity on
    // Windows: no tag rather than one that a download would not send.
    case Prop::ETag: return !t.isFolder && t.info.inode != 0;
    default: return true;
  }
}

// The property's value, written between its tags.
std::string ValueOf(const PropTarget& t, Prop p) {
  switch (p) {
    case Prop::DisplayName: return text::EscapeXml(t.displayName);
    case Prop::ContentLength: return std::to_string(t.info.size);
    case Prop::LastModified: return text::FormatHttpDate(t.info.modified.seconds);
    case Prop::CreationDate: return text::FormatUtcRfc3339(t.info.modified.seconds);
    case Prop::ETag: return text::EscapeXml(EntityTag(t.info));
    case Prop::ContentType: return std::string(kStoredContentType);
    // A file's empty value makes AppendDavElement write an empty "<D:resourcetype/>".
    case Prop::ResourceType: return t.isFolder ? "<D:collection/>" : "";
    case Prop::SupportedLock: return std::string(kSupportedLock);
    case Prop::LockDiscovery: {
      std::string out;
      // Each activelock is appended in the order of t.locks; with no locks the value stays empty.
      for (const LockTable::Lock& lock : t.locks) out += ActiveLockXml(lock);
      return out;
    }
  }
  return {};
}

// value is written unescaped, so callers pass escaped text or XML. Without a value, or with an
// empty one, the element closes itself: ("getetag", "", false) gives "<D:getetag/>".
void AppendDavElement(std::string& out, std::string_view name, std::string_view value, bool withValue) {
  out += "<D:";
  out += name;
  if (!withValue || value.empty()) {
    out += "/>";
    return;
  }
  out += '>';
  out += value;
  out += "</D:";
  out += name;
  out += '>';
}

// A property this server does not have, named as the client named it.
void AppendForeignElement(std::string& out, const PropName& p) {
  // A DAV: name takes the D: prefix that kMultistatusHead binds; any other gets its own default
  // namespace: {"urn:x", "color"} gives <color xmlns="urn:x"/>.
  if (p.space == kDavSpace) {
    AppendDavElement(out, p.name, "", false);
    return;
  }
  out += '<';
  out += p.name;
  out += " xmlns=\"";
  out += text::EscapeXml(p.space);
  out += "\"/>";
}

void AppendPropstat(std::string& out, std::string_view props, std::string_view status) {
  out += "<D:propstat><D:prop>";
  out += props;
  out += "</D:prop><D:status>HTTP/1.1 ";
  out += status;
  out += "</D:status></D:propstat>";
}

// The names are compared exactly, with case, and only within DAV:.
const Known* KnownProp(const PropName& p) {
  if (p.space != kDavSpace) return nullptr;
  for (const Known& k : kKnown) {
    if (k.name == p.name) return &k;
  }
  return nullptr;
}

}  // namespace

Result<PropfindRequest> ReadPropfind(const text::XmlElement* body) {
  PropfindRequest request;
  // With no body the default mode, All, stands.
  if (body == nullptr) return request;
  if (!body->Is(kDavSpace, "propfind")) return Error::Plain("the body is no propfind element");
  // allprop is checked first, so it wins when a body also holds propname or prop.
  if (body->Child(kDavSpace, "allprop") != nullptr) return request;  // "include" asks for nothing more here
  if (body->Child(kDavSpace, "propname") != nullptr) {
    request.mode = PropfindRequest::Mode::Names;
    return request;
  }
  const text::XmlElement* prop = body->Child(kDavSpace, "prop");
  if (prop == nullptr) return Error::Plain("propfind without allprop, propname or prop");
  request.mode = PropfindRequest::Mode::Named;
  // Each child of prop is kept in order, whatever its namespace; names outside kKnown end in 404
  // later.
  for (const text::XmlElement& e : prop->children) request.named.push_back(PropName{e.space, e.name});
  return request;
}

void AppendPropResponse(std::string& out, const PropTarget& target, const PropfindRequest& request) {
  out += "<D:response><D:href>";
  out += text::EscapeXml(target.href);
  out += "</D:href>";
  std::string found;
  std::string missing;
  switch (request.mode) {
    case PropfindRequest::Mode::All:
    case PropfindRequest::Mode::Names:
      // All and Names both walk kKnown in its order; Names writes each element empty.
      for (const Known& k : kKnown) {
        if (Has(target, k.prop)) {
          const bool values = request.mode == PropfindRequest::Mode::All;
          AppendDavElement(found, k.name, values ? ValueOf(target, k.prop) : "", values);
        }
      }
      break;
    case PropfindRequest::Mode::Named:
      for (const PropName& p : request.named) {
        const Known* k = KnownProp(p);
        if (k != nullptr && Has(target, k->prop)) {
          AppendDavElement(found, k->name, ValueOf(target, k->prop), true);
        } else {
          // Unknown names, and known ones the entry lacks (getcontentlength on a folder), go to
          // 404.
          AppendForeignElement(missing, p);
        }
      }
      break;
  }
  // A 200 propstat is also written when nothing is missing, so each response holds at least one
  // propstat, even with an empty prop.
  if (!found.empty() || missing.empty()) AppendPropstat(out, found, "200 OK");
  if (!missing.empty()) AppendPropstat(out, missing, "404 Not Found");
  out += "</D:response>\n";
}

// Splits key on "/": "a/b" gives names {"a", "b"}; an empty key gives the top.
std::string HrefOfKey(std::string_view key, bool isFolder) {
  ViewPath path;
  while (!key.empty()) {
    const std::size_t cut = key.find('/');
    path.names.emplace_back(key.substr(0, cut));
    key = cut == std::string_view::npos ? std::string_view() : key.substr(cut + 1);
  }
  return path.Href(isFolder);
}

std::string ActiveLockXml(const LockTable::Lock& lock) {
  // The time left is taken from steady_clock now; past expiry it is negative and is written as
  // Second-0 below.
  const auto left = std::chrono::duration_cast<std::chrono::seconds>(lock.expires - LockTable::Clock::now());
  std::string out = "<D:activelock><D:locktype><D:write/></D:locktype><D:lockscope><D:exclusive/></D:lockscope>";
  out += lock.infinite ? "<D:depth>infinity</D:depth>" : "<D:depth>0</D:depth>";
  if (!lock.ownerXml.empty()) out += lock.ownerXml;
  out += "<D:timeout>Second-" + std::to_string(std::max<std::int64_t>(left.count(), 0)) + "</D:timeout>";
  out += "<D:locktoken><D:href>" + text::EscapeXml(lock.token) + "</D:href></D:locktoken>";
  // The root is written as a file's address, so it never ends in "/", even for a folder.
  out += "<D:lockroot><D:href>" + text::EscapeXml(HrefOfKey(lock.path, false)) + "</D:href></D:lockroot>";
  out += "</D:activelock>";
  return out;
}

}  // namespace sendarbor::controllers
