#pragma once
// The WebDAV properties of the share's entries and the XML of the replies
// that tell them (207 Multi-Status): what a PROPFIND body asks for, one
// response element per entry, and the lock elements that LOCK replies share.
#include "common/error.hpp"
#include "controllers/dav_locks.hpp"
#include "platform/fs.hpp"
#include "text/xml.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace sendarbor::controllers {

inline constexpr std::string_view kDavSpace = "DAV:";
inline constexpr std::string_view kXmlType = "application/xml; charset=utf-8";
// What a multi-status body starts and ends with; its responses go between.
inline constexpr std::string_view kMultistatusHead =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:multistatus xmlns:D=\"DAV:\">\n";
inline constexpr std::string_view kMultistatusTail = "</D:multistatus>\n";

struct PropName {
  std::string space;
  std::string name;
};

struct PropfindRequest {
  enum class Mode { All, Names, Named };
  Mode mode = Mode::All;
  std::vector<PropName> named;  // Named only
};

// What a PROPFIND body asks for; no body asks for every property. Fails for
// a body that is no propfind element, or holds none of allprop, propname
// and prop.
Result<PropfindRequest> ReadPropfind(const text::XmlElement* body);

// One entry as a reply tells it.
struct PropTarget {
  std::string href;         // its address, percent-encoded
  std::string displayName;  // its name in the view; none for the top
  platform::FileInfo info;
  bool isFolder = false;
  std::vector<LockTable::Lock> locks;  // the locks whose scope holds it
};

// Appends the response element of target: the properties asked for that it
// has, with 200, and those it lacks, with 404. Its properties: displayname,
// getlastmodified, creationdate (its modification time: no upload changes a
// file), resourcetype, supportedlock and lockdiscovery, and for a file
// getcontentlength, getetag (the one a download sends) and getcontenttype.
void AppendPropResponse(std::string& out, const PropTarget& target, const PropfindRequest& request);

// The activelock element of lock, its time-out what remains of it.
std::string ActiveLockXml(const LockTable::Lock& lock);

// The address of a lock's root, or of any view path key ("a/b").
std::string HrefOfKey(std::string_view key, bool isFolder);

}  // namespace sendarbor::controllers
