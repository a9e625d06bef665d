#include "utility/upload_commit.hpp"

#include "platform/path_separator.hpp"
#include "utility/disk_reserve.hpp"
#include "utility/names.hpp"
#include "utility/paths.hpp"

#include <algorithm>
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

UploadCommit::UploadCommit(std::string userFolder)
    : userFolder_(std::move(userFolder)) {
  if (Result<std::uint64_t> reserve = ConfiguredReserve()) reserve_ = *reserve;
}

UploadCommit::~UploadCommit() { LetGo(); }

Result<void> UploadCommit::MakeFolders(const std::string& rel) {
  if (!root_) {
    root_ = OpenUserFolder(userFolder_);
    if (!root_) return root_.error();
  }
  for (int attempt = 0;; ++attempt) {
    auto made = root_->MakeFolders(rel);
    if (made) {
      for (std::string& created : made->created) created_.push_back(std::move(created));
      folder_ = std::make_shared<platform::Folder>(std::move(made->folder));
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
  written_ = 0;
  writeback_ = 0;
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

Result<void> UploadCommit::Write(std::string_view bytes) {
  if (reserve_ != 0 && !LeavesReserve(userFolder_, reserve_, bytes.size())) {
    outOfSpace_ = true;
    failureMessage_ = kNoSpaceMessage;
    return Error::Plain(std::string(kNoSpaceMessage));
  }
  if (Result<void> wrote = file_.WriteAll(bytes, tempPath_); !wrote) return wrote;
  written_ += bytes.size();
  if (written_ - writeback_ >= kWritebackEvery) {
    file_.StartWriteback(writeback_, written_ - writeback_);
    writeback_ = written_;
  }
  return {};
}

Result<void> UploadCommit::CloseFile() { return file_.Close(); }

Result<void> UploadCommit::Fail(std::string_view message, Error error) {
  failureMessage_ = message;
  if (!failure_) failure_ = error;
  return error;
}

Result<void> UploadCommit::StoreFile() {
  if (!syncs_) syncs_.emplace();
  const std::uint64_t id = nextId_++;
  pending_.push_back(Pending{id, std::move(file_), folder_, folderRel_, tempName_, storedName_, written_});
  ++waiting_;
  waitingBytes_ += written_;
  if (waiting_ >= kSyncTogether || waitingBytes_ >= kWritebackEvery) StartSyncs();
  return Collect(false);
}

void UploadCommit::StartSyncs() {
  if (waiting_ == 0) return;
  for (Pending& p : pending_) {
    if (p.started) continue;
    p.started = true;
    syncs_->Start(p.file, p.id, p.folder->PathOf(p.tempName));
  }
  waiting_ = 0;
  waitingBytes_ = 0;
}

Result<void> UploadCommit::Collect(bool wait) {
  if (syncs_) {
    if (wait) StartSyncs();
    for (platform::SyncBatch::Outcome& ended : syncs_->Ended(wait)) {
      auto it = std::find_if(pending_.begin(), pending_.end(), [&](const Pending& p) { return p.id == ended.id; });
      if (it == pending_.end()) continue;
      Pending done = std::move(*it);
      pending_.erase(it);
      if (!ended.result) {
        (void)Fail("Cant sync uploaded file", ended.result.error());
        continue;
      }
      if (Result<void> closed = done.file.Close(); !closed) {
        (void)Fail("Cant close File", closed.error());
        continue;
      }
      if (Result<void> renamed = done.folder->Rename(done.tempName, done.storedName); !renamed) {
        (void)Fail("Cant rename uploaded file", renamed.error());
        continue;
      }
      changed_.emplace_back(std::move(done.folderRel), std::move(done.folder));
    }
  }
  if (failure_) return *failure_;
  return {};
}

Result<void> UploadCommit::AdoptFile(const platform::Folder& from, std::string_view name, std::string_view folder,
                                     std::string_view storedName) {
  if (Result<void> opened = OpenFolder(folder); !opened) return Fail("Cant create file path folders", opened.error());
  auto data = from.OpenFile(name);
  if (!data) return Fail("Cant open uploaded file", data.error());
  if (Result<void> synced = data->SyncData(from.PathOf(name)); !synced) return Fail("Cant sync uploaded file", synced.error());
  (void)data->Close();
  if (Result<void> moved = from.RenameInto(name, *folder_, storedName); !moved) {
    return Fail("Cant rename uploaded file", moved.error());
  }
  files_.push_back(StoredFile{folderRel_, std::string(storedName)});
  changed_.emplace_back(folderRel_, folder_);
  return {};
}

Result<void> UploadCommit::Finish() {
  if (Result<void> collected = Collect(true); !collected) return collected;
  if (Result<void> synced = SyncFolders(); !synced) return Fail("Cant sync uploaded file", synced.error());
  return {};
}

Result<void> UploadCommit::SyncFolders() {
  // The folders of the stored files gained an entry (the very folders the
  // files went into are synced), and so did the folder that holds each
  // folder the request created (opened again beneath the user folder).
  std::vector<std::pair<std::string, std::shared_ptr<platform::Folder>>> folders = changed_;
  for (std::size_t i = createdSynced_; i < created_.size(); ++i) {
    const std::string& made = created_[i];
    const std::size_t cut = made.rfind(platform::kPathSeparator);
    folders.emplace_back(cut == std::string::npos ? std::string() : made.substr(0, cut), nullptr);
  }
  for (auto& f : folders) {
    if (f.first == ".") f.first.clear();
  }
  auto depth = [](const std::string& f) {
    return f.empty() ? 0 : 1 + std::count(f.begin(), f.end(), platform::kPathSeparator);
  };
  // Innermost first: a folder's own entries before the entry that names it.
  std::stable_sort(folders.begin(), folders.end(), [&](const auto& a, const auto& b) {
    return depth(a.first) != depth(b.first) ? depth(a.first) > depth(b.first) : a.first < b.first;
  });
  for (std::size_t i = 0; i < folders.size(); ++i) {
    const auto& [rel, handle] = folders[i];
    if (i > 0 && folders[i - 1].first == rel) continue;
    if (handle) {
      if (Result<void> synced = handle->Sync(); !synced) return synced;
      continue;
    }
    auto folder = root_->OpenFolder(rel.empty() ? "." : rel);
    // A level gone or replaced since it was made: the entry that named it
    // is gone with it.
    if (!folder && folder.error().IsNotFound()) continue;
    if (!folder) return folder.error();
    if (Result<void> synced = folder->Sync(); !synced) return synced;
  }
  changed_.clear();
  createdSynced_ = created_.size();
  return {};
}

void UploadCommit::LetGo() {
  // A request let go of without settling drops the syncs not started yet.
  std::erase_if(pending_, [](const Pending& p) { return !p.started; });
  waiting_ = 0;
  waitingBytes_ = 0;
  (void)Collect(true);
  pending_.clear();  // their files close; their temporary names go with the request
  syncs_.reset();
  (void)file_.Close();
  folder_.reset();
  changed_.clear();  // the folders kept open for their syncs
}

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

Result<void> UploadCommit::RemoveTemporaryFiles() {
  // A file still open (or still syncing) is let go of first: Windows removes
  // no file that is open.
  if (!pending_.empty()) LetGo();
  return RemoveFiles(kTempSuffix);
}

Result<void> UploadCommit::Abandon() {
  // Nothing of the request stays open: on Windows an open folder would
  // linger, and keep its parent from being removed.
  LetGo();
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
  createdSynced_ = 0;
}

}  // namespace sendarbor::utility
