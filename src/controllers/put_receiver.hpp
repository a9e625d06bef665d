#pragma once
// Receives the body of a PUT request as one file: streamed into its
// temporary file, renamed to its stored name when the body is complete
// (utility::UploadCommit), and answered with the address of its page. A
// body over the size limit, a broken connection or any failure leaves
// nothing behind, nor the folders the request made.
#include "controllers/upload_outcome.hpp"
#include "http/message.hpp"
#include "utility/upload_commit.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace sendarbor::controllers {

class PutReceiver : public http::BodyConsumer {
 public:
  // Stores the body under storedName in folder (a sanitized folder path
  // below userFolder). maxFileBytes: the largest body stored, 0 for no
  // limit. pageAddress: the file page's absolute address, for the reply.
  PutReceiver(std::string userFolder, std::string folder, std::string storedName, std::int64_t maxFileBytes,
              std::string pageAddress);
  ~PutReceiver() override;

  // Makes the folder and the temporary file, before the body is asked for;
  // gives the failure reply (500, logged, nothing left behind) if that fails.
  std::optional<http::Reply> Open();

  bool Consume(std::string_view bytes) override;
  // 201 with "Location" and the page's address as the body; 413 "Uploaded
  // file to large" when the body passed the limit; 500 after a failure.
  http::Reply Finish(std::error_code transportFailure) override;

 private:
  void Fail(std::string_view logMessage, const Error& e);

  utility::UploadCommit commit_;
  std::string folder_;
  std::string storedName_;
  std::int64_t maxFileBytes_;
  std::string pageAddress_;
  std::int64_t size_ = 0;
  UploadTrouble trouble_;
  bool ended_ = false;  // EndUpload ran
};

}  // namespace sendarbor::controllers
