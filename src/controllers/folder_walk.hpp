#pragma once
// The entries of a stored folder tree as a zip of it shows them: depth first,
// each folder before its content, under original names made unique per
// folder, and without what the listing hides.
#include "common/error.hpp"
#include "common/time_stamp.hpp"
#include "platform/fs.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sendarbor::controllers {

// One entry of the walk. A file comes already open, so that a file removed
// after its folder was read is skipped instead of being announced and lost.
struct WalkItem {
  std::string path;  // relative to the walked folder, "/"-separated; a folder ends in "/"
  bool isDirectory = false;
  platform::File file;  // files only: open for reading
  std::int64_t size = 0;
  TimeStamp modified;
  std::string diskPath;  // where it was found, for log lines
};

// Walks the folder top, open beneath root (the user folder). What is left
// out: what the listing hides (utility::IsNameShown: temporary files, names
// outside the alphabets), symbolic links whose target lies outside the root
// or does not exist, links to a folder that holds the link or that the walk
// is in (loops), and whatever is neither file nor folder. Every folder and
// file is opened relative to the folder that holds it, never following a
// link; a link inside the root is followed only through the root
// (platform::Root::OpenLinked), so what is read is what was judged, whatever
// is swapped in the tree meanwhile. Entries of one folder come oldest first
// (by modification time, then by stored name); where several share an
// original name, the oldest keeps it and the others are numbered (see
// UniqueNames). An entry whose original name is empty, "." or ".." keeps its
// stored name instead.
class FolderWalk {
 public:
  FolderWalk(platform::Root root, platform::Folder top);

  // The next entry, std::nullopt after the last, or the failure that stops
  // the walk (a folder or file that exists but cannot be read). Entries that
  // vanish while the walk runs are skipped. Blocking file-system calls.
  Result<std::optional<WalkItem>> Next();

 private:
  struct Child {
    std::string name;     // on disk
    std::string zipName;  // unique within its folder
    bool isDirectory = false;
    bool linked = false;  // a link inside the root, followed
    TimeStamp modified;
  };
  struct Frame {
    platform::Folder folder;
    std::string zipPrefix;  // "" or "a/b/"
    std::string realPath;   // where the folder lies, links resolved
    platform::FileInfo info;
    bool loaded = false;
    std::vector<Child> children;
    std::size_t next = 0;
  };

  Result<void> Load(Frame& frame);
  // The linked entry name of folder when it leads to a file or folder inside
  // the root, open for reading, with its information.
  Result<std::pair<platform::File, platform::FileInfo>> OpenLinked(const platform::Folder& folder,
                                                                  const std::string& name) const;
  // The folder child of folder, open (path names it), or none when a
  // followed link no longer leads to a folder.
  Result<std::optional<platform::Folder>> OpenFolder(const platform::Folder& folder, const Child& child,
                                                     const std::string& path) const;
  // Whether the folder info, lying at realPath, would lead the walk back into
  // itself: it is one of the open folders, or (for a link) holds one.
  bool LeadsBack(const platform::FileInfo& info, const std::string* realPath) const;

  platform::Root root_;
  std::vector<Frame> stack_;
  bool started_ = false;
};

}  // namespace sendarbor::controllers
