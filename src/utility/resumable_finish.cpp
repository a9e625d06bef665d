#include "utility/resumable_finish.hpp"

#include "common/time_stamp.hpp"
#include "logger/logger.hpp"
#include "utility/paths.hpp"
#include "utility/upload_commit.hpp"

#include <optional>
#include <system_error>
#include <vector>

namespace sendarbor::utility {
namespace {

// How long a landing waits for a lock that a request holds for a moment
// (a drop's other upload finishing, the end of a PATCH).
constexpr std::chrono::milliseconds kLockWait{10'000};

// An upload about to land: its record, and its data file held locked (none
// when a landing before a crash moved it already).
struct Member {
  std::string id;
  ResumableState state;
  std::optional<platform::File> data;
};

// Locks a complete upload for landing; nothing when it has gone meanwhile
// (landed or removed by another process).
Result<std::optional<Member>> TakeMember(const ResumableStore& store, std::string_view id) {
  auto data = store.LockDataWaiting(id, kLockWait);
  if (!data && !data.error().IsNotFound()) return data.error();
  // Read again under the lock: the record may have changed or gone.
  auto state = store.Load(id);
  if (!state) {
    if (state.error().IsNotFound()) return std::optional<Member>();
    return state.error();
  }
  if (!state->Complete()) return std::optional<Member>();
  Member member{std::string(id), std::move(*state), std::nullopt};
  if (data) member.data.emplace(std::move(*data));
  return std::optional<Member>(std::move(member));
}

// The uploads of a drop: the complete ones locked, and how many others there are.
struct Drop {
  std::vector<Member> complete;
  std::size_t incomplete = 0;
};

Result<Drop> TakeDrop(const ResumableStore& store, std::string_view batch) {
  auto ids = store.Ids();
  if (!ids) return ids.error();
  Drop drop;
  for (const std::string& id : *ids) {
    auto state = store.Load(id);
    if (!state || state->batch != batch) continue;
    if (!state->Complete()) {
      ++drop.incomplete;
      continue;
    }
    auto member = TakeMember(store, id);
    if (!member) return member.error();
    if (*member) drop.complete.push_back(std::move(**member));
  }
  return drop;
}

// Removes the records (and what is left of the data) of the members.
void RemoveMembers(const ResumableStore& store, std::vector<Member>& members) {
  for (Member& m : members) {
    if (Result<void> removed = store.Remove(m.id); !removed) {
      logger::Error("Cant delete files on upload error", {{"error", removed.error()}});
    }
  }
}

// Stores every member's data under its stored name, then removes the records.
Result<Landing> Store(const ResumableStore& store, const std::string& userFolder, std::vector<Member>& members) {
  UploadCommit commit(userFolder);
  auto fail = [&](std::string_view message, const Error& e) -> Result<Landing> {
    logger::Error(message, {{"error", e}});
    if (Result<void> cleared = commit.Abandon(); !cleared) {
      logger::Error("Cant delete files on upload error", {{"error", cleared.error()}});
    }
    RemoveMembers(store, members);
    return e;
  };
  for (const Member& m : members) {
    if (!m.data) continue;  // stored by a landing that a crash cut short
    const std::string name = ResumableStore::DataName(m.id);
    if (Result<void> adopted = commit.AdoptFile(store.Folder(), name, m.state.folder, m.state.storedName); !adopted) {
      return fail("Cant rename uploaded file", adopted.error());
    }
  }
  if (Result<void> finished = commit.Finish(); !finished) return fail("Cant sync uploaded files", finished.error());
  RemoveMembers(store, members);
  return Landing::Landed;
}

}  // namespace

Result<Landing> LandUpload(const ResumableStore& store, const std::string& userFolder, std::string_view id,
                           const ResumableState& state) {
  if (state.batch.empty()) {
    auto member = TakeMember(store, id);
    if (!member) {
      logger::Error("Cant lock upload", {{"error", member.error()}});
      return member.error();
    }
    if (!*member) return Landing::Landed;
    std::vector<Member> members;
    members.push_back(std::move(**member));
    return Store(store, userFolder, members);
  }
  // The drop's lock keeps two of its last uploads from both landing it.
  auto lock = store.LockBatch(state.batch, kLockWait);
  if (!lock) {
    logger::Error("Cant lock upload", {{"error", lock.error()}});
    return lock.error();
  }
  auto drop = TakeDrop(store, state.batch);
  if (!drop) {
    logger::Error("Cant lock upload", {{"error", drop.error()}});
    return drop.error();
  }
  if (static_cast<std::int64_t>(drop->complete.size()) < state.batchSize) {
    // A drop with nothing left (landed or given up meanwhile) needs no lock.
    if (drop->complete.empty() && drop->incomplete == 0) store.RemoveBatchLock(state.batch);
    return drop->complete.empty() && drop->incomplete == 0 ? Landing::Landed : Landing::Waiting;
  }
  Result<Landing> landed = Store(store, userFolder, drop->complete);
  store.RemoveBatchLock(state.batch);
  return landed;
}

namespace {

bool IsOlderThanLifetime(const platform::FileInfo& info, std::int64_t now) {
  return info.modified.seconds < now - std::chrono::duration_cast<std::chrono::seconds>(kResumableLifetime).count();
}

// Removes an expired upload unless a request holds it; logs the removal.
void RemoveExpired(const ResumableStore& store, const std::string& id, std::int64_t now) {
  auto data = store.LockData(id, false);
  if (!data && !data.error().IsNotFound()) return;  // in use: a later pass
  // Read again under the lock: a PATCH may have moved the expiry on.
  auto state = store.Load(id);
  if (state ? state->expires >= now : state.error().IsNotFound()) return;
  if (Result<void> removed = store.Remove(id); !removed) {
    logger::Error("Cant remove expired upload", {{"error", removed.error()}});
    return;
  }
  logger::Info("Removed expired upload", {{"file", store.Folder().PathOf(ResumableStore::DataName(id))}});
}

// Removes what interrupted work left: a data file without its record, a
// record half written, a drop's lock, each once it is old and nobody holds it.
void RemoveLeftovers(const ResumableStore& store, std::int64_t now) {
  auto entries = store.Folder().Entries();
  if (!entries) return;
  for (const platform::DirEntry& e : *entries) {
    if (e.isDirectory) continue;
    std::string_view name = e.name;
    auto info = store.Folder().Lstat(name);
    if (!info || !IsOlderThanLifetime(*info, now)) continue;
    std::optional<platform::File> data;
    std::optional<platform::FileLock> lock;
    if (name.ends_with(".data")) {
      const std::string id(name.substr(0, name.size() - 5));
      if (!IsUploadId(id) || store.Load(id)) continue;  // an upload's: its record decides
      auto taken = store.LockData(id, false);
      if (!taken) continue;
      data.emplace(std::move(*taken));
    } else if (name.ends_with(".batch")) {
      auto taken = store.Folder().Lock(name);
      if (!taken) continue;
      lock.emplace(std::move(*taken));
    } else if (!name.ends_with(".state.tmp")) {
      continue;  // nothing of ours
    }
    if (Result<void> removed = store.Folder().RemoveFile(name); !removed && !removed.error().IsNotFound()) {
      logger::Error("Cant remove expired upload", {{"error", removed.error()}});
    }
  }
}

}  // namespace

void ExpireResumableUploads(const std::string& uploadRoot) {
  auto store = ResumableStore::Open(uploadRoot, false);
  if (!store) {
    if (!store.error().IsNotFound()) logger::Error("Cant remove expired upload", {{"error", store.error()}});
    return;
  }
  auto ids = store->Ids();
  if (!ids) {
    logger::Error("Cant remove expired upload", {{"error", ids.error()}});
    return;
  }
  const std::int64_t now = TimeStamp::Now().seconds;
  const std::string userFolder = UserFolderOf(uploadRoot);
  for (const std::string& id : *ids) {
    auto state = store->Load(id);
    if (!state) {
      // A record that cannot be read is given up once it is old.
      auto info = store->Folder().Lstat(ResumableStore::StateName(id));
      if (info && IsOlderThanLifetime(*info, now)) RemoveExpired(*store, id, now);
      continue;
    }
    // Complete ones first: a landing that a crash cut short goes on.
    if (state->Complete()) {
      auto landed = LandUpload(*store, userFolder, id, *state);
      if (landed && *landed == Landing::Landed) continue;
    }
    if (state->expires < now) RemoveExpired(*store, id, now);
  }
  RemoveLeftovers(*store, now);
}

}  // namespace sendarbor::utility
