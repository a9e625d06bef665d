#pragma once
// How every upload request ends on its commit (utility::UploadCommit),
// whichever route brought it: the stored files made durable before success
// is answered, or everything the request made taken back with the failure
// reply.
#include "http/message.hpp"
#include "utility/upload_commit.hpp"

#include <optional>
#include <string>

namespace sendarbor::controllers {

// What went wrong with an upload, if anything.
struct UploadTrouble {
  std::string refusal;          // the client's fault: the message of the reply
  unsigned refusalStatus = 400;
  bool serverError = false;     // a failure of the server (500)

  bool Any() const { return serverError || !refusal.empty(); }
};

// Closes the file still open, removes temporary files, and then either
// makes the stored files durable (commit.Finish) or, after any trouble or a
// failure of Finish, takes back everything the request made
// (commit.Abandon). Failures on the way are logged. Gives the failure reply
// ("Server failure, please try again later" for a server failure, else the
// refusal), or nothing when the files are stored.
std::optional<http::Reply> EndUpload(utility::UploadCommit& commit, UploadTrouble trouble);

// Whether a failure of commit was the disk reserve (MIN_FREE_SPACE): then
// trouble holds the refusal 507 "Not enough disk space on the server", which
// is logged now and then (utility::ReportNoSpace).
bool RefusedForSpace(const utility::UploadCommit& commit, UploadTrouble& trouble);

// Takes back a request that never ended (an exception, a connection that
// went before its body was read), silently.
void DropUpload(utility::UploadCommit& commit);

}  // namespace sendarbor::controllers
