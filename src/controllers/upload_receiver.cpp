#include "controllers/upload_receiver.hpp"

#include "common/units.hpp"
#include "config/config.hpp"
#include "logger/logger.hpp"
#include "text/media_type.hpp"
#include "utility/content_header.hpp"
#include "utility/disk_reserve.hpp"
#include "utility/names.hpp"

namespace sendarbor::controllers {

Result<std::string> MultipartBoundary(std::string_view contentType) {
  auto media = text::ParseMediaType(contentType);
  if (!media || (media->type != "multipart/form-data" && media->type != "multipart/mixed")) {
    return Error::Plain("request Content-Type isn't multipart/form-data");
  }
  auto it = media->params.find("boundary");
  if (it == media->params.end() || it->second.empty()) {
    return Error::Plain("no multipart boundary param in Content-Type");
  }
  return it->second;
}

UploadReceiver::UploadReceiver(std::string userFolder, std::int64_t maxFiles, std::int64_t maxFileSize,
                               std::string boundary, NameMaker makeName)
    : commit_(std::move(userFolder)),
      maxFiles_(maxFiles),
      maxFileBytes_(maxFileSize == 0 ? 0 : MegabytesToBytes(maxFileSize)),
      reader_(std::move(boundary)),
      makeName_(makeName ? std::move(makeName) : NameMaker([](std::string_view clientName) -> Result<std::string> {
        Result<std::int64_t> maxLength = config::GetValueAsInt("MAX_FILE_NAME_LENGTH");
        if (!maxLength) return maxLength.error();
        return utility::GenerateSaveFileName(clientName, *maxLength);
      })) {}

UploadReceiver::~UploadReceiver() {
  if (cleanedUp_) return;
  // Never finished: a fault ended the request. It still leaves nothing behind.
  (void)commit_.CloseFile();
  (void)commit_.RemoveTemporaryFiles();
  (void)commit_.Abandon();
}

bool UploadReceiver::Consume(std::string_view bytes) {
  if (stopped_) return false;
  if (done_) return true;  // an epilogue after the closing boundary is ignored
  reader_.Feed(bytes);
  // What arrived goes to the disk now, not when more comes; the files it
  // completed are stored before the next bytes are awaited, their syncs
  // having run side by side.
  if (!Pump() || !Flush()) return false;
  if (Result<void> settled = commit_.Settle(); !settled) {
    Fail(commit_.FailureMessage(), settled.error());
    return false;
  }
  return true;
}

http::Reply UploadReceiver::Finish(std::error_code transportFailure) {
  if (!stopped_ && !done_) {
    if (transportFailure) {
      // The client went away or the connection broke in the middle of the body.
      Fail(inFile_ ? "Cant read file bytes" : "Cant get next file", Error::FromCode(transportFailure));
    } else {
      reader_.FeedEnd();
      Pump();
    }
  }
  return CleanUp();
}

void UploadReceiver::Fail(std::string_view logMessage, const Error& e) {
  if (commit_.OutOfSpace()) {
    // Refused for the disk reserve: the client is told, the log hears of it now and then.
    utility::ReportNoSpace();
    clientStatus_ = 507;
    Refuse(std::string(utility::kNoSpaceMessage));
    return;
  }
  logger::Error(logMessage, {{"error", e}});
  serverError_ = true;
  stopped_ = true;
}

void UploadReceiver::Refuse(std::string message) {
  clientError_ = std::move(message);
  stopped_ = true;
}

bool UploadReceiver::Pump() {
  for (;;) {
    switch (reader_.Next()) {
      case http::MultipartEvent::NeedMore:
        return true;
      case http::MultipartEvent::PartBegin:
        if (!BeginPart()) return false;
        break;
      case http::MultipartEvent::PartData:
        if (!PartData(reader_.Data())) return false;
        break;
      case http::MultipartEvent::PartEnd:
        if (!EndPart()) return false;
        break;
      case http::MultipartEvent::Done:
        done_ = true;
        return true;
      case http::MultipartEvent::Failed:
        Fail(inFile_ ? "Cant read file bytes" : "Cant get next file", reader_.Failure());
        return false;
    }
  }
}

bool UploadReceiver::BeginPart() {
  if (fileCount_ >= maxFiles_) {
    Refuse("Uploaded to many files");
    return false;
  }
  std::string clientName = reader_.PartFileName();
  if (clientName.empty()) return true;  // an ordinary form field: skipped, not counted

  auto uniqueFileName = makeName_(clientName);
  if (!uniqueFileName) {
    Fail("Cant generate unique file name", uniqueFileName.error());
    return false;
  }
  auto fullFilePath = utility::GetFullFilepathFromContentHeader(reader_.PartHeader("Content-Disposition"));
  if (!fullFilePath) {
    Fail("Cant get full file path", fullFilePath.error());
    return false;
  }
  if (Result<void> opened = commit_.OpenFolder(*fullFilePath); !opened) {
    Fail("Cant create file path folders", opened.error());
    return false;
  }
  if (Result<void> created = commit_.CreateFile(*uniqueFileName); !created) {
    Fail("Cant create uploaded file", created.error());
    return false;
  }
  inFile_ = true;
  fileSize_ = 0;
  chunkFill_ = 0;
  pending_.clear();
  return true;
}

bool UploadReceiver::PartData(std::string_view data) {
  if (!inFile_) return true;
  // Count the chunks that this data completes, as reads of at most kChunk
  // bytes would deliver them; a partial chunk is counted when the part ends.
  const std::size_t filled = chunkFill_ + data.size();
  chunkFill_ = filled % kChunk;
  const std::size_t completed = filled - chunkFill_;
  fileSize_ += static_cast<std::int64_t>(completed);
  if (!Write(data)) return false;
  return completed == 0 || WithinLimit();
}

// Writes the bytes, gathering small pieces into one write.
bool UploadReceiver::Write(std::string_view data) {
  if (pending_.size() + data.size() < kWriteBatch) {
    pending_.append(data);
    return true;
  }
  if (!Flush()) return false;
  if (Result<void> wrote = commit_.Write(data); !wrote) {
    Fail("Cant write bytes to file", wrote.error());
    return false;
  }
  return true;
}

bool UploadReceiver::WithinLimit() {
  if (maxFileBytes_ != 0 && fileSize_ > maxFileBytes_) {
    Refuse("Uploaded file to large");
    return false;
  }
  return true;
}

bool UploadReceiver::Flush() {
  if (pending_.empty()) return true;
  Result<void> wrote = commit_.Write(pending_);
  pending_.clear();
  if (!wrote) {
    Fail("Cant write bytes to file", wrote.error());
    return false;
  }
  return true;
}

bool UploadReceiver::EndPart() {
  if (!inFile_) return true;
  if (chunkFill_ > 0) {
    fileSize_ += static_cast<std::int64_t>(chunkFill_);
    chunkFill_ = 0;
    if (!WithinLimit()) return false;
  }
  if (!Flush()) return false;
  inFile_ = false;
  // Synced, closed and renamed while the next parts arrive.
  if (Result<void> stored = commit_.StoreFile(); !stored) {
    Fail(commit_.FailureMessage(), stored.error());
    return false;
  }
  ++fileCount_;
  return true;
}

http::Reply UploadReceiver::CleanUp() {
  cleanedUp_ = true;
  // Only a real handle can fail to close; a request that never opened a file has nothing to close.
  if (commit_.FileOpen()) {
    if (Result<void> closed = commit_.CloseFile(); !closed) {
      logger::Error("Cant close File", {{"error", closed.error()}});
    }
  }
  // Nothing is answered as stored until it is on stable storage.
  if (clientError_.empty() && !serverError_) {
    if (Result<void> finished = commit_.Finish(); !finished) {
      logger::Error(commit_.FailureMessage(), {{"error", finished.error()}});
      serverError_ = true;
    }
  }
  if (Result<void> cleared = commit_.RemoveTemporaryFiles(); !cleared) {
    logger::Error("Cant delete temporary files", {{"error", cleared.error()}});
  }
  if (!clientError_.empty() || serverError_) {
    if (Result<void> cleared = commit_.Abandon(); !cleared) {
      logger::Error("Cant delete files on upload error", {{"error", cleared.error()}});
    }
    if (serverError_) return http::PlainError(500, "Server failure, please try again later");
    return http::PlainError(clientStatus_, clientError_);
  }
  http::Reply ok;
  return ok;
}

}  // namespace sendarbor::controllers
