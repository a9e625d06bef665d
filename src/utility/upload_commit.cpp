#include "utility/upload_commit.hpp"

#include "platform/path_separator.hpp"
#include "utility/names.hpp"
#include "utility/paths.hpp"

#include <cerrno>
#include <system_error>

namespace sendarbor::utility {
namespace {

bool Vanished(const Error& e) { return e.Code() == std::errc::no_such_file_or_directory; }

// The user folder, opened as the root of the request's names. It is made at
// start-up; it is made again when it went since.
Result<platform::Root> OpenUserFolder(const std::string& userFolder) {
  auto root = platform::Root::Open(userFolder);
  if (root || !root.error().IsNotFound()) return root;
  if (Result<void> made = platform::MkdirAll(userFolder); !made) return made.error();
  return platform::Root::Open(userFolder);
}

}  // namespace

Result<void> UploadCommit::MakeFolders(const std::string& rel) {
  if (!root_) {
    root_ = OpenUserFolder(userFolder_);
    if (!root_) return root_.error();
  }
  for (int attempt = 0;; ++attempt) {
    auto made = root_->MakeFolders(rel);
    if (made) {
      for (std::string& created : made->created) created_.push_back(std::move(created));
      folder_.emplace(std::move(made->folder));
      folderRel_ = rel;
      return {};
    }
    if (attempt == kVanishedRetries || !Vanished(made.error())) return made.error();
  }
}

Result<void> UploadCommit::OpenFolder(std::string_view folder) { return MakeFolders(JoinRelative({folder})); }

Result<void> UploadCommit::CreateFile(std::string_view storedName) {
  storedName_ = storedName;
  tempName_ = storedName_ + std::string(kTempSuffix);
  tempPath_ = folder_->PathOf(tempName_);
  // A file that no open below the user folder reaches could never be listed
  // nor downloaded.
  if (platform::JoinName(folderRel_, tempName_).size() > platform::kMaxBelowRoot) {
    return Error::FromErrno(ENAMETOOLONG, "open", tempPath_);
  }
  for (int attempt = 0;; ++attempt) {
    auto handle = folder_->CreateLocked(tempName_);
    if (handle) {
      file_ = std::move(*handle);
      files_.push_back(StoredFile{folderRel_, storedName_});
      return {};
    }
    if (attempt == kVanishedRetries || !Vanished(handle.error())) return handle.error();
    // Let go of the folder that went first: on Windows it is gone only once
    // no handle holds it.
    folder_.reset();
    if (Result<void> again = MakeFolders(folderRel_); !again) return again.error();
  }
}

Result<void> UploadCommit::Write(std::string_view bytes) { return file_.WriteAll(bytes, tempPath_); }

Result<void> UploadCommit::CloseFile() { return file_.Close(); }

Result<void> UploadCommit::StoreFile() { return folder_->Rename(tempName_, storedName_); }

Result<void> UploadCommit::AdoptFile(const platform::Folder& from, std::string_view name, std::string_view folder,
                                     std::string_view storedName) {
  if (Result<void> opened = OpenFolder(folder); !opened) return opened;
  // A file that no open below the user folder reaches could never be listed
  // nor downloaded.
  if (platform::JoinName(folderRel_, storedName).size() + kTempSuffix.size() > platform::kMaxBelowRoot) {
    return Error::FromErrno(ENAMETOOLONG, "rename", folder_->PathOf(storedName));
  }
  auto data = from.OpenFile(name);
  if (!data) return data.error();
  if (Result<void> synced = data->SyncData(from.PathOf(name)); !synced) return synced;
  (void)data->Close();
  if (Result<void> moved = from.RenameInto(name, *folder_, storedName); !moved) return moved;
  files_.push_back(StoredFile{folderRel_, std::string(storedName)});
  return {};
}

Result<void> UploadCommit::Finish() { return {}; }

Result<void> UploadCommit::RemoveFiles(std::string_view suffix) {
  // Each folder is opened again beneath the user folder (a request may
  // spread over more folders than it could keep open); a file whose folder
  // is gone is gone too.
  Result<platform::Folder> folder = Error();
  const std::string* folderRel = nullptr;
  for (const StoredFile& file : files_) {
    if (!folder || *folderRel != file.folder) {
      folder = Error();  // closed before the next opens
      folder = root_->OpenFolder(file.folder);
      folderRel = &file.folder;
      if (!folder) {
        if (folder.error().IsNotFound()) continue;
        return folder.error();
      }
    }
    Result<void> removed = folder->RemoveFile(file.name + std::string(suffix));
    if (!removed && !removed.error().IsNotFound()) return removed;
  }
  return {};
}

Result<void> UploadCommit::RemoveTemporaryFiles() { return RemoveFiles(kTempSuffix); }

Result<void> UploadCommit::Abandon() {
  // Nothing of the request stays open: on Windows an open folder would
  // linger, and keep its parent from being removed.
  (void)file_.Close();
  folder_.reset();
  Result<void> removed = RemoveFiles("");
  RemoveCreatedFolders();
  return removed;
}

void UploadCommit::RemoveCreatedFolders() {
  // A folder is made after the one that holds it, so going backwards takes
  // the innermost first.
  for (auto it = created_.rbegin(); it != created_.rend(); ++it) {
    const std::size_t cut = it->rfind(platform::kPathSeparator);
    const std::string parentRel = cut == std::string::npos ? "." : it->substr(0, cut);
    const std::string_view name = cut == std::string::npos ? std::string_view(*it) : std::string_view(*it).substr(cut + 1);
    auto parent = root_->OpenFolder(parentRel);
    // A folder that another upload has written into meanwhile stays
    // (ENOTEMPTY); any other failure leaves it to the auto-clean. One that
    // another upload made anew and has not written into yet may go: that
    // upload makes it again, as after the auto-clean.
    if (parent) (void)parent->RemoveFolder(name);
  }
  created_.clear();
}

}  // namespace sendarbor::utility
