#pragma once
// Where resumable uploads keep their unfinished bytes: a folder of the upload
// root beside the user folder (so never listed nor downloadable), holding per
// upload one data file ("<id>.data", the bytes so far) and one small state
// file ("<id>.state", its record). Every process that serves the same upload
// root finds them there, so an upload begun by one process goes on in
// another, after a restart or on another machine over a shared folder.
//
// The data file's lock (Folder::OpenLocked) is the upload's: whoever writes
// the bytes, replaces the record, lands or removes the upload holds it.
// The record is replaced whole (written aside, synced, renamed over the old
// one), and says an offset only once the data file holds that many bytes on
// stable storage: after a crash the offset never exceeds what is on disk.
//
// Every call is a blocking file-system call.
#include "common/error.hpp"
#include "platform/fs.hpp"
#include "utility/resumable_state.hpp"

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace sendarbor::utility {

// The state area's folder, in the upload root.
inline constexpr std::string_view kResumableFolder = "resumable";
// How long an upload may stay idle before it expires.
inline constexpr std::chrono::hours kResumableLifetime{24};

// A new upload's id: 32 lower-case hexadecimal digits of 16 bytes from the
// system's cryptographic random source.
std::string NewUploadId();
// Whether id has the form NewUploadId gives.
bool IsUploadId(std::string_view id);
// Whether batch may name a drop: 1 to 64 ASCII letters, digits, "-" and "_".
bool IsBatchId(std::string_view batch);

// The expiry of an upload active at now: now + kResumableLifetime, in
// seconds since 1970 UTC.
std::int64_t ExpiryFrom(std::int64_t now);

class ResumableStore {
 public:
  // The state area of uploadRoot; with make, made when missing. Not found
  // when it is missing and make is false.
  static Result<ResumableStore> Open(const std::string& uploadRoot, bool make);

  const platform::Folder& Folder() const { return folder_; }
  static std::string DataName(std::string_view id);
  static std::string StateName(std::string_view id);
  static std::string BatchLockName(std::string_view batch);

  // Opens id's data file for writing and takes the upload's lock
  // (Folder::OpenLocked): EWOULDBLOCK while another holds it, not found when
  // the upload has no data file. create makes a new upload's.
  Result<platform::File> LockData(std::string_view id, bool create) const;
  // LockData, trying again while another holds the lock, for up to wait.
  Result<platform::File> LockDataWaiting(std::string_view id, std::chrono::milliseconds wait) const;
  // Takes the lock of a drop, under which its uploads land together; tries
  // again while another holds it, for up to wait. The lock file stays until
  // RemoveBatchLock.
  Result<platform::FileLock> LockBatch(std::string_view batch, std::chrono::milliseconds wait) const;
  // Removes a drop's lock file (its holder does, once the drop landed).
  void RemoveBatchLock(std::string_view batch) const;

  // id's record; the not-found failure when it has none.
  Result<ResumableState> Load(std::string_view id) const;
  // Replaces id's record whole: written to a temporary file, synced, and
  // renamed over the old one.
  Result<void> Save(std::string_view id, const ResumableState& state) const;
  // Removes id's record, then its data file; either may be gone already.
  Result<void> Remove(std::string_view id) const;
  // The ids that have a record, in one reading of the folder.
  Result<std::vector<std::string>> Ids() const;

 private:
  explicit ResumableStore(platform::Folder folder) : folder_(std::move(folder)) {}
  platform::Folder folder_;
};

}  // namespace sendarbor::utility
