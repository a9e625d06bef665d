#pragma once
// Data syncs of many files at once: where the kernel offers it (io_uring),
// the syncs run side by side and the caller collects their outcomes when it
// needs them, so that a request of fifty small files waits for its syncs
// together instead of one after the other. Elsewhere each sync runs at once.
#include "common/error.hpp"
#include "platform/fs.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sendarbor::platform {

class SyncBatch {
 public:
  struct Outcome {
    std::uint64_t id;
    Result<void> result;
  };

  SyncBatch();
  SyncBatch(const SyncBatch&) = delete;
  SyncBatch& operator=(const SyncBatch&) = delete;
  // Waits for the syncs still running.
  ~SyncBatch();

  // Starts putting the data of file on stable storage (File::SyncData); its
  // outcome comes back from Ended under id. file stays open until then.
  // path names the file in failures.
  void Start(const File& file, std::uint64_t id, const std::string& path);

  // The outcomes of the syncs that have ended since the last call; with
  // wait, after waiting until every sync started has ended.
  std::vector<Outcome> Ended(bool wait);

  // Syncs started and not yet collected.
  std::size_t Running() const { return running_; }

  struct Ring;

 private:
  std::unique_ptr<Ring> ring_;  // none: each sync runs at once
  std::vector<Outcome> ended_;
  std::size_t running_ = 0;
};

}  // namespace sendarbor::platform
