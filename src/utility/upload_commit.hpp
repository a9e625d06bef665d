#pragma once
// How uploaded files reach the disk, whatever route brings them (the
// multipart form today): each file is written under its temporary name in
// its folder, which is opened (and made where missing) beneath the user
// folder, and renamed to its stored name in that same opened folder once it
// is complete. A request that fails takes back what it made: its temporary
// and stored files, then the folders it created, innermost first, unless
// another upload has put something into them meanwhile.
//
// Where the files are to survive a crash, the work to add has one place
// each: the data of a file is synced in CloseFile, before StoreFile renames
// it; the folders the request changed (those of its files and the ones it
// created) are synced, innermost first up to the user folder, in a step
// after the last StoreFile and before the reply.
//
// One object per request, used by one thread at a time. Every call is a
// blocking file-system call.
#include "common/error.hpp"
#include "platform/fs.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sendarbor::utility {

class UploadCommit {
 public:
  // userFolder: the folder that every file of the request goes below.
  explicit UploadCommit(std::string userFolder) : userFolder_(std::move(userFolder)) {}

  // Opens the folder where the next file goes, making its missing levels:
  // folder is a sanitized folder path below the user folder ("" for the user
  // folder itself). A level that vanishes meanwhile (the auto-clean removes
  // new, empty folders) is made again.
  Result<void> OpenFolder(std::string_view folder);
  // Creates storedName's temporary file in the folder opened last, locked
  // while it is written; when the auto-clean took the folder meanwhile, the
  // folder is made again.
  Result<void> CreateFile(std::string_view storedName);
  // Appends bytes to the file being received.
  Result<void> Write(std::string_view bytes);
  // Whether a file is open: created, and not closed since.
  bool FileOpen() const { return file_.IsOpen(); }
  // Closes the file being received; nothing to do when none is open.
  Result<void> CloseFile();
  // Renames the file closed last from its temporary name to its stored
  // name, in the folder where it was created.
  Result<void> StoreFile();
  // Stores a file written elsewhere beneath the upload root (the data of a
  // resumable upload, in the folder from) under storedName in folder (below
  // the user folder, made where missing), as StoreFile stores a received
  // one: its data synced, then moved into place.
  Result<void> AdoptFile(const platform::Folder& from, std::string_view name, std::string_view folder,
                         std::string_view storedName);
  // Makes the request's stored files durable: once it succeeds, every file
  // handed to StoreFile is on stable storage under its stored name, and the
  // folders are too. The request answers success only after it; a failure
  // fails the request (Abandon it).
  Result<void> Finish();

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

  struct StoredFile {
    std::string folder;  // below the user folder
    std::string name;    // stored name
  };

  Result<void> MakeFolders(const std::string& rel);
  Result<void> RemoveFiles(std::string_view suffix);
  void RemoveCreatedFolders();

  std::string userFolder_;
  Result<platform::Root> root_ = Error();  // opened with the first folder
  std::optional<platform::Folder> folder_;  // where the current file goes
  std::string folderRel_;
  platform::File file_;
  std::string storedName_;
  std::string tempName_;
  std::string tempPath_;
  std::vector<StoredFile> files_;
  std::vector<std::string> created_;  // in the order they were made
};

}  // namespace sendarbor::utility
