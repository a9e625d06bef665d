#pragma once
// The share as WebDAV shows it below /dav/: the user folder with the names
// the listing shows, told apart where several entries of a folder would show
// the same one (utility/view_names.hpp), and without what the listing hides
// (unfinished uploads, names outside the alphabets), links that lead outside
// the user folder or nowhere, and anything that is neither a file nor a
// folder. A folder's name in the view is its name on disk, so the view path
// of a folder is its path below the user folder.
#include "common/error.hpp"
#include "platform/fs.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sendarbor::controllers {

// Where the share's addresses start.
inline constexpr std::string_view kDavPrefix = "/dav/";

// A place in the view: the names from the top down.
struct ViewPath {
  std::vector<std::string> names;  // none: the top

  bool IsTop() const { return names.empty(); }
  // The names joined with "/": what locks are kept under ("" for the top).
  std::string Key() const;
  // The address: kDavPrefix and the names percent-encoded, ending in "/"
  // for a folder.
  std::string Href(bool isFolder) const;
  ViewPath Parent() const;
  ViewPath Child(std::string name) const;
  // The folder's path below the user folder, for opening through a Root
  // ("." for the top).
  std::string FolderRel() const;
  // The path below the user folder of the entry diskName of this folder.
  std::string EntryRel(std::string_view diskName) const;
};

// The view path of a request path (percent-decoded and clean, as routing
// gives it) below kDavPrefix; nothing for one outside it.
std::optional<ViewPath> ReadViewPath(std::string_view requestPath);

// The view path of an address a client gives in a header ("Destination",
// a tag of "If"): a path or an absolute URI, percent-encoded; nothing when it
// does not name a place of the share on this server (its host is not host).
std::optional<ViewPath> ReadViewAddress(std::string_view address, std::string_view host);

// An entry of the view.
struct ViewEntry {
  std::string name;          // in the view; empty for the top
  std::string diskName;      // in its folder; empty for the top
  platform::FileInfo info;   // of what it is: for a link, of what it leads to
};

// What an entry that a folder read gave shows in the view, with lstat its
// information as the folder read gave it: its information (of what a link
// leads to), or nothing when the view leaves it out. Names are not judged
// here beyond the alphabets of the listing.
std::optional<platform::FileInfo> ShownEntry(const platform::Root& root, const platform::Folder& folder,
                                             std::string_view name, const Result<platform::FileInfo>& lstat);

class DavView {
 public:
  // The view of the user folder at userFolder.
  static Result<DavView> Open(const std::string& userFolder);

  const platform::Root& Root() const { return root_; }

  // Opens the folder at path; the not-found failure when some name on it is
  // no folder the view shows.
  Result<platform::Folder> OpenFolder(const ViewPath& path) const;
  // The entry that name names in folder (opened from its view path by
  // OpenFolder): the entry whose view name it is, or a file that its mark
  // names (a marked name keeps naming its file while the file exists, even
  // when no other entry shares its key any more). Reads the folder's names.
  Result<std::optional<ViewEntry>> Find(const platform::Folder& folder, std::string_view name) const;
  // Whether any entry of folder has the key name (utility::ViewKey): then a
  // new entry of that name would not show under it.
  Result<bool> KeyShown(const platform::Folder& folder, std::string_view name) const;
  // The entry at path; for the top, the user folder itself.
  Result<std::optional<ViewEntry>> Resolve(const ViewPath& path) const;

 private:
  struct Member {
    std::string diskName;
    platform::FileInfo info;
  };
  // The entries of folder that show with the key.
  Result<std::vector<Member>> Members(const platform::Folder& folder, std::string_view key) const;

  explicit DavView(platform::Root root) : root_(std::move(root)) {}
  platform::Root root_;
};

}  // namespace sendarbor::controllers
