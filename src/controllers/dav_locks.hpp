#pragma once
// The WebDAV locks of the share, held in memory: exclusive write locks with
// time-outs, as file managers take them before they write. A lock keeps
// other clients from locking or writing what it covers, never from reading
// it. A lock on a name that the share does not show yet reserves the name:
// only the lock's holder may then store a file there.
//
// Paths are those of the view: its names joined with "/", without a leading
// or trailing "/"; the empty path is the top of the share.
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace sendarbor::controllers {

class LockTable {
 public:
  using Clock = std::chrono::steady_clock;

  // How many locks may be held at once; more are refused until some end.
  static constexpr std::size_t kMaxLocks = 10000;
  // The longest time-out granted, and the one given when a client names none.
  static constexpr std::chrono::seconds kMaxTimeout{3600};
  static constexpr std::chrono::seconds kDefaultTimeout{600};

  struct Lock {
    std::string token;     // "opaquelocktoken:" and a UUID
    std::string path;      // the locked path
    bool infinite = false;  // depth infinity: also everything below path
    std::string ownerXml;  // the owner as the client gave it, written as XML
    std::chrono::seconds timeout{};
    Clock::time_point expires;
    bool reserved = false;  // taken on a name the share did not show

    // Whether the lock's scope holds path.
    bool Covers(std::string_view other) const;
  };

  explicit LockTable(std::function<Clock::time_point()> now = Clock::now, std::size_t maxLocks = kMaxLocks);

  // The table of the running program.
  static LockTable& Shared();

  // The time-out granted for what a "Timeout" header asks ("Second-60",
  // "Infinite", a list of them: the first that is understood counts).
  static std::chrono::seconds GrantedTimeout(std::string_view header);

  enum class Outcome { Granted, Conflict, Full };
  struct Taken {
    Outcome outcome;
    Lock lock;  // the lock granted, or the one in the way
  };
  // Takes a new lock on path, unless another lock's scope meets its scope
  // (one holds the other's path), or the table is full.
  Taken Take(std::string path, bool infinite, std::string ownerXml, std::chrono::seconds timeout, bool reserved);
  // Gives the lock of token a new time-out, when it covers path.
  std::optional<Lock> Refresh(std::string_view token, std::string_view path, std::chrono::seconds timeout);
  // Ends the lock of token, when it covers path; false when none does.
  bool Release(std::string_view token, std::string_view path);
  // Marks the locks on path as no longer reserving it: a file is stored there.
  void Realize(std::string_view path);

  // Every live lock whose scope holds path.
  std::vector<Lock> Covering(std::string_view path) const;
  // Whether a live lock has token and covers path.
  bool Names(std::string_view token, std::string_view path) const;
  // The first live lock covering path that none of tokens names: a write to
  // path must wait for it.
  std::optional<Lock> Blocking(std::string_view path, const std::vector<std::string>& tokens) const;
  // The live locks that reserve names directly inside the folder path.
  std::vector<Lock> ReservedIn(std::string_view folder) const;
  // The live locks that a listing of the folder path shows: those covering
  // it, and those on its direct entries.
  std::vector<Lock> Around(std::string_view folder) const;

  // Marks a write to path as running, for as long as the claim lives, so
  // that two writes to one name never run at once. Empty when one runs.
  class Claim {
   public:
    Claim(Claim&& o) noexcept : table_(o.table_), path_(std::move(o.path_)) { o.table_ = nullptr; }
    Claim& operator=(Claim&&) = delete;
    Claim(const Claim&) = delete;
    ~Claim();

   private:
    friend class LockTable;
    Claim(LockTable* table, std::string path) : table_(table), path_(std::move(path)) {}
    LockTable* table_;
    std::string path_;
  };
  std::optional<Claim> ClaimWrite(std::string path);

 private:
  void DropExpired() const;
  Lock* Find(std::string_view token, std::string_view path);

  std::function<Clock::time_point()> now_;
  std::size_t maxLocks_;
  mutable std::mutex mutex_;
  mutable std::vector<Lock> locks_;
  std::set<std::string, std::less<>> writing_;
};

// Whether path lies below folder (not folder itself), by text.
bool PathBelow(std::string_view path, std::string_view folder);

}  // namespace sendarbor::controllers
