/*
 * Maps request addresses onto the view of a user folder, and that view back onto the disk.
 * ViewPath holds the names of a path and writes them as a lock key, an href or a relative disk
 * path; ReadViewPath and ReadViewAddress read request paths and "If" addresses into one. DavView
 * opens the user folder as a platform::Root. Resolve opens the parent with OpenFolder, then Find
 * gathers through Members the disk entries whose view key fits and picks the one a listing shows
 * under the asked name. ShownEntry decides, entry by entry, whether the view shows it at all.
 */
#include "controllers/dav_view.hpp"

#include "platform/path_separator.hpp"
#include "text/ascii.hpp"
#include "text/lexical_path.hpp"
#include "utility/names.hpp"
#include "utility/view_names.hpp"

#include <boost/url/encode.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

namespace sendarbor::controllers {
namespace {

// Whether a folder of this name shows in the view: the listing's alphabet,
// and no "\", which separates levels on Windows (a Linux folder may hold it
// in its name; no upload makes one).
bool FolderNameShown(std::string_view name) {
  return utility::IsNameShown(name, true) && name.find('\\') == std::string_view::npos;
}

}  // namespace

// The key uses "/" on every platform; the top's key is "".
std::string ViewPath::Key() const {
  std::string key;
  for (const std::string& n : names) {
    if (!key.empty()) key += '/';
    key += n;
  }
  return key;
}

std::string ViewPath::Href(bool isFolder) const {
  std::string href(kDavPrefix);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) href += '/';
    // Each name is percent-encoded, keeping only unreserved characters: {"my file"} gives the
    // prefix and "my%20file".
    href += boost::urls::encode(names[i], boost::urls::unreserved_chars);
  }
  // The top gets no second "/", because the prefix already ends in one.
  if (isFolder && !names.empty()) href += '/';
  return href;
}

ViewPath ViewPath::Parent() const {
  ViewPath p = *this;
  // The parent of the top is the top.
  if (!p.names.empty()) p.names.pop_back();
  return p;
}

ViewPath ViewPath::Child(std::string name) const {
  ViewPath p = *this;
  p.names.push_back(std::move(name));
  return p;
}

std::string ViewPath::FolderRel() const {
  std::string rel;
  for (const std::string& n : names) {
    // The platform's separator joins the names; the top becomes ".", so the root itself can be
    // opened.
    if (!rel.empty()) rel += platform::kPathSeparator;
    rel += n;
  }
  return rel.empty() ? std::string(".") : rel;
}

std::string ViewPath::EntryRel(std::string_view diskName) const {
  // At the top the bare disk name is used, not "./name".
  return IsTop() ? std::string(diskName) : platform::JoinName(FolderRel(), diskName);
}

std::optional<ViewPath> ReadViewPath(std::string_view requestPath) {
  // The prefix without its last "/" is the top as well; both forms leave rest empty.
  const std::string_view top = kDavPrefix.substr(0, kDavPrefix.size() - 1);
  if (requestPath != top && !requestPath.starts_with(kDavPrefix)) return std::nullopt;
  std::string_view rest = requestPath.substr(std::min(requestPath.size(), kDavPrefix.size()));
  ViewPath path;
  while (!rest.empty()) {
    const std::size_t cut = rest.find('/');
    std::string_view name = rest.substr(0, cut);
    // Routing has cleaned the path: no "." or ".." is left, and an empty
    // element can only be the end of a folder's address.
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    path.names.emplace_back(name);
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
  }
  return path;
}

std::optional<ViewPath> ReadViewAddress(std::string_view address, std::string_view host) {
  auto url = boost::urls::parse_uri_reference(address);
  if (!url) return std::nullopt;
  // Only http and https count; a host must equal Host, with any case, unless Host is empty. A
  // reference starting with "//" has an authority but no scheme and is refused.
  if (url->has_scheme()) {
    if (url->scheme_id() != boost::urls::scheme::http && url->scheme_id() != boost::urls::scheme::https) {
      return std::nullopt;
    }
    if (!host.empty() && !text::EqualsIgnoreCase(url->encoded_authority(), host)) return std::nullopt;
  } else if (url->has_authority()) {
    return std::nullopt;
  }
  std::string path = url->path();
  // The decoded path must be absolute; it is cleaned before it is read.
  if (!path.starts_with('/')) return std::nullopt;
  return ReadViewPath(text::CleanPath(path, text::kUrlPath));
}

std::optional<platform::FileInfo> ShownEntry(const platform::Root& root, const platform::Folder& folder,
                                             std::string_view name, const Result<platform::FileInfo>& lstat) {
  // An entry whose lstat failed, such as one removed after the listing, is not shown.
  if (!lstat || utility::IsTemporaryName(name)) return std::nullopt;
  platform::FileInfo info = *lstat;
  if (info.isLink) {
    // Shown only while it leads inside the user folder, as what it leads to.
    auto target = root.OpenLinked(folder, name);
    // A link is shown only when OpenLinked opens its target, and then with the target's
    // information, so a link to a folder shows as a folder.
    if (!target) return std::nullopt;
    auto targetInfo = target->Info(folder.PathOf(name));
    if (!targetInfo) return std::nullopt;
    info = std::move(*targetInfo);
  }
  // A folder needs a shown folder name; anything else must be a regular file with a shown file
  // name, so other kinds of entry are hidden.
  if (info.isDirectory ? !FolderNameShown(name) : !info.isRegular || !utility::IsNameShown(name, false)) {
    return std::nullopt;
  }
  // The entry keeps its own name, also when it is a link.
  info.name = std::string(name);
  return info;
}

Result<DavView> DavView::Open(const std::string& userFolder) {
  auto root = platform::Root::Open(userFolder);
  if (!root) return root.error();
  return DavView(std::move(*root));
}

Result<platform::Folder> DavView::OpenFolder(const ViewPath& path) const {
  for (const std::string& name : path.names) {
    // A name the view would not show fails as not found before the disk is opened, so callers
    // treat it as a missing folder.
    if (!FolderNameShown(name)) return Error::FromErrno(ENOENT, "open", name);
  }
  return root_.OpenFolder(path.FolderRel());
}

Result<std::vector<DavView::Member>> DavView::Members(const platform::Folder& folder, std::string_view key) const {
  // The entries whose key this can be: those named by it (a folder, a file
  // without a tail, a link), and files whose original name it is.
  std::vector<std::string> candidates;
  // The first pass only collects names and takes each for a file; the types are read below.
  Result<void> read = folder.ForEachEntry([&](std::string_view entry, bool) {
    if (entry == key || utility::ViewKey(entry, false) == key) candidates.emplace_back(entry);
  });
  if (!read) return read.error();
  std::vector<Member> members;
  for (const std::string& candidate : candidates) {
    Result<platform::FileInfo> lstat = folder.Lstat(candidate);
    // Not found passes on to ShownEntry, which hides the entry; any other error ends the search.
    if (!lstat && !lstat.error().IsNotFound()) return lstat.error();
    std::optional<platform::FileInfo> shown = ShownEntry(root_, folder, candidate, lstat);
    // The key is worked out again with the entry's real type, and entries whose key then differs
    // are dropped.
    if (!shown || utility::ViewKey(candidate, shown->isDirectory) != key) continue;
    members.push_back(Member{candidate, std::move(*shown)});
  }
  return members;
}

Result<bool> DavView::KeyShown(const platform::Folder& folder, std::string_view name) const {
  auto members = Members(folder, name);
  if (!members) return members.error();
  return !members->empty();
}

Result<std::optional<ViewEntry>> DavView::Find(const platform::Folder& folder, std::string_view name) const {
  std::optional<utility::MarkedParts> marked = utility::ReadMarkedName(name);
  // A marked name is searched for by its key, without the mark.
  auto found = Members(folder, marked ? std::string_view(marked->key) : name);
  if (!found) return found.error();
  const std::vector<Member>& members = *found;

  // Each member's name, by the same rule a listing of the folder follows.
  const auto shortMark = [](const Member& m) {
    return utility::StoredTail(m.diskName, m.info.isDirectory).substr(0, utility::kShortMarkLength);
  };
  const auto shortMarkShared = [&](const Member& m) {
    const std::string_view mark = shortMark(m);
    for (const Member& other : members) {
      // A short mark is shared when another member's starts the same way; an empty mark is never
      // shared.
      if (&other != &m && !mark.empty() && shortMark(other) == mark) return true;
    }
    return false;
  };
  for (const Member& m : members) {
    // The name is worked out as a listing works it out, from how many members share the key and
    // whether the short mark is shared.
    const std::string shown = utility::ViewName(m.diskName, m.info.isDirectory, members.size() > 1, shortMarkShared(m));
    bool named = shown == name;
    // A mark that is not shown still names a member when it fits it, and it is that member's whole
    // disk name or that member's short mark is its own.
    if (!named && marked && utility::MarkFits(marked->mark, m.diskName, m.info.isDirectory)) {
      named = marked->mark == m.diskName || !shortMarkShared(m);
    }
    // The first member named, in the folder's order, is returned.
    if (named) return std::optional<ViewEntry>(ViewEntry{shown, m.diskName, m.info});
  }
  // No member named gives an empty result, not an error.
  return std::optional<ViewEntry>();
}

Result<std::optional<ViewEntry>> DavView::Resolve(const ViewPath& path) const {
  if (path.IsTop()) {
    // The top is the root itself, with empty names.
    auto info = root_.Stat(".");
    if (!info) return info.error();
    return std::optional<ViewEntry>(ViewEntry{"", "", std::move(*info)});
  }
  auto folder = OpenFolder(path.Parent());
  if (!folder) {
    // A missing parent gives no entry, not an error.
    if (folder.error().IsNotFound()) return std::optional<ViewEntry>();
    return folder.error();
  }
  return Find(*folder, path.names.back());
}

}  // namespace sendarbor::controllers
