#pragma once
// How uploaded files reach the disk, whatever route brings them: each file
// is written under its temporary name in its folder, which is opened (and
// made where missing) beneath the user folder, and stored under its stored
// name in that same opened folder once it is complete.
//
// Stored means durable. A complete file's data is synced before its rename,
// so that no crash leaves a stored name with part of its bytes; the syncs of
// a request's files run side by side (platform::SyncBatch), each file being
// renamed as soon as its own sync has ended. Before the request may answer
// success, Finish waits for the last of them and then syncs every folder
// whose entries changed, innermost first up to the user folder, so that the
// renames and new folders survive a crash too. While bytes stream in, the
// file's writing to the disk is started every few megabytes, so that the
// final sync of a large file has little left to wait for.
//
// A request that fails takes back what it made: its temporary and stored
// files, then the folders it created, innermost first, unless another upload
// has put something into them meanwhile.
//
// One object per request, used by one thread at a time. Every call is a
// blocking file-system call.
#include "common/error.hpp"
#include "platform/fs.hpp"
#include "platform/sync_batch.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sendarbor::utility {

class UploadCommit {
 public:
  // userFolder: the folder that every file of the request goes below.
  // The disk reserve (MIN_FREE_SPACE) applies to every write; off when the
  // setting is unset or unreadable (a route refuses those itself).
  explicit UploadCommit(std::string userFolder);
  UploadCommit(const UploadCommit&) = delete;
  UploadCommit& operator=(const UploadCommit&) = delete;
  ~UploadCommit();

  // Opens the folder where the next file goes, making its missing levels:
  // folder is a sanitized folder path below the user folder ("" for the user
  // folder itself). A level that vanishes meanwhile (the auto-clean removes
  // new, empty folders) is made again.
  Result<void> OpenFolder(std::string_view folder);
  // Creates storedName's temporary file in the folder opened last, locked
  // while it is written; when the auto-clean took the folder meanwhile, the
  // folder is made again.
  Result<void> CreateFile(std::string_view storedName);
  // Appends bytes to the file being received. Refused, with OutOfSpace()
  // true, when they would leave less free space than the disk reserve.
  Result<void> Write(std::string_view bytes);
  // Whether a write was refused for the disk reserve.
  bool OutOfSpace() const { return outOfSpace_; }
  // Whether a file is open: created, and neither closed nor stored since.
  bool FileOpen() const { return file_.IsOpen(); }
  // Closes the file being received without storing it; nothing to do when
  // none is open.
  Result<void> CloseFile();
  // Stores the file being received: its data is synced, then it is closed
  // and renamed from its temporary name to its stored name in the folder
  // where it was created. The sync runs beside what follows, until Settle or
  // Finish; a failure of this file's storing is returned here or by a later
  // StoreFile, Settle or Finish.
  Result<void> StoreFile();
  // Waits until the syncs of the files handed to StoreFile have ended, and
  // stores those files: returns the first failure of any of them.
  Result<void> Settle() { return Collect(true); }
  // Stores a file written elsewhere beneath the upload root (the data of a
  // resumable upload, in the folder from) under storedName in folder (below
  // the user folder, made where missing), as StoreFile stores a received
  // one: its data synced, then moved into place.
  Result<void> AdoptFile(const platform::Folder& from, std::string_view name, std::string_view folder,
                         std::string_view storedName);
  // Makes the request's stored files durable: waits until every file handed
  // to StoreFile is synced and stored, then syncs every folder whose entries
  // changed, innermost first up to the user folder. The request answers
  // success only after it; a failure fails the request (Abandon it).
  Result<void> Finish();
  // The log message of the step that failed last ("Cant sync uploaded
  // file", "Cant close File", "Cant rename uploaded file", ...).
  std::string_view FailureMessage() const { return failureMessage_; }

  // Removes the temporary file of every file of the request, in order; one
  // that does not exist is skipped. The first other failure stops the work
  // and is returned; removals before it stay done.
  Result<void> RemoveTemporaryFiles();
  // Takes back a failed request: removes its stored files as
  // RemoveTemporaryFiles does the temporary ones (returning the first
  // failure), then every folder it created, innermost first, while it is
  // empty. A folder that cannot be removed stays; the auto-clean takes empty
  // folders later.
  Result<void> Abandon();

  // The path of the temporary file of the file being received, for messages.
  const std::string& TempPath() const { return tempPath_; }

 private:
  // How often a folder that vanished under an upload is made again.
  static constexpr int kVanishedRetries = 100;
  // Writing to the disk is started after this many new bytes of a file.
  static constexpr std::uint64_t kWritebackEvery = 8 * 1024 * 1024;
  // Small files wait with their syncs until this many of them, or
  // kWritebackEvery bytes of them, are complete (or the request settles),
  // then all of theirs start at once: the file system commits them together,
  // where a sync started after each file would cost a journal commit each.
  static constexpr std::size_t kSyncTogether = 32;

  struct StoredFile {
    std::string folder;  // below the user folder
    std::string name;    // stored name
  };
  // A complete file whose data sync is running, or waits to start.
  struct Pending {
    std::uint64_t id;
    platform::File file;
    std::shared_ptr<platform::Folder> folder;
    std::string folderRel;
    std::string tempName;
    std::string storedName;
    std::uint64_t size = 0;
    bool started = false;
  };

  Result<void> MakeFolders(const std::string& rel);
  // Starts the syncs of the complete files still waiting for theirs.
  void StartSyncs();
  // Renames the files whose syncs have ended (with wait: all of them, their
  // syncs started first).
  Result<void> Collect(bool wait);
  Result<void> Fail(std::string_view message, Error error);
  Result<void> SyncFolders();
  Result<void> RemoveFiles(std::string_view suffix);
  void RemoveCreatedFolders();
  // Ends what is still open: the syncs running, the files, the folder.
  void LetGo();

  std::string userFolder_;
  std::uint64_t reserve_ = 0;  // bytes to leave free; 0: no reserve
  bool outOfSpace_ = false;
  Result<platform::Root> root_ = Error();  // opened with the first folder
  std::shared_ptr<platform::Folder> folder_;  // where the current file goes
  std::string folderRel_;
  platform::File file_;
  std::uint64_t written_ = 0;    // bytes of the current file
  std::uint64_t writeback_ = 0;  // of which their writing to the disk was started
  std::string storedName_;
  std::string tempName_;
  std::string tempPath_;
  std::vector<StoredFile> files_;
  std::vector<std::string> created_;  // in the order they were made
  std::size_t createdSynced_ = 0;     // of which the entries naming them are synced
  // Folders whose entries changed: where they lie below the user folder, and
  // the very folder that was changed (whatever has been renamed since).
  std::vector<std::pair<std::string, std::shared_ptr<platform::Folder>>> changed_;
  std::optional<platform::SyncBatch> syncs_;
  std::vector<Pending> pending_;
  std::size_t waiting_ = 0;             // of which their syncs have not started
  std::uint64_t waitingBytes_ = 0;      // and hold this many bytes
  std::uint64_t nextId_ = 0;
  std::string failureMessage_;
  std::optional<Error> failure_;  // the first failure of a file stored in the background
};

}  // namespace sendarbor::utility
