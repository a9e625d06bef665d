// The parts of Root that are the same on every system; the opening below the
// root (OpenBelow) is each system's own (fs_posix.cpp, fs_windows.cpp).
#include "platform/fs.hpp"

namespace sendarbor::platform {

Result<File> Root::OpenRead(std::string_view rel) const {
  Result<NativeFile> fd = OpenBelow(rel, Use::Read, "open");
  if (fd.has_error()) return fd.error();
  return File(*fd);
}

Result<FileInfo> Root::Stat(std::string_view rel) const {
  Result<NativeFile> fd = OpenBelow(rel, Use::Info, "stat");
  if (fd.has_error()) return fd.error();
  File file(*fd);
  return file.Info(PathOf(rel));
}

Result<Folder> Root::OpenFolder(std::string_view rel) const {
  Result<NativeFile> fd = OpenBelow(rel, Use::Folder, "open");
  if (fd.has_error()) return fd.error();
  return Folder(*fd, PathOf(rel));
}

bool Root::LeadsInside(std::string_view rel) const {
  Result<NativeFile> fd = OpenBelow(rel, Use::Info, "open");
  if (fd.has_error()) return false;
  File opened(*fd);  // closed again at once
  return true;
}

}  // namespace sendarbor::platform
