#include "controllers/folder_walk.hpp"

#include "platform/path_separator.hpp"
#include "utility/names.hpp"
#include "utility/paths.hpp"
#include "utility/sanitize.hpp"
#include "utility/unique_names.hpp"

#include <algorithm>

namespace sendarbor::controllers {
namespace {

bool NameShown(const std::string& name, bool isDirectory) {
  if (name.ends_with(utility::kTempSuffix)) return false;
  return isDirectory ? utility::IsDirectoryNameClean(name) : utility::IsFileNameClean(name);
}

using platform::kPathSeparator;

// Whether the resolved path `real` is `root` or lies below it.
bool IsBelow(const std::string& real, const std::string& root) {
  if (real == root) return true;
  // The root of the file system (or of a drive) ends in a separator already.
  if (!root.empty() && root.back() == kPathSeparator) return real.compare(0, root.size(), root) == 0;
  return real.size() > root.size() && real.compare(0, root.size(), root) == 0 && real[root.size()] == kPathSeparator;
}

// A name read from a folder holds no separator, so plain joining names the entry.
std::string InFolder(const std::string& folder, const std::string& name) {
  std::string path = folder;
  path += kPathSeparator;
  path += name;
  return path;
}

// The name an entry gets in the archive before it is made unique.
std::string ArchiveName(const std::string& storedName) {
  std::string original = utility::GetOriginalFileName(storedName);
  if (original.empty() || original == "." || original == "..") return storedName;
  return original;
}

bool Older(const TimeStamp& a, const TimeStamp& b) {
  return a.seconds != b.seconds ? a.seconds < b.seconds : a.nanos < b.nanos;
}

}  // namespace

FolderWalk::FolderWalk(std::string userFolder, std::string top) : userFolder_(std::move(userFolder)) {
  stack_.push_back(Frame{std::move(top), "", "", false, {}, 0});
}

bool FolderWalk::OnStack(const std::string& realPath) const {
  // A link to a folder that holds one of the open folders would lead back
  // into itself without end.
  return std::any_of(stack_.begin(), stack_.end(),
                     [&](const Frame& frame) { return IsBelow(frame.realPath, realPath); });
}

Result<void> FolderWalk::Load(Frame& frame) {
  auto folder = platform::Folder::Open(frame.diskPath);
  if (!folder) return folder.error();
  auto entries = folder->Entries();
  if (!entries) return entries.error();

  std::vector<Child> children;
  for (platform::DirEntry& entry : *entries) {
    auto info = folder->Lstat(entry.name);
    if (!info) {
      if (info.error().IsNotFound()) continue;  // removed since the folder was read
      return info.error();
    }
    if (!NameShown(entry.name, info->isDirectory)) continue;
    Child child;
    if (info->isDirectory) {
      child.isDirectory = true;
      child.realPath = InFolder(frame.realPath, entry.name);
    } else if (!info->isRegular) {
      // A symbolic link is followed when it leads to a file or folder inside
      // the user folder; a broken link, a pipe, a socket or a device is left out.
      std::string linkPath = InFolder(frame.diskPath, entry.name);
      auto target = platform::Stat(linkPath);
      if (!target || !(target->isDirectory || target->isRegular)) continue;
      auto real = platform::RealPath(linkPath);
      if (!real || !IsBelow(*real, realUserFolder_)) continue;
      if (target->isDirectory && OnStack(*real)) continue;
      child.isDirectory = target->isDirectory;
      if (child.isDirectory) child.realPath = std::move(*real);
      info = std::move(target);
    }
    child.modified = info->modified;
    child.name = std::move(entry.name);
    children.push_back(std::move(child));
  }

  // Oldest first, so that of several uploads under one name the first keeps it.
  std::stable_sort(children.begin(), children.end(),
                   [](const Child& a, const Child& b) { return Older(a.modified, b.modified); });
  std::vector<std::string> names;
  names.reserve(children.size());
  for (const Child& child : children) names.push_back(ArchiveName(child.name));
  names = utility::UniqueNames(names);
  for (std::size_t i = 0; i < children.size(); ++i) children[i].zipName = std::move(names[i]);
  frame.children = std::move(children);
  return {};
}

Result<std::optional<WalkItem>> FolderWalk::Next() {
  if (!started_) {
    started_ = true;
    auto realUser = platform::RealPath(userFolder_);
    if (!realUser) return realUser.error();
    realUserFolder_ = std::move(*realUser);
    auto realTop = platform::RealPath(stack_.front().diskPath);
    if (!realTop) return realTop.error();
    stack_.front().realPath = std::move(*realTop);
  }
  while (!stack_.empty()) {
    Frame& frame = stack_.back();
    if (!frame.loaded) {
      frame.loaded = true;
      if (Result<void> loaded = Load(frame); !loaded) {
        // A sub-folder removed since its parent was read is simply gone.
        if (loaded.error().IsNotFound() && stack_.size() > 1) {
          stack_.pop_back();
          continue;
        }
        return loaded.error();
      }
    }
    if (frame.next == frame.children.size()) {
      stack_.pop_back();
      continue;
    }
    const Child& child = frame.children[frame.next++];
    WalkItem item;
    item.diskPath = InFolder(frame.diskPath, child.name);
    item.path = frame.zipPrefix + child.zipName;
    item.modified = child.modified;
    if (child.isDirectory) {
      item.path += '/';
      item.isDirectory = true;
      Frame sub{item.diskPath, item.path, child.realPath, false, {}, 0};
      stack_.push_back(std::move(sub));  // frame and child are not used after this
      return std::optional<WalkItem>(std::move(item));
    }
    auto file = platform::OpenRead(item.diskPath);
    if (!file) {
      if (file.error().IsNotFound()) continue;
      return file.error();
    }
    auto info = file->Info(item.diskPath);
    if (!info) return info.error();
    if (!info->isRegular) continue;  // replaced by something else since the folder was read
    item.file = std::move(*file);
    item.size = info->size;
    item.modified = info->modified;
    return std::optional<WalkItem>(std::move(item));
  }
  return std::optional<WalkItem>();
}

}  // namespace sendarbor::controllers
