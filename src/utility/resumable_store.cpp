/*
 * Keeps each resumable upload as files in one folder below the upload root: "<id>.data" holds the
 * bytes, "<id>.state" holds the record, and "<batch>.batch" serves as a drop's lock. Ids are 32
 * random lowercase hex characters, and each file name is an id plus its suffix. A record is
 * written under a ".tmp" name, synced, and then renamed into place. Reads of a record are capped
 * in size. A lock either fails at once or is retried through TakeWaiting every 10 ms until a
 * deadline.
 */
#include "utility/resumable_store.hpp"

#include "text/ascii.hpp"


#include <algorithm>
#include <random>
#include <cerrno>
#include <system_error>
#include <thread>

namespace sendarbor::utility {
namespace {

constexpr std::string_view kDataSuffix = ".data";
constexpr std::string_view kStateSuffix = ".state";
constexpr std::string_view kBatchSuffix = ".batch";
// A record being written, before it replaces the old one.
constexpr std::string_view kWritingSuffix = ".tmp";
// Records are small; anything larger is not one of ours.
constexpr std::size_t kMaxStateBytes = 64 * 1024;
// How long a waiting lock sleeps between two tries.
constexpr std::chrono::milliseconds kLockRetry{10};

// Only a would-block error is retried by TakeWaiting. Every other error ends the wait at once.
bool WouldBlock(const Error& e) { return e.Code() == std::errc::operation_would_block; }

// Calls take() until it gives anything but EWOULDBLOCK, or wait has passed.
template <class Take>
auto TakeWaiting(std::chrono::milliseconds wait, Take take) -> decltype(take()) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    auto taken = take();
    // The deadline is checked after each try, so even a zero wait makes one try. Example: a 10 000
    // ms wait allows at most about 1000 tries.
    if (taken || !WouldBlock(taken.error()) || std::chrono::steady_clock::now() >= deadline) return taken;
    std::this_thread::sleep_for(kLockRetry);
  }
}

}  // namespace

std::string NewUploadId() {
  // std::random_device draws on the system's cryptographic source on both
  // systems the program is built for: four draws of 32 bits.
  static thread_local std::random_device source;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  // Each 32-bit draw gives 8 hex digits, lowest nibble first, so 4 draws make the 32 characters
  // that IsUploadId accepts.
  for (int i = 0; i < 4; ++i) {
    std::uint32_t word = source();
    for (int nibble = 0; nibble < 8; ++nibble, word >>= 4) id += kHex[word & 0xf];
  }
  return id;
}

// Ids relies on this check to skip any ".state" file whose name is not an upload id.
bool IsUploadId(std::string_view id) {
  return id.size() == 32 && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// Only 1 to 64 letters, digits, '-' or '_' pass, so the lock name built from a batch can hold no
// separator or dot.
bool IsBatchId(std::string_view batch) {
  return !batch.empty() && batch.size() <= 64 && std::all_of(batch.begin(), batch.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
         });
}

std::int64_t ExpiryFrom(std::int64_t now) {
  return now + std::chrono::duration_cast<std::chrono::seconds>(kResumableLifetime).count();
}

Result<ResumableStore> ResumableStore::Open(const std::string& uploadRoot, bool make) {
  auto root = platform::Folder::Open(uploadRoot);
  if (!root) return root.error();
  auto folder = root->OpenFolder(kResumableFolder);
  // The open folder, any error other than not-found, or not-found with make false returns here.
  // Only a missing folder with make set goes on to be created.
  if (folder || !make || !folder.error().IsNotFound()) {
    if (!folder) return folder.error();
    return ResumableStore(std::move(*folder));
  }
  folder = root->MakeFolder(kResumableFolder);
  // Another process may make it at the same moment.
  if (!folder && folder.error().Code() == std::errc::file_exists) folder = root->OpenFolder(kResumableFolder);
  if (!folder) return folder.error();
  return ResumableStore(std::move(*folder));
}

std::string ResumableStore::DataName(std::string_view id) { return std::string(id) + std::string(kDataSuffix); }
std::string ResumableStore::StateName(std::string_view id) { return std::string(id) + std::string(kStateSuffix); }
std::string ResumableStore::BatchLockName(std::string_view batch) {
  return std::string(batch) + std::string(kBatchSuffix);
}

Result<platform::File> ResumableStore::LockData(std::string_view id, bool create) const {
  return folder_.OpenLocked(DataName(id), create);
}

Result<platform::File> ResumableStore::LockDataWaiting(std::string_view id, std::chrono::milliseconds wait) const {
  return TakeWaiting(wait, [&] { return LockData(id, false); });
}

Result<platform::FileLock> ResumableStore::LockBatch(std::string_view batch, std::chrono::milliseconds wait) const {
  return TakeWaiting(wait, [&] { return folder_.Lock(BatchLockName(batch)); });
}

void ResumableStore::RemoveBatchLock(std::string_view batch) const { (void)folder_.RemoveFile(BatchLockName(batch)); }

Result<ResumableState> ResumableStore::Load(std::string_view id) const {
  const std::string name = StateName(id);
  auto file = folder_.OpenFile(name);
  if (!file) return file.error();
  std::string text;
  char buffer[4096];
  for (;;) {
    auto got = file->Read(buffer, sizeof buffer, folder_.PathOf(name));
    if (!got) return got.error();
    if (*got == 0) break;
    text.append(buffer, *got);
    // The cap is checked after each append, so the text may pass 64 KiB by up to one buffer before
    // the read fails with EFBIG.
    if (text.size() > kMaxStateBytes) return Error::FromErrno(EFBIG, "read", folder_.PathOf(name));
  }
  auto state = ParseResumableState(text);
  if (!state) return Error::Plain(folder_.PathOf(name) + ": " + state.error().Text());
  return state;
}

Result<void> ResumableStore::Save(std::string_view id, const ResumableState& state) const {
  const std::string name = StateName(id);
  const std::string writing = name + std::string(kWritingSuffix);
  const std::string path = folder_.PathOf(writing);
  {
    // The text goes to "<id>.state.tmp" and is synced before the rename, so "<id>.state" never
    // holds a partly written record.
    auto file = folder_.CreateLocked(writing);
    if (!file) return file.error();
    if (Result<void> wrote = file->WriteAll(FormatResumableState(state), path); !wrote) return wrote;
    if (Result<void> synced = file->SyncData(path); !synced) return synced;
    if (Result<void> closed = file->Close(); !closed) return closed;
  }
  return folder_.Rename(writing, name);
}

Result<void> ResumableStore::Remove(std::string_view id) const {
  // The record first: without it the upload is gone, whatever is left.
  for (const std::string& name : {StateName(id), StateName(id) + std::string(kWritingSuffix), DataName(id)}) {
    Result<void> removed = folder_.RemoveFile(name);
    if (!removed && !removed.error().IsNotFound()) return removed;
  }
  return {};
}

Result<std::vector<std::string>> ResumableStore::Ids() const {
  auto entries = folder_.Entries();
  if (!entries) return entries.error();
  std::vector<std::string> ids;
  for (const platform::DirEntry& e : *entries) {
    std::string_view name = e.name;
    // "<id>.state.tmp" does not end in ".state", so a record still being written is never listed.
    if (e.isDirectory || !name.ends_with(kStateSuffix)) continue;
    name.remove_suffix(kStateSuffix.size());
    if (IsUploadId(name)) ids.emplace_back(name);
  }
  return ids;
}

}  // namespace sendarbor::utility
