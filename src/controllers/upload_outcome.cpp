#include "controllers/upload_outcome.hpp"

#include "utility/disk_reserve.hpp"

#include "logger/logger.hpp"

namespace sendarbor::controllers {

std::optional<http::Reply> EndUpload(utility::UploadCommit& commit, UploadTrouble trouble) {
  // Only a real handle can fail to close; a request that never opened a file has nothing to close.
  if (commit.FileOpen()) {
    if (Result<void> closed = commit.CloseFile(); !closed) {
      logger::Error("Cant close File", {{"error", closed.error()}});
    }
  }
  // Nothing is answered as stored until it is on stable storage.
  if (!trouble.Any()) {
    if (Result<void> finished = commit.Finish(); !finished) {
      logger::Error(commit.FailureMessage(), {{"error", finished.error()}});
      trouble.serverError = true;
    }
  }
  if (Result<void> cleared = commit.RemoveTemporaryFiles(); !cleared) {
    logger::Error("Cant delete temporary files", {{"error", cleared.error()}});
  }
  if (!trouble.Any()) return std::nullopt;
  if (Result<void> cleared = commit.Abandon(); !cleared) {
    logger::Error("Cant delete files on upload error", {{"error", cleared.error()}});
  }
  if (trouble.serverError) return http::PlainError(500, "Server failure, please try again later");
  return http::PlainError(trouble.refusalStatus, trouble.refusal);
}

bool RefusedForSpace(const utility::UploadCommit& commit, UploadTrouble& trouble) {
  if (!commit.OutOfSpace()) return false;
  utility::ReportNoSpace();
  trouble.refusal = utility::kNoSpaceMessage;
  trouble.refusalStatus = 507;
  return true;
}

void DropUpload(utility::UploadCommit& commit) {
  (void)commit.CloseFile();
  (void)commit.RemoveTemporaryFiles();
  (void)commit.Abandon();
}

}  // namespace sendarbor::controllers
