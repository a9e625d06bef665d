#pragma once
// The file-system calls the program needs, kept apart so that each system
// provides its own implementation (fs_posix.cpp, fs_windows.cpp). Paths are
// UTF-8 texts whose elements are separated by kPathSeparator.
//
// A name that a client gives, or an entry that the server finds in the
// storage tree, is never used as a path that the system looks up again: it is
// opened, created, renamed and removed relative to an open folder (Folder),
// never following it when it is a symbolic link, or through an open root
// (Root), which follows links only while what they lead to lies beneath it.
// What was checked is thus what is used, whatever is swapped in between.
//
// Every call here that touches the file system first checks the thread rule
// (platform::AssertMayBlock), and tells the step hook (step_hook.hpp) before
// it uses an entry. Closing a handle is exempt: handles are closed
// wherever their owners end, and closing a file or folder does not wait on
// the disk.
#include "common/error.hpp"
#include "common/time_stamp.hpp"
#include "platform/path_separator.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sendarbor::platform {

// The system's handle of an open file or folder: a descriptor on POSIX
// systems, a HANDLE on Windows. kNoFile marks none.
using NativeFile = std::intptr_t;
inline constexpr NativeFile kNoFile = -1;

struct FileInfo {
  std::string name;  // last element of the path
  std::int64_t size = 0;
  TimeStamp modified;
  bool isDirectory = false;
  bool isRegular = false;
  bool isLink = false;  // only from the calls that do not follow links
  // Which file it is: the same pair names the same file while it exists.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;

  bool SameFileAs(const FileInfo& o) const { return device == o.device && inode == o.inode; }
};

struct DirEntry {
  std::string name;
  bool isDirectory = false;
};

// The longest path below a Root that an open through it takes: the system's
// limit on a path given to one call (PATH_MAX on Linux, less its closing
// NUL; on Windows that of an extended-length path). What lies deeper could
// be made one level at a time, but never opened by its name again.
#ifdef _WIN32
inline constexpr std::size_t kMaxBelowRoot = 32767;
#else
inline constexpr std::size_t kMaxBelowRoot = 4095;
#endif

// folder and name joined with the system's separator, by text alone (name is
// one element); for messages and logs.
std::string JoinName(std::string_view folder, std::string_view name);

// Whether the resolved path `real` is `root` (also resolved) or lies below
// it, by text alone.
bool LiesBelow(std::string_view real, std::string_view root);

// Information of a path, following symbolic links. For paths that the
// configuration gives, never for names from clients or the tree.
Result<FileInfo> Stat(const std::string& path);

// Closes a handle of this system; the failure of the close, if any.
Result<void> CloseNative(NativeFile handle);

// Owns one handle of the system and closes it when it ends: what File,
// Folder, Root and FileLock share. Owner tells the four apart, so that one
// never stands in for another.
template <class Owner>
class OwnedHandle {
 public:
  OwnedHandle(OwnedHandle&& o) noexcept : handle_(o.Release()) {}
  OwnedHandle& operator=(OwnedHandle&& o) noexcept {
    if (this != &o) {
      Reset();
      handle_ = o.Release();
    }
    return *this;
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() { Reset(); }

  NativeFile Native() const { return handle_; }
  bool IsOpen() const { return handle_ != kNoFile; }
  // Gives up the handle: the caller closes it.
  NativeFile Release() { return std::exchange(handle_, kNoFile); }

 protected:
  OwnedHandle() = default;
  explicit OwnedHandle(NativeFile handle) : handle_(handle) {}
  // Closes now; the failure of the close, if any.
  Result<void> CloseNow() { return IsOpen() ? CloseNative(Release()) : Result<void>(); }

 private:
  void Reset() {
    if (IsOpen()) (void)CloseNative(Release());
  }

  NativeFile handle_ = kNoFile;
};

// An open file, closed on destruction unless released.
class File : public OwnedHandle<File> {
 public:
  File() = default;
  explicit File(NativeFile handle) : OwnedHandle(handle) {}

  // Closes now; the failure of the close, if any.
  Result<void> Close() { return CloseNow(); }
  // Information of the open file; name is the given path's last element.
  Result<FileInfo> Info(std::string_view path) const;
  // Reads up to size bytes from the current position; 0 at the end of the
  // file. path names the file in failures.
  Result<std::size_t> Read(char* out, std::size_t size, std::string_view path);
  // Writes all bytes.
  Result<void> WriteAll(std::string_view bytes, std::string_view path);
  // Puts the file's data (and the size that reads of it need) on stable
  // storage: returns once the disk has it. path names the file in failures.
  Result<void> SyncData(std::string_view path) const;
  // Sets the file's size to size, dropping what lies beyond it, and moves
  // the position there: the next write continues at size.
  Result<void> CutTo(std::uint64_t size, std::string_view path);
  // Asks the system to begin writing length bytes from offset to the disk
  // now, without waiting for it, so that a later SyncData has little left to
  // wait for. Best effort: nothing happens where the system has no such call.
  void StartWriteback(std::uint64_t offset, std::uint64_t length);
};

// Holds an exclusive advisory lock on a file for as long as the object
// lives (Folder::Lock).
class FileLock : public OwnedHandle<FileLock> {
 private:
  friend class Folder;
  explicit FileLock(NativeFile handle) : OwnedHandle(handle) {}
};

// An open folder, and the work on its entries relative to it. Every name is
// one element of a path: a name that is empty, "." or "..", or holds a
// separator or a NUL byte, fails with EINVAL. An entry that is a symbolic
// link is never followed here (Root::OpenLinked follows one on purpose).
// Failures name the entry by the folder's path joined with its name.
class Folder : public OwnedHandle<Folder> {
 public:
  // Opens the folder at path, following links. For folders that the
  // configuration names (the upload root); a folder that a client names, or
  // that lies in the tree, is opened through Root or OpenFolder.
  static Result<Folder> Open(const std::string& path);
  // Takes over handle, an open folder; path names it in failures.
  Folder(NativeFile handle, std::string path) : OwnedHandle(handle), path_(std::move(path)) {}

  const std::string& Path() const { return path_; }
  // The folder's path joined with name, for messages and logs.
  std::string PathOf(std::string_view name) const { return JoinName(path_, name); }

  // Information of the folder itself.
  Result<FileInfo> Info() const;
  // Where the folder lies now, every link resolved, in the form RealPath of
  // a Root gives: for telling places apart, never for opening.
  Result<std::string> RealPath() const;

  // Entries but "." and "..", sorted by name in byte order.
  Result<std::vector<DirEntry>> Entries() const;
  // Calls visit(name, isDirectory) for every entry but "." and "..", in the
  // order the file system keeps them, holding only a small buffer of them at
  // a time however large the folder. A link is never a directory here. visit
  // may work on the folder's entries meanwhile.
  Result<void> ForEachEntry(const std::function<void(std::string_view, bool)>& visit) const;
  // Information of the entry name; a symbolic link is described, not followed.
  Result<FileInfo> Lstat(std::string_view name) const;
  // An entry and its information, as ReadBatch gives them.
  struct Described {
    std::string name;
    Result<FileInfo> info;  // as LstatAll gives it: the name left empty
  };
  // Reads the entries but "." and ".." a batch at a time, in the order the
  // file system keeps them, each with its information as LstatAll gives it:
  // the first call (fromStart) from the first entry, each later one the
  // entries after those of the call before; an empty batch after the last.
  // Only one batch is held, however large the folder, so that a listing can
  // be sent while it is read. ForEachEntry and Entries read the folder from
  // its start: between them and ReadBatch, read again from the start.
  Result<std::vector<Described>> ReadBatch(bool fromStart) const;
  // Lstat of every entry, in order, with the names left empty (the caller
  // has them) and failures naming the entry alone. Many at once go to the
  // kernel in batches (io_uring) where it offers that, which costs far fewer
  // system calls than one each; on Windows one reading of the folder
  // describes them all, without their device and inode (left 0).
  std::vector<Result<FileInfo>> LstatAll(const std::vector<DirEntry>& entries) const;
  // Calls visit(name, info) for every entry but "." and ".." with what
  // Lstat gives for it (the name in info left empty, a failure naming the
  // entry alone), in the order the file system keeps them, holding only a
  // batch of entries at a time however large the folder: on Linux each batch
  // goes to LstatAll, on Windows the reading itself describes the entries.
  Result<void> ForEachInfo(const std::function<void(std::string_view, Result<FileInfo>&)>& visit) const;

  // Opens the folder name; a link fails (ELOOP, or ENOTDIR) instead of
  // being followed.
  Result<Folder> OpenFolder(std::string_view name) const;
  // Opens the file name for reading without waiting (a named pipe or device
  // opens at once); a link fails instead of being followed.
  Result<File> OpenFile(std::string_view name) const;
  // Makes the folder name, permission bits 0777, and opens what it made;
  // EEXIST when name exists.
  Result<Folder> MakeFolder(std::string_view name) const;
  // Creates (or empties) the file name, read and write, permission bits
  // 0666, never through a link, and holds an exclusive advisory lock on it
  // until it is closed, so that a sweep of stale temporary files
  // (RemoveIfUnlocked, also in another process) never takes a file that is
  // being written.
  Result<File> CreateLocked(std::string_view name) const;
  // Opens the file name for reading and writing, never through a link, and
  // holds an exclusive advisory lock on it until it is closed; with create,
  // makes it when absent (an existing one is never emptied). Fails with
  // EWOULDBLOCK while another open (of this process or another) holds the
  // lock, and with the not-found failure when the name is gone, also when it
  // goes while the lock is being taken. On Windows the lock is the sharing
  // mode: meanwhile others may read, rename and remove the file, never open
  // it for writing.
  Result<File> OpenLocked(std::string_view name, bool create) const;
  // Renames the entry from to to, both in this folder; an entry to is replaced.
  Result<void> Rename(std::string_view from, std::string_view to) const;
  // Moves the entry from of this folder to the name to in the folder target
  // (on the same file system); an entry to is replaced.
  Result<void> RenameInto(std::string_view from, const Folder& target, std::string_view to) const;
  // Puts the folder's entries on stable storage: once it returns, the
  // entries made, renamed or removed in it survive a crash. (Windows journals
  // a folder's entries itself and offers no such call for folders: nothing
  // to do there.)
  Result<void> Sync() const;
  // Removes a file, or a symbolic link itself (never a folder).
  Result<void> RemoveFile(std::string_view name) const;
  // Removes the empty folder name (ENOTEMPTY, or EEXIST, when it holds something).
  Result<void> RemoveFolder(std::string_view name) const;
  // Removes the plain file name if no process holds a lock on it
  // (CreateLocked); true when it was removed, false when it is in use,
  // already gone, or not a plain file.
  Result<bool> RemoveIfUnlocked(std::string_view name) const;
  // Takes the exclusive advisory lock of the file name (created if needed,
  // never through a link); fails with EWOULDBLOCK when another process (or
  // another lock in this one) holds it.
  Result<FileLock> Lock(std::string_view name) const;

 private:
  std::string path_;
};

// A folder opened as the root of client-named paths: every name opened
// through it stays inside, the kernel enforcing it (openat2 with
// RESOLVE_BENEATH) where it can. A name that leads outside, through ".." or
// a symbolic link, fails with the not-found failure, as if it did not exist.
// Where the kernel cannot judge (no openat2, an absolute link, or a system
// without such a call) the name is opened, and the place where what was
// opened lies is compared with the root's; it is then used through that
// handle, never looked up by its name again.
//
// rel is a relative path separated by kPathSeparator, already cleaned; "" or
// "." is the root itself.
class Root : public OwnedHandle<Root> {
 public:
  static Result<Root> Open(const std::string& path);

  const std::string& Path() const { return path_; }
  // rel joined to the root's path, for messages and logs.
  std::string PathOf(std::string_view rel) const;
  // Where the root lies now, every link resolved (see Folder::RealPath).
  Result<std::string> RealPath() const;

  // Opens rel for reading without waiting (a named pipe or device opens at
  // once); a folder opens too (File::Info tells which it is).
  Result<File> OpenRead(std::string_view rel) const;
  // Information of rel, following links; name is rel's last element.
  Result<FileInfo> Stat(std::string_view rel) const;
  Result<Folder> OpenFolder(std::string_view rel) const;
  // Whether the entry name of folder (a folder beneath this root) resolves
  // to a place inside the root; false for a link that leads outside or
  // nowhere (dangling, or a loop).
  bool LeadsInside(const Folder& folder, std::string_view name) const;
  // Opens the entry name of folder (a folder beneath this root) for reading
  // as OpenRead does, following it when it is a link, as long as what it
  // leads to lies beneath the root.
  Result<File> OpenLinked(const Folder& folder, std::string_view name) const;

  // A folder made (or found) by MakeFolders, and the levels it created.
  struct MadeFolders {
    Folder folder;
    std::vector<std::string> created;  // below the root, outermost first
  };
  // Opens the folder rel, making its missing levels first: the deepest level
  // that exists is opened beneath the root (links that stay inside are
  // followed), and each missing level is made in the level above it and
  // opened without following links. A level that another request makes at
  // the same moment is used, not reported as created. Fails with the
  // not-found failure when a level vanishes meanwhile (the caller may try
  // again) or leads outside the root, and with ENAMETOOLONG when rel is
  // longer than kMaxBelowRoot.
  Result<MadeFolders> MakeFolders(std::string_view rel) const;

 private:
  // What an open below the root is for.
  enum class Use { Read, Info, Folder };
  Root(NativeFile handle, std::string path) : OwnedHandle(handle), path_(std::move(path)) {}
  // Opens rel below the folder from (the root itself when null).
  Result<NativeFile> OpenBelow(const Folder* from, std::string_view rel, Use use, std::string_view op) const;

  std::string path_;
};

// Creates a folder with every missing parent, permission bits 0777. For the
// folders that the configuration names, at start-up.
Result<void> MkdirAll(const std::string& path);

}  // namespace sendarbor::platform
