#include "controllers/tus_receiver.hpp"

#include "common/time_stamp.hpp"
#include "controllers/tus_protocol.hpp"
#include "logger/logger.hpp"
#include "utility/resumable_finish.hpp"

namespace sendarbor::controllers {

TusReceiver::TusReceiver(Upload upload, std::optional<Checksum> checksum, bool created)
    : upload_(std::move(upload)),
      checksum_(std::move(checksum)),
      created_(created),
      dataPath_(upload_.store.Folder().PathOf(utility::ResumableStore::DataName(upload_.id))) {}

void TusReceiver::Fail(std::string_view logMessage, const Error& e) {
  logger::Error(logMessage, {{"error", e}});
  failed_ = true;
}

bool TusReceiver::Consume(std::string_view bytes) {
  if (failed_ || tooLarge_) return false;
  // A body that would pass the upload's length is refused whole.
  if (bytes.size() > upload_.state.length - upload_.state.offset - (received_ - recorded_)) {
    tooLarge_ = true;
    return false;
  }
  received_ += bytes.size();
  if (checksum_) checksum_->digest.Update(bytes);
  if (!Write(bytes)) return false;
  if (checksum_ || received_ - recorded_ < kCheckpointEvery) return true;
  return Checkpoint();
}

// Writes the bytes, gathering small pieces into one write.
bool TusReceiver::Write(std::string_view bytes) {
  if (pending_.size() + bytes.size() < kWriteBatch) {
    pending_.append(bytes);
    return true;
  }
  if (!Flush()) return false;
  if (Result<void> wrote = upload_.data.WriteAll(bytes, dataPath_); !wrote) {
    Fail("Cant write bytes to file", wrote.error());
    return false;
  }
  return true;
}

bool TusReceiver::Flush() {
  if (pending_.empty()) return true;
  Result<void> wrote = upload_.data.WriteAll(pending_, dataPath_);
  pending_.clear();
  if (!wrote) {
    Fail("Cant write bytes to file", wrote.error());
    return false;
  }
  return true;
}

bool TusReceiver::Checkpoint() {
  if (!Flush()) return false;
  // The bytes reach the disk before the record counts them.
  if (Result<void> synced = upload_.data.SyncData(dataPath_); !synced) {
    Fail("Cant sync uploaded file", synced.error());
    return false;
  }
  utility::ResumableState next = upload_.state;
  next.offset += received_ - recorded_;
  next.expires = utility::ExpiryFrom(TimeStamp::Now().seconds);
  if (Result<void> saved = upload_.store.Save(upload_.id, next); !saved) {
    Fail("Cant write upload state", saved.error());
    return false;
  }
  upload_.state = std::move(next);
  recorded_ = received_;
  return true;
}

void TusReceiver::Drop() {
  pending_.clear();
  (void)upload_.data.CutTo(upload_.state.offset, dataPath_);
}

http::Reply TusReceiver::Finish(std::error_code transportFailure) {
  if (tooLarge_) {
    Drop();
    return TusError(413, "Uploaded file to large");
  }
  if (failed_) {
    Drop();
    return TusError(500, "Server failure, please try again later");
  }
  if (checksum_) {
    // Nothing of a body that cannot be checked whole is kept.
    if (transportFailure || checksum_->digest.Finish() != checksum_->expected) {
      Drop();
      return TusError(460, "Checksum mismatch");
    }
  }
  // A cut body keeps what it carried: that is what the client resumes from.
  if (!Checkpoint()) {
    Drop();
    return TusError(500, "Server failure, please try again later");
  }
  if (transportFailure) return TusError(500, "Server failure, please try again later");
  return Done();
}

http::Reply TusReceiver::Done() {
  if (upload_.state.Complete()) {
    // Let go of the upload: the landing takes the locks it needs itself.
    (void)upload_.data.Close();
    auto landed = utility::LandUpload(upload_.store, upload_.userFolder, upload_.id, upload_.state);
    if (!landed) return TusError(500, "Server failure, please try again later");
  }
  http::Reply reply = TusReply(created_ ? 201 : 204);
  if (created_) reply.SetHeader("Location", "/tus/" + upload_.id);
  SetProgressHeaders(reply, upload_.state);
  return reply;
}

}  // namespace sendarbor::controllers
