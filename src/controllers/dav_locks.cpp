/*
 * Keeps the share's locks in memory, with one mutex guarding both the lock list and the set of
 * paths being written. Every query first drops locks whose expiry has passed by the injected
 * clock. Locks are exclusive and addressed by view path, and a depth-infinity lock also covers
 * everything below its path. Take grants locks; Refresh and Release need a token whose lock covers
 * the given path. ClaimWrite hands out a Claim that keeps a path in the writing set until the
 * Claim is destroyed.
 */
#include "controllers/dav_locks.hpp"

#include "text/ascii.hpp"
#include "utility/uuid.hpp"

#include <algorithm>
#include <charconv>

namespace sendarbor::controllers {

bool PathBelow(std::string_view path, std::string_view folder) {
  // With folder "a", "a/b" is below it but "ab" and "a/" are not; with the top, any non-empty path
  // is.
  if (folder.empty()) return !path.empty();
  return path.size() > folder.size() + 1 && path.starts_with(folder) && path[folder.size()] == '/';
}

namespace {

// The folder that holds path ("" for an entry of the top).
std::string_view ParentOf(std::string_view path) {
  const std::size_t cut = path.rfind('/');
  return cut == std::string_view::npos ? std::string_view() : path.substr(0, cut);
}

}  // namespace

bool LockTable::Lock::Covers(std::string_view other) const {
  return other == path || (infinite && PathBelow(other, path));
}

LockTable::LockTable(std::function<Clock::time_point()> now, std::size_t maxLocks)
    : now_(std::move(now)), maxLocks_(maxLocks) {}

LockTable& LockTable::Shared() {
  static LockTable table;
  return table;
}

std::chrono::seconds LockTable::GrantedTimeout(std::string_view header) {
  while (!header.empty()) {
    const std::size_t comma = header.find(',');
    std::string_view item = text::Trim(header.substr(0, comma), text::kSpaceTab);
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    // The first item that yields a timeout wins; "Infinite" and a number too large for 64 bits
    // both give kMaxTimeout.
    if (text::EqualsIgnoreCase(item, "Infinite")) return kMaxTimeout;
    if (!text::StartsWithIgnoreCase(item, "Second-")) continue;
    item.remove_prefix(7);
    std::uint64_t seconds = 0;
    auto [end, failure] = std::from_chars(item.data(), item.data() + item.size(), seconds);
    if (failure == std::errc::result_out_of_range) return kMaxTimeout;
    // A malformed item such as "Second-12x" or "Second--5" is skipped, and the next item is tried.
    if (failure != std::errc() || end != item.data() + item.size()) continue;
    // "Second-0" becomes 1 s; "Second-abc, Second-600" gives 600 s when kMaxTimeout allows that
    // much.
    return std::chrono::seconds(std::clamp<std::uint64_t>(seconds, 1, kMaxTimeout.count()));
  }
  return kDefaultTimeout;
}

void LockTable::DropExpired() const {
  // Callers hold mutex_; a lock that expires exactly now already counts as gone.
  const Clock::time_point now = now_();
  std::erase_if(locks_, [now](const Lock& l) { return l.expires <= now; });
}

LockTable::Lock* LockTable::Find(std::string_view token, std::string_view path) {
  for (Lock& l : locks_) {
    // Returns the first match as a pointer into locks_, valid only until the list changes; callers
    // hold mutex_.
    if (l.token == token && l.Covers(path)) return &l;
  }
  return nullptr;
}

LockTable::Taken LockTable::Take(std::string path, bool infinite, std::string ownerXml, std::chrono::seconds timeout,
                                 bool reserved) {
  std::lock_guard guard(mutex_);
  DropExpired();
  Lock wanted;
  wanted.path = std::move(path);
  wanted.infinite = infinite;
  for (const Lock& l : locks_) {
    // Every lock is exclusive: scopes that meet conflict.
    if (l.Covers(wanted.path) || wanted.Covers(l.path)) return {Outcome::Conflict, l};
  }
  // When the table is full, the wanted lock comes back without a token and nothing is stored.
  if (locks_.size() >= maxLocks_) return {Outcome::Full, wanted};
  wanted.token = "opaquelocktoken:" + utility::NewUuidV4();
  wanted.ownerXml = std::move(ownerXml);
  wanted.timeout = timeout;
  wanted.expires = now_() + timeout;
  wanted.reserved = reserved;
  locks_.push_back(wanted);
  return {Outcome::Granted, std::move(wanted)};
}

std::optional<LockTable::Lock> LockTable::Refresh(std::string_view token, std::string_view path,
                                                  std::chrono::seconds timeout) {
  std::lock_guard guard(mutex_);
  DropExpired();
  // A depth-infinity lock on "a" can be refreshed or released through "a/b", since Find only needs
  // the lock to cover the path.
  Lock* l = Find(token, path);
  if (l == nullptr) return std::nullopt;
  l->timeout = timeout;
  l->expires = now_() + timeout;
  return *l;
}

bool LockTable::Release(std::string_view token, std::string_view path) {
  std::lock_guard guard(mutex_);
  DropExpired();
  Lock* l = Find(token, path);
  if (l == nullptr) return false;
  locks_.erase(locks_.begin() + (l - locks_.data()));
  return true;
}

void LockTable::Realize(std::string_view path) {
  std::lock_guard guard(mutex_);
  // Expired locks are not dropped here; each lock exactly at path stops being reserved, so
  // ReservedIn no longer lists it.
  for (Lock& l : locks_) {
    if (l.path == path) l.reserved = false;
  }
}

std::vector<LockTable::Lock> LockTable::Covering(std::string_view path) const {
  std::lock_guard guard(mutex_);
  DropExpired();
  std::vector<Lock> out;
  for (const Lock& l : locks_) {
    if (l.Covers(path)) out.push_back(l);
  }
  return out;
}

bool LockTable::Names(std::string_view token, std::string_view path) const {
  std::lock_guard guard(mutex_);
  DropExpired();
  return std::any_of(locks_.begin(), locks_.end(),
                     [&](const Lock& l) { return l.token == token && l.Covers(path); });
}

std::optional<LockTable::Lock> LockTable::Blocking(std::string_view path,
                                                   const std::vector<std::string>& tokens) const {
  std::lock_guard guard(mutex_);
  DropExpired();
  for (const Lock& l : locks_) {
    if (l.Covers(path) && std::find(tokens.begin(), tokens.end(), l.token) == tokens.end()) return l;
  }
  return std::nullopt;
}

std::vector<LockTable::Lock> LockTable::ReservedIn(std::string_view folder) const {
  std::lock_guard guard(mutex_);
  DropExpired();
  std::vector<Lock> out;
  for (const Lock& l : locks_) {
    // Only names directly in folder count, not deeper ones, and never a lock on the top itself.
    if (l.reserved && !l.path.empty() && ParentOf(l.path) == folder) out.push_back(l);
  }
  return out;
}

std::vector<LockTable::Lock> LockTable::Around(std::string_view folder) const {
  std::lock_guard guard(mutex_);
  DropExpired();
  std::vector<Lock> out;
  for (const Lock& l : locks_) {
    // Locks on the folder or holding it by depth, plus locks on its direct children, which a
    // depth-1 listing shows.
    if (l.Covers(folder) || (!l.path.empty() && PathBelow(l.path, folder) && ParentOf(l.path) == folder)) {
      out.push_back(l);
    }
  }
  return out;
}

std::optional<LockTable::Claim> LockTable::ClaimWrite(std::string path) {
  std::lock_guard guard(mutex_);
  // A second claim on a path that is already being written fails, so each path has at most one
  // writer at a time.
  if (!writing_.insert(path).second) return std::nullopt;
  return Claim(this, std::move(path));
}

LockTable::Claim::~Claim() {
  if (table_ == nullptr) return;
  std::lock_guard guard(table_->mutex_);
  table_->writing_.erase(path_);
}

}  // namespace sendarbor::controllers
