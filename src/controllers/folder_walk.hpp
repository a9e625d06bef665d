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

// Walks the folder `top`, which lies inside `userFolder`. What is left out:
// names ending in ".tmp" (uploads in progress), names outside the file-name
// alphabet (files) or the directory-name alphabet (folders), symbolic links
// whose target lies outside userFolder or does not exist, links to a folder
// that holds the link (loops), and whatever is neither file nor folder.
// Links inside userFolder are followed. Entries of one folder come oldest
// first (by modification time, then by stored name); where several share an
// original name, the oldest keeps it and the others are numbered (see
// UniqueNames). An entry whose original name is empty, "." or ".." keeps its
// stored name instead.
class FolderWalk {
 public:
  FolderWalk(std::string userFolder, std::string top);

  // The next entry, std::nullopt after the last, or the failure that stops
  // the walk (a folder or file that exists but cannot be read). Entries that
  // vanish while the walk runs are skipped. Blocking file-system calls.
  Result<std::optional<WalkItem>> Next();

 private:
  struct Child {
    std::string name;     // on disk
    std::string zipName;  // unique within its folder
    bool isDirectory = false;
    TimeStamp modified;
    std::string realPath;  // folders only: with every link resolved
  };
  struct Frame {
    std::string diskPath;
    std::string zipPrefix;  // "" or "a/b/"
    std::string realPath;
    bool loaded = false;
    std::vector<Child> children;
    std::size_t next = 0;
  };

  Result<void> Load(Frame& frame);
  bool OnStack(const std::string& realPath) const;

  std::string userFolder_;
  std::string realUserFolder_;
  std::vector<Frame> stack_;
  bool started_ = false;
};

}  // namespace sendarbor::controllers
