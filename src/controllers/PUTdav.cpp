// PUT /dav/...: a new file of the share, stored as an upload stores it (the
// one commit path: its stored name with a UUID tail, MAX_FILE_SIZE,
// download-only mode, durable before the reply), which the view then shows
// under the name the client used. A name the view already shows is never
// written over, and a name that uploads would change is refused, so that
// the client always finds its file where it put it.
#include "controllers/controllers.hpp"
#include "controllers/dav_request.hpp"
#include "controllers/upload_settings.hpp"
#include "controllers/user_folder.hpp"
#include "logger/logger.hpp"
#include "utility/disk_reserve.hpp"
#include "utility/upload_commit.hpp"

namespace sendarbor::controllers {
namespace {

// Streams the body into the file's temporary name and stores it once the
// body is whole; anything else takes the file back.
class PutReceiver : public http::BodyConsumer {
 public:
  PutReceiver(std::string userFolder, std::int64_t maxBytes, LockTable::Claim claim, std::string lockKey)
      : commit_(std::move(userFolder)), maxBytes_(maxBytes), claim_(std::move(claim)), lockKey_(std::move(lockKey)) {}
  PutReceiver(const PutReceiver&) = delete;
  PutReceiver& operator=(const PutReceiver&) = delete;

  ~PutReceiver() override {
    if (finished_) return;
    // Never finished: a fault ended the request. It leaves nothing behind.
    (void)commit_.CloseFile();
    (void)commit_.RemoveTemporaryFiles();
    (void)commit_.Abandon();
  }

  // Creates the temporary file; the reply when that fails.
  std::optional<http::Reply> Begin(std::string_view folderRel, std::string_view storedName) {
    if (Result<void> opened = commit_.OpenFolder(folderRel); !opened) {
      return Fail("Cant create file path folders", opened.error());
    }
    if (Result<void> created = commit_.CreateFile(storedName); !created) {
      return Fail("Cant create uploaded file", created.error());
    }
    return std::nullopt;
  }

  bool Consume(std::string_view bytes) override {
    if (stopped_) return false;
    size_ += static_cast<std::int64_t>(bytes.size());
    if (maxBytes_ != 0 && size_ > maxBytes_) {
      tooLarge_ = true;
      stopped_ = true;
      return false;
    }
    // Small pieces are gathered into one write.
    pending_.append(bytes);
    if (pending_.size() >= kWriteBatch && !Flush()) stopped_ = true;
    return !stopped_;
  }

  http::Reply Finish(std::error_code transportFailure) override {
    if (transportFailure) return Fail("Cant read file bytes", Error::FromCode(transportFailure));
    if (tooLarge_) {
      TakeBack();
      return http::PlainError(413, "Uploaded file to large");
    }
    if (stopped_ || !Flush()) return std::move(failure_);
    // Synced, closed and renamed into place.
    if (Result<void> stored = commit_.StoreFile(); !stored) return Fail(commit_.FailureMessage(), stored.error());
    // Nothing is answered as stored until it is on stable storage.
    if (Result<void> synced = commit_.Finish(); !synced) return Fail(commit_.FailureMessage(), synced.error());
    finished_ = true;
    LockTable::Shared().Realize(lockKey_);
    http::Reply created;
    created.status = 201;
    return created;
  }

 private:
  static constexpr std::size_t kWriteBatch = 64 * 1024;

  bool Flush() {
    if (pending_.empty()) return true;
    Result<void> wrote = commit_.Write(pending_);
    pending_.clear();
    if (!wrote && commit_.OutOfSpace()) {
      // Refused for the disk reserve: the client is told, the log hears of it now and then.
      utility::ReportNoSpace();
      TakeBack();
      failure_ = http::PlainError(507, utility::kNoSpaceMessage);
      return false;
    }
    if (!wrote) {
      failure_ = Fail("Cant write bytes to file", wrote.error());
      return false;
    }
    return true;
  }

  void TakeBack() {
    finished_ = true;
    (void)commit_.CloseFile();
    if (Result<void> cleared = commit_.RemoveTemporaryFiles(); !cleared) {
      logger::Error("Cant delete temporary files", {{"error", cleared.error()}});
    }
    if (Result<void> cleared = commit_.Abandon(); !cleared) {
      logger::Error("Cant delete files on upload error", {{"error", cleared.error()}});
    }
  }

  http::Reply Fail(std::string_view message, const Error& e) {
    logger::Error(message, {{"error", e}});
    TakeBack();
    return http::PlainError(500, "Server failure, please try again later");
  }

  utility::UploadCommit commit_;
  std::int64_t maxBytes_;
  LockTable::Claim claim_;
  std::string lockKey_;
  std::int64_t size_ = 0;
  std::string pending_;
  bool stopped_ = false;
  bool tooLarge_ = false;
  bool finished_ = false;
  http::Reply failure_;
};

}  // namespace

http::Response DavPut(http::Request& r) {
  auto settings = ReadWriteSettings();
  if (auto* reply = std::get_if<http::Reply>(&settings)) return std::move(*reply);
  const WriteSettings& limits = std::get<WriteSettings>(settings);
  auto target = OpenTarget(r);
  if (auto* reply = std::get_if<http::Reply>(&target)) return std::move(*reply);
  auto& [path, view, folderAddress] = std::get<DavTarget>(target);
  if (path.IsTop() || folderAddress) return NotAllowedHere("PUT", "A folder is made with MKCOL");
  // A part of a file would change a file that is stored.
  if (r.HasHeader("Content-Range")) return http::PlainError(400, "Parts of files are not stored");
  auto storedName = StoredNameFor(path.names.back(), limits);
  if (auto* reply = std::get_if<http::Reply>(&storedName)) return std::move(*reply);
  if (std::optional<std::uint64_t> declared = r.ContentLength();
      declared && limits.maxFileBytes != 0 && *declared > static_cast<std::uint64_t>(limits.maxFileBytes)) {
    return http::PlainError(413, "Uploaded file to large");
  }
  // A declared length that would pass the disk reserve is refused before the body is read.
  auto reserve = utility::ConfiguredReserve();
  if (!reserve) return ConfigFailure("Cant get MIN_FREE_SPACE as int", reserve.error());
  if (auto refused = RefuseBeyondReserve(r, UploadSettings{.reserve = *reserve}, UserFolder(r))) {
    return std::move(*refused);
  }

  auto entry = ClaimNewEntry(r, view, path, path);
  if (auto* reply = std::get_if<http::Reply>(&entry)) return std::move(*reply);
  if (std::get<NewEntry>(entry).taken) return http::PlainError(403, "Nothing shared is written over: this name is taken");

  auto receiver = std::make_unique<PutReceiver>(UserFolder(r), limits.maxFileBytes,
                                                std::move(std::get<NewEntry>(entry).claim), path.Key());
  if (auto failed = receiver->Begin(path.Parent().FolderRel(), std::get<std::string>(storedName))) {
    return std::move(*failed);
  }
  return std::unique_ptr<http::BodyConsumer>(std::move(receiver));
}

}  // namespace sendarbor::controllers
