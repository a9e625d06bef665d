#include "platform/sync_batch.hpp"

#include "platform/step_hook.hpp"
#include "platform/thread_rule.hpp"

#include <liburing.h>

#include <unordered_map>

namespace sendarbor::platform {

// At most this many syncs run at once; a further one waits for a place.
constexpr unsigned kDepth = 64;

// ThreadSanitizer cannot see how the kernel orders a ring's shared memory
// between the threads that use one batch in turn, nor a new ring mapped
// where an earlier one was: in its builds each sync runs at once.
#if defined(__SANITIZE_THREAD__)
constexpr bool kUseRing = false;
#else
constexpr bool kUseRing = true;
#endif

struct SyncBatch::Ring {
  io_uring ring{};
  std::unordered_map<std::uint64_t, std::string> paths;  // of the syncs in flight
};

SyncBatch::SyncBatch() {
  auto ring = std::make_unique<Ring>();
  // A kernel (or a sandbox) that refuses io_uring: each sync runs at once.
  if (kUseRing && ::io_uring_queue_init(kDepth, &ring->ring, 0) == 0) ring_ = std::move(ring);
}

SyncBatch::~SyncBatch() {
  if (!ring_) return;
  if (running_ > 0) Ended(true);
  ::io_uring_queue_exit(&ring_->ring);
}

void SyncBatch::Start(const File& file, std::uint64_t id, const std::string& path) {
  AssertMayBlock("SyncBatch::Start");
  if (!ring_) {
    // Without a ring the file is synced now.
    ended_.push_back({id, file.SyncData(path)});
    return;
  }
  AtStep(kStepSync, "", path);
  if (int fault = FaultAt(kStepSync, "", path)) {
    ended_.push_back({id, Error::FromErrno(fault, "sync", path)});
    return;
  }
#ifdef SENDARBOR_NO_SYNC
  ended_.push_back({id, Result<void>()});
  return;
#endif
  io_uring_sqe* sqe = nullptr;
  // Full: collect what has ended, waiting for a sync to end when none has.
  while ((sqe = ::io_uring_get_sqe(&ring_->ring)) == nullptr) {
    std::vector<Outcome> ended = Ended(false);
    if (ended.empty()) {
      io_uring_cqe* cqe = nullptr;
      ::io_uring_wait_cqe(&ring_->ring, &cqe);
    }
    for (Outcome& o : ended) ended_.push_back(std::move(o));
  }
  ::io_uring_prep_fsync(sqe, static_cast<int>(file.Native()), IORING_FSYNC_DATASYNC);
  ::io_uring_sqe_set_data64(sqe, id);
  ring_->paths.emplace(id, path);
  ++running_;
  ::io_uring_submit(&ring_->ring);
}

std::vector<SyncBatch::Outcome> SyncBatch::Ended(bool wait) {
  AssertMayBlock("SyncBatch::Ended");
  std::vector<Outcome> out = std::move(ended_);
  ended_.clear();
  while (ring_ && running_ > 0) {
    io_uring_cqe* cqe = nullptr;
    int got = wait ? ::io_uring_wait_cqe(&ring_->ring, &cqe) : ::io_uring_peek_cqe(&ring_->ring, &cqe);
    if (got == -EINTR) continue;
    if (got != 0 || cqe == nullptr) break;
    const std::uint64_t id = ::io_uring_cqe_get_data64(cqe);
    const int res = cqe->res;
    ::io_uring_cqe_seen(&ring_->ring, cqe);
    --running_;
    auto path = ring_->paths.extract(id);
    const std::string name = path ? path.mapped() : std::string();
    out.push_back({id, res < 0 ? Result<void>(Error::FromErrno(-res, "sync", name)) : Result<void>()});
  }
  return out;
}

}  // namespace sendarbor::platform
