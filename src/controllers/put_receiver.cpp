/*
 * Receives a PUT body into a temporary file through utility::UploadCommit. Open must come first
 * and makes the folder and file. Consume then writes each chunk, checking the size limit first,
 * and Finish stores the file and builds the reply. Failures collect in trouble_, and EndUpload
 * turns them into the reply. ended_ records that EndUpload ran; if it never did, the destructor
 * drops the upload.
 */
#include "controllers/put_receiver.hpp"

#include "logger/logger.hpp"

namespace sendarbor::controllers {

PutReceiver::PutReceiver(std::string userFolder, std::string folder, std::string storedName,
                         std::int64_t maxFileBytes, std::string pageAddress)
    : commit_(std::move(userFolder)),
      folder_(std::move(folder)),
      storedName_(std::move(storedName)),
      maxFileBytes_(maxFileBytes),
      pageAddress_(std::move(pageAddress)) {}

PutReceiver::~PutReceiver() {
  // Never finished: the request ended before its body was read.
  if (!ended_) DropUpload(commit_);
}

void PutReceiver::Fail(std::string_view logMessage, const Error& e) {
  // When RefusedForSpace returns true, the error is neither logged nor marked as a server error.
  if (RefusedForSpace(commit_, trouble_)) return;
  logger::Error(logMessage, {{"error", e}});
  trouble_.serverError = true;
}

std::optional<http::Reply> PutReceiver::Open() {
  if (Result<void> opened = commit_.OpenFolder(folder_); !opened) {
    Fail("Cant create file path folders", opened.error());
  } else if (Result<void> created = commit_.CreateFile(storedName_); !created) {
    Fail("Cant create uploaded file", created.error());
  }
  // With no trouble, returning nothing lets the caller go on to read the body.
  if (!trouble_.Any()) return std::nullopt;
  ended_ = true;
  return EndUpload(commit_, std::move(trouble_));
}

bool PutReceiver::Consume(std::string_view bytes) {
  // After any trouble, every later chunk is refused.
  if (trouble_.Any()) return false;
  if (bytes.empty()) return true;
  // Stop before a byte over the limit reaches the disk.
  if (maxFileBytes_ != 0 && size_ + static_cast<std::int64_t>(bytes.size()) > maxFileBytes_) {
    trouble_.refusal = "Uploaded file to large";
    trouble_.refusalStatus = 413;
    return false;
  }
  if (Result<void> wrote = commit_.Write(bytes); !wrote) {
    Fail("Cant write bytes to file", wrote.error());
    return false;
  }
  size_ += static_cast<std::int64_t>(bytes.size());
  return true;
}

http::Reply PutReceiver::Finish(std::error_code transportFailure) {
  // Trouble from Consume, a 413 or a write failure, skips the transport check and the store.
  if (!trouble_.Any()) {
    if (transportFailure) {
      // The client went away or the connection broke in the middle of the body.
      Fail("Cant read file bytes", Error::FromCode(transportFailure));
    } else if (Result<void> stored = commit_.StoreFile(); !stored) {
      // Synced, closed and renamed; Finish below waits for it.
      Fail(commit_.FailureMessage(), stored.error());
    }
  }
  // Set before EndUpload runs, so the destructor does not drop the upload a second time.
  ended_ = true;
  if (std::optional<http::Reply> failed = EndUpload(commit_, std::move(trouble_))) return std::move(*failed);
  http::Reply created;
  created.status = 201;
  created.SetHeader("Location", pageAddress_);
  created.SetHeader("Content-Type", "text/plain; charset=utf-8");
  created.SetHeader("X-Content-Type-Options", "nosniff");
  // The body repeats the Location address followed by a line feed.
  created.body = pageAddress_ + "\n";
  return created;
}

}  // namespace sendarbor::controllers
