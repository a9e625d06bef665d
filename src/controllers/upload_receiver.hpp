#pragma once
// Receives the body of one upload request: every file part is streamed into
// a temporary file, renamed to its stored name when complete
// (utility::UploadCommit), and after any failure every file of the request,
// and every folder it made, is removed again.
#include "common/error.hpp"
#include "http/message.hpp"
#include "http/multipart.hpp"
#include "utility/upload_commit.hpp"

#include <cstdint>
#include <functional>
#include <string>

namespace sendarbor::controllers {

// The boundary of a multipart/form-data (or multipart/mixed) Content-Type.
Result<std::string> MultipartBoundary(std::string_view contentType);

// Makes the stored name of a client file name (utility::GenerateSaveFileName).
using NameMaker = std::function<Result<std::string>(std::string_view clientName)>;

// Bytes are written as they are handed over: a part whose bytes have all
// arrived is on disk under its stored name while the rest of the request is
// still coming. A receiver destroyed before Finish (an exception anywhere in
// handling the request) removes the request's files like a failed request.
class UploadReceiver : public http::BodyConsumer {
 public:
  UploadReceiver(std::string userFolder, std::int64_t maxFiles, std::int64_t maxFileSize, std::string boundary,
                 NameMaker makeName = {});
  ~UploadReceiver() override;

  bool Consume(std::string_view bytes) override;
  http::Reply Finish(std::error_code transportFailure) override;

 private:
  // The size check counts a part's bytes in chunks of this many bytes, as
  // reads of a part would deliver them.
  static constexpr std::size_t kChunk = 4096;
  // Smaller pieces are gathered up to this many bytes before they are written.
  static constexpr std::size_t kWriteBatch = 64 * 1024;
  bool Pump();
  bool BeginPart();
  bool PartData(std::string_view data);
  bool Write(std::string_view data);
  bool WithinLimit();
  bool EndPart();
  bool Flush();
  void Fail(std::string_view logMessage, const Error& e);
  void Refuse(std::string message);
  http::Reply CleanUp();

  utility::UploadCommit commit_;
  std::int64_t maxFiles_;
  std::int64_t maxFileBytes_;  // 0: no limit
  http::MultipartReader reader_;
  NameMaker makeName_;

  std::int64_t fileCount_ = 0;
  std::string clientError_;
  unsigned clientStatus_ = 400;  // the status that answers clientError_
  bool serverError_ = false;
  bool stopped_ = false;  // a failure or a refusal ended the reading
  bool done_ = false;     // the closing boundary was read
  bool cleanedUp_ = false;

  // The part being received.
  bool inFile_ = false;
  std::int64_t fileSize_ = 0;
  std::size_t chunkFill_ = 0;
  std::string pending_;
};

}  // namespace sendarbor::controllers
