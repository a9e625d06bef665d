#pragma once
// Receives the bytes of one request of a resumable upload (a PATCH, or a
// creation that carries the first bytes) into the upload's data file, held
// locked from the request's head to its end.
//
// What arrives is written at once, and every few megabytes the data file is
// synced and the record moved on (a checkpoint), so a request cut by the
// client, the idle time-out, a stop or a crash keeps what it carried up to
// then; at its end, however it ends, the rest of what arrived is kept the
// same way. A request that names a checksum keeps its bytes only when the
// whole body matches it: none is recorded before the end. Bytes on disk
// beyond the recorded offset are cut by the next request. When the last byte
// of the upload is in, the upload lands (utility::LandUpload) before the
// reply.
#include "http/message.hpp"
#include "platform/fs.hpp"
#include "utility/digest.hpp"
#include "utility/resumable_state.hpp"
#include "utility/resumable_store.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace sendarbor::controllers {

class TusReceiver : public http::BodyConsumer {
 public:
  struct Upload {
    utility::ResumableStore store;
    std::string userFolder;
    std::string id;
    utility::ResumableState state;
    platform::File data;  // locked, its position at state.offset
  };
  // A checksum the body must match.
  struct Checksum {
    utility::Digest digest;
    std::string expected;  // raw bytes
  };
  // created: the request made the upload (the reply is 201 with Location).
  TusReceiver(Upload upload, std::optional<Checksum> checksum, bool created);

  bool Consume(std::string_view bytes) override;
  http::Reply Finish(std::error_code transportFailure) override;

  // Bytes between two checkpoints.
  static constexpr std::uint64_t kCheckpointEvery = 16 * 1024 * 1024;

 private:
  // Smaller pieces are gathered up to this many bytes before they are written.
  static constexpr std::size_t kWriteBatch = 64 * 1024;

  bool Write(std::string_view bytes);
  bool Flush();
  bool Checkpoint();
  // Forgets the bytes since the last checkpoint.
  void Drop();
  void Fail(std::string_view logMessage, const Error& e);
  http::Reply Done();

  Upload upload_;
  std::optional<Checksum> checksum_;
  bool created_;
  std::string dataPath_;        // for messages
  std::uint64_t received_ = 0;  // bytes of this request, recorded or not
  std::uint64_t recorded_ = 0;  // of which the record counts
  std::string pending_;
  bool tooLarge_ = false;
  bool failed_ = false;
};

}  // namespace sendarbor::controllers
