// The parts of Root that are the same on every system: the opens built on
// each system's OpenBelow (fs_posix.cpp, fs_windows.cpp), and the making of
// folders level by level beneath the root.
#include "platform/fs.hpp"

#include "platform/thread_rule.hpp"

#include <cerrno>
#include <optional>
#include <system_error>

namespace sendarbor::platform {

std::string Root::PathOf(std::string_view rel) const { return JoinName(path_, rel); }

Result<File> Root::OpenRead(std::string_view rel) const {
  AssertMayBlock("Root::OpenRead");
  Result<NativeFile> fd = OpenBelow(nullptr, rel, Use::Read, "open");
  if (fd.has_error()) return fd.error();
  return File(*fd);
}

Result<FileInfo> Root::Stat(std::string_view rel) const {
  AssertMayBlock("Root::Stat");
  Result<NativeFile> fd = OpenBelow(nullptr, rel, Use::Info, "stat");
  if (fd.has_error()) return fd.error();
  File file(*fd);
  return file.Info(PathOf(rel));
}

Result<Folder> Root::OpenFolder(std::string_view rel) const {
  AssertMayBlock("Root::OpenFolder");
  Result<NativeFile> fd = OpenBelow(nullptr, rel, Use::Folder, "open");
  if (fd.has_error()) return fd.error();
  return Folder(*fd, PathOf(rel));
}

bool Root::LeadsInside(const Folder& folder, std::string_view name) const {
  AssertMayBlock("Root::LeadsInside");
  Result<NativeFile> fd = OpenBelow(&folder, name, Use::Info, "open");
  if (fd.has_error()) return false;
  File opened(*fd);  // closed again at once
  return true;
}

Result<File> Root::OpenLinked(const Folder& folder, std::string_view name) const {
  AssertMayBlock("Root::OpenLinked");
  Result<NativeFile> fd = OpenBelow(&folder, name, Use::Read, "open");
  if (fd.has_error()) return fd.error();
  return File(*fd);
}

namespace {

// Whether the failure says that the entry is a link (or no folder) where a
// folder was opened without following links.
bool NotAPlainFolder(const Error& e) {
  return e.Code() == std::errc::too_many_symbolic_link_levels || e.Code() == std::errc::not_a_directory;
}

}  // namespace

Result<Root::MadeFolders> Root::MakeFolders(std::string_view rel) const {
  AssertMayBlock("Root::MakeFolders");
  if (rel.size() > kMaxBelowRoot) return Error::FromErrno(ENAMETOOLONG, "mkdir", PathOf(rel));
  if (rel.empty() || rel == ".") {
    auto self = OpenFolder(".");
    if (!self) return self.error();
    return MadeFolders{std::move(*self), {}};
  }
  auto whole = OpenFolder(rel);
  if (whole) return MadeFolders{std::move(*whole), {}};
  if (!whole.error().IsNotFound()) return whole.error();

  // The levels that exist come first, so a binary search over the
  // separators finds the deepest of them in a few opens, however deep the
  // new folders go. ends[k - 1] ends the k-th level.
  std::vector<std::size_t> ends;
  for (std::size_t at = rel.find(kPathSeparator); at != std::string_view::npos; at = rel.find(kPathSeparator, at + 1)) {
    ends.push_back(at);
  }
  ends.push_back(rel.size());
  auto level = [&](std::size_t k) { return rel.substr(0, ends[k - 1]); };
  // Levels up to low exist (level 0 is the root), levels above high do not;
  // deepest holds level low once one was opened.
  std::size_t low = 0, high = ends.size() - 1;
  std::optional<Folder> deepest;
  while (low < high) {
    const std::size_t mid = (low + high + 1) / 2;
    auto opened = OpenFolder(level(mid));
    if (opened) {
      low = mid;
      deepest.emplace(std::move(*opened));
    } else if (opened.error().IsNotFound()) {
      high = mid - 1;
    } else {
      return opened.error();
    }
  }
  if (!deepest) {
    auto self = OpenFolder(".");
    if (!self) return self.error();
    deepest.emplace(std::move(*self));
  }

  // Make each missing level in the one above it, and open it without
  // following links: what was made is what the next level goes into.
  MadeFolders made{std::move(*deepest), {}};
  for (std::size_t k = low + 1; k <= ends.size(); ++k) {
    const std::size_t start = k == 1 ? 0 : ends[k - 2] + 1;
    const std::string_view name = rel.substr(start, ends[k - 1] - start);
    auto next = made.folder.MakeFolder(name);
    const bool ours = next.has_value();
    if (!ours && next.error().Code() != std::errc::file_exists) return next.error();
    if (!ours) next = made.folder.OpenFolder(name);
    // Another request may have put a link there meanwhile: follow it only
    // while it stays beneath the root.
    if (!next && !ours && NotAPlainFolder(next.error())) next = OpenFolder(level(k));
    if (!next) return next.error();
    if (ours) made.created.emplace_back(level(k));
    made.folder = std::move(*next);
  }
  return made;
}

}  // namespace sendarbor::platform
