#include "controllers/folder_walk.hpp"

#include "utility/names.hpp"
#include "utility/unique_names.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

namespace sendarbor::controllers {
namespace {

// The name an entry gets in the archive before it is made unique.
std::string ArchiveName(const std::string& storedName) {
  std::string original = utility::GetOriginalFileName(storedName);
  if (original.empty() || original == "." || original == "..") return storedName;
  return original;
}

bool Older(const TimeStamp& a, const TimeStamp& b) {
  return a.seconds != b.seconds ? a.seconds < b.seconds : a.nanos < b.nanos;
}

// An entry that is gone, or is no longer what the folder's reading said (a
// link now where a file or folder was), is left out of the walk.
bool Vanished(const Error& e) {
  return e.IsNotFound() || e.Code() == std::errc::too_many_symbolic_link_levels;
}

}  // namespace

FolderWalk::FolderWalk(platform::Root root, platform::Folder top) : root_(std::move(root)) {
  stack_.push_back(Frame{std::move(top), "", "", {}, false, {}, 0});
}

bool FolderWalk::LeadsBack(const platform::FileInfo& info, const std::string* realPath) const {
  return std::any_of(stack_.begin(), stack_.end(), [&](const Frame& frame) {
    return frame.info.SameFileAs(info) || (realPath != nullptr && platform::LiesBelow(frame.realPath, *realPath));
  });
}

Result<std::pair<platform::File, platform::FileInfo>> FolderWalk::OpenLinked(const platform::Folder& folder,
                                                                           const std::string& name) const {
  auto file = root_.OpenLinked(folder, name);
  if (!file) return file.error();
  auto info = file->Info(folder.PathOf(name));
  if (!info) return info.error();
  return std::make_pair(std::move(*file), std::move(*info));
}

Result<std::optional<platform::Folder>> FolderWalk::OpenFolder(const platform::Folder& folder, const Child& child,
                                                               const std::string& path) const {
  if (!child.linked) {
    auto sub = folder.OpenFolder(child.name);
    if (!sub) return sub.error();
    return std::optional<platform::Folder>(std::move(*sub));
  }
  auto target = OpenLinked(folder, child.name);
  if (!target) return target.error();
  if (!target->second.isDirectory) return std::optional<platform::Folder>();
  return std::optional<platform::Folder>(platform::Folder(target->first.Release(), path));
}

Result<void> FolderWalk::Load(Frame& frame) {
  auto entries = frame.folder.Entries();
  if (!entries) return entries.error();
  std::vector<Result<platform::FileInfo>> infos = frame.folder.LstatAll(*entries);

  std::vector<Child> children;
  for (std::size_t i = 0; i < entries->size(); ++i) {
    std::string& name = (*entries)[i].name;
    Result<platform::FileInfo>& info = infos[i];
    if (!info) {
      if (info.error().IsNotFound()) continue;  // removed since the folder was read
      return info.error();
    }
    if (!utility::IsNameShown(name, info->isDirectory)) continue;
    Child child;
    child.isDirectory = info->isDirectory;
    child.modified = info->modified;
    if (info->isLink) {
      // A link is followed when it leads to a file or folder inside the
      // root, and not back into the walk; a broken link is left out.
      auto target = OpenLinked(frame.folder, name);
      if (!target) continue;
      const platform::FileInfo& to = target->second;
      if (!(to.isDirectory || to.isRegular)) continue;
      if (to.isDirectory) {
        platform::Folder folder(target->first.Release(), frame.folder.PathOf(name));
        auto real = folder.RealPath();
        if (!real || LeadsBack(to, &*real)) continue;
      }
      child.isDirectory = to.isDirectory;
      child.linked = true;
      child.modified = to.modified;
    } else if (!info->isDirectory && !info->isRegular) {
      continue;  // a pipe, a socket or a device
    }
    child.name = std::move(name);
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
    Frame& top = stack_.front();
    auto real = top.folder.RealPath();
    if (!real) return real.error();
    top.realPath = std::move(*real);
    auto info = top.folder.Info();
    if (!info) return info.error();
    top.info = std::move(*info);
  }
  while (!stack_.empty()) {
    Frame& frame = stack_.back();
    if (!frame.loaded) {
      frame.loaded = true;
      if (Result<void> loaded = Load(frame); !loaded) {
        // A sub-folder removed since it was opened is simply gone.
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
    item.diskPath = frame.folder.PathOf(child.name);
    item.path = frame.zipPrefix + child.zipName;
    item.modified = child.modified;
    // Each entry is opened now, relative to its folder: a link only through
    // the root, anything else never through a link.
    if (child.isDirectory) {
      auto sub = OpenFolder(frame.folder, child, item.diskPath);
      if (!sub) {
        if (Vanished(sub.error())) continue;
        return sub.error();
      }
      if (!*sub) continue;  // no longer a folder
      platform::Folder& folder = **sub;
      auto info = folder.Info();
      if (!info) return info.error();
      auto real = child.linked ? folder.RealPath() : Result<std::string>(platform::JoinName(frame.realPath, child.name));
      if (!real) return real.error();
      if (LeadsBack(*info, child.linked ? &*real : nullptr)) continue;
      item.path += '/';
      item.isDirectory = true;
      Frame next{std::move(folder), item.path, std::move(*real), std::move(*info), false, {}, 0};
      stack_.push_back(std::move(next));  // frame and child are not used after this
      return std::optional<WalkItem>(std::move(item));
    }
    auto file = child.linked ? root_.OpenLinked(frame.folder, child.name) : frame.folder.OpenFile(child.name);
    if (!file) {
      if (Vanished(file.error())) continue;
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
