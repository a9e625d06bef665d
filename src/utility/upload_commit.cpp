#include "utility/upload_commit.hpp"

#include "platform/path_separator.hpp"
#include "utility/names.hpp"
#include "utility/paths.hpp"

#include <system_error>

namespace sendarbor::utility {
namespace {

bool Vanished(const Error& e) { return e.Code() == std::errc::no_such_file_or_directory; }

}  // namespace

Result<void> UploadCommit::MakeFolders(const std::string& rel) {
  if (!root_) {
    auto root = platform::Root::Open(userFolder_);
    // The user folder is made at start-up; made again when it went since.
    if (!root && root.error().IsNotFound()) {
      if (Result<void> made = platform::MkdirAll(userFolder_); !made) return made.error();
      root = platform::Root::Open(userFolder_);
    }
    if (!root) return root.error();
    root_.emplace(std::move(*root));
  }
  for (int attempt = 0;; ++attempt) {
    auto made = root_->MakeFolders(rel);
    if (made) {
      for (auto& created : made->created) created_.push_back(std::move(created));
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
  for (int attempt = 0;; ++attempt) {
    auto handle = folder_->CreateLocked(tempName_);
    if (handle) {
      file_ = std::move(*handle);
      files_.push_back(StoredFile{folderRel_, storedName_});
      return {};
    }
    if (attempt == kVanishedRetries || !Vanished(handle.error())) return handle.error();
    if (Result<void> again = MakeFolders(folderRel_); !again) return again.error();
  }
}

Result<void> UploadCommit::Write(std::string_view bytes) { return file_.WriteAll(bytes, tempPath_); }

Result<void> UploadCommit::CloseFile() { return file_.Close(); }

Result<void> UploadCommit::StoreFile() { return folder_->Rename(tempName_, storedName_); }

Result<void> UploadCommit::RemoveFiles(std::string_view suffix) {
  // Each folder is opened again beneath the user folder (a request may
  // spread over more folders than it could keep open); a file whose folder
  // is gone is gone too.
  std::optional<platform::Folder> folder;
  const std::string* folderRel = nullptr;
  for (const StoredFile& file : files_) {
    if (!folder || *folderRel != file.folder) {
      folder.reset();
      auto opened = root_->OpenFolder(file.folder);
      if (!opened) {
        if (opened.error().IsNotFound()) continue;
        return opened.error();
      }
      folder.emplace(std::move(*opened));
      folderRel = &file.folder;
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
    const std::size_t cut = it->rel.rfind(platform::kPathSeparator);
    const std::string parentRel = cut == std::string::npos ? "." : it->rel.substr(0, cut);
    const std::string_view name = cut == std::string::npos ? std::string_view(it->rel)
                                                           : std::string_view(it->rel).substr(cut + 1);
    auto parent = root_->OpenFolder(parentRel);
    if (!parent) continue;
    // Only the folder that was made: one made anew by another request under
    // the same name (after the auto-clean took ours) is not ours to take.
    auto info = parent->Lstat(name);
    if (!info || !info->isDirectory || !info->SameFileAs(it->info)) continue;
    // A folder that another upload has written into meanwhile stays
    // (ENOTEMPTY); any other failure leaves it to the auto-clean.
    (void)parent->RemoveFolder(name);
  }
  created_.clear();
}

}  // namespace sendarbor::utility
