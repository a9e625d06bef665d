#include "controllers/upload_receiver.hpp"

#include "common/units.hpp"
#include "config/config.hpp"
#include "controllers/user_folder.hpp"
#include "logger/logger.hpp"
#include "platform/path_separator.hpp"
#include "text/media_type.hpp"
#include "utility/cleanup.hpp"
#include "utility/content_header.hpp"
#include "utility/names.hpp"
#include "utility/paths.hpp"

#include <vector>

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

namespace {

// The longest leading part of path that exists (path itself when nothing
// does). The parts that exist come first, so a binary search over the
// separators finds it in a few look-ups, however deep the new folders go.
std::string DeepestExisting(const std::string& path) {
  if (platform::Lstat(path)) return path;
  std::vector<std::size_t> ends;  // where each shorter leading part ends
  for (std::size_t at = path.find(platform::kPathSeparator, 1); at != std::string::npos;
       at = path.find(platform::kPathSeparator, at + 1)) {
    ends.push_back(at);
  }
  // The answer is ends[found - 1] for the number of leading parts that exist.
  std::size_t low = 0, high = ends.size();
  while (low < high) {
    std::size_t mid = (low + high + 1) / 2;
    if (platform::Lstat(path.substr(0, ends[mid - 1]))) {
      low = mid;
    } else {
      high = mid - 1;
    }
  }
  return low == 0 ? (ends.empty() ? path : path.substr(0, ends[0])) : path.substr(0, ends[low - 1]);
}

}  // namespace

UploadReceiver::UploadReceiver(std::string userFolder, std::int64_t maxFiles, std::int64_t maxFileSize,
                               std::string boundary, NameMaker makeName)
    : userFolder_(std::move(userFolder)),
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
  fileHandle_.Close();
  utility::ClearTempFiles(fileNames_);
  utility::ClearFiles(fileNames_);
}

bool UploadReceiver::Consume(std::string_view bytes) {
  if (stopped_) return false;
  if (done_) return true;  // an epilogue after the closing boundary is ignored
  reader_.Feed(bytes);
  // What arrived goes to the disk now, not when more comes.
  return Pump() && Flush();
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
  std::string folder = utility::JoinPath({userFolder_, *fullFilePath});
  if (Result<void> mkdir = MakeFolder(folder); !mkdir) {
    Fail("Cant create file path folders", mkdir.error());
    return false;
  }
  finalPath_ = utility::JoinPath({userFolder_, *fullFilePath, *uniqueFileName});
  tempPath_ = finalPath_ + ".tmp";
  if (Result<void> created = CreateTemporary(folder); !created) {
    Fail("Cant create uploaded file", created.error());
    return false;
  }
  fileNames_.push_back(finalPath_);
  inFile_ = true;
  fileSize_ = 0;
  chunkFill_ = 0;
  pending_.clear();
  return true;
}

// Creates folder with its missing parents. A folder on the path may be a link
// planted to lead elsewhere: the part that exists is checked before anything
// is created, and the result after. The auto-clean may remove a new, still
// empty folder at any moment in between; the folders are then made again.
Result<void> UploadReceiver::MakeFolder(const std::string& folder) {
  for (int attempt = 0;; ++attempt) {
    Result<void> made = CheckInside(userFolder_, DeepestExisting(folder));
    if (made) made = platform::MkdirAll(folder);
    if (made) made = CheckInside(userFolder_, folder);
    if (made || attempt == kVanishedRetries || made.error().Code() != std::errc::no_such_file_or_directory) return made;
  }
}

// Creates the temporary file, locked while it is written, making its folder
// again when the auto-clean took it in the meantime.
Result<void> UploadReceiver::CreateTemporary(const std::string& folder) {
  for (int attempt = 0;; ++attempt) {
    auto handle = platform::CreateLocked(tempPath_);
    if (handle) {
      fileHandle_ = std::move(*handle);
      return {};
    }
    if (attempt == kVanishedRetries || handle.error().Code() != std::errc::no_such_file_or_directory) {
      return handle.error();
    }
    if (Result<void> mkdir = MakeFolder(folder); !mkdir) return mkdir.error();
  }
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
  if (Result<void> wrote = fileHandle_.WriteAll(data, tempPath_); !wrote) {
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
  Result<void> wrote = fileHandle_.WriteAll(pending_, tempPath_);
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
  if (Result<void> closed = fileHandle_.Close(); !closed) {
    Fail("Cant close File", closed.error());
    return false;
  }
  if (Result<void> renamed = platform::Rename(tempPath_, finalPath_); !renamed) {
    Fail("Cant rename uploaded file", renamed.error());
    return false;
  }
  ++fileCount_;
  return true;
}

http::Reply UploadReceiver::CleanUp() {
  cleanedUp_ = true;
  // Only a real handle can fail to close; a request that never opened a file has nothing to close.
  if (fileHandle_.IsOpen()) {
    if (Result<void> closed = fileHandle_.Close(); !closed) {
      logger::Error("Cant close File", {{"error", closed.error()}});
    }
  }
  if (Result<void> cleared = utility::ClearTempFiles(fileNames_); !cleared) {
    logger::Error("Cant delete temporary files", {{"error", cleared.error()}});
  }
  if (!clientError_.empty() || serverError_) {
    if (Result<void> cleared = utility::ClearFiles(fileNames_); !cleared) {
      logger::Error("Cant delete files on upload error", {{"error", cleared.error()}});
    }
    if (serverError_) return http::PlainError(500, "Server failure, please try again later");
    return http::PlainError(400, clientError_);
  }
  http::Reply ok;
  return ok;
}

}  // namespace sendarbor::controllers
