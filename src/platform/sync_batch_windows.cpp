// Windows has no way here to run syncs side by side: each runs at once.
#include "platform/sync_batch.hpp"

#include "platform/thread_rule.hpp"

namespace sendarbor::platform {

struct SyncBatch::Ring {};

SyncBatch::SyncBatch() = default;

SyncBatch::~SyncBatch() = default;

void SyncBatch::Start(const File& file, std::uint64_t id, const std::string& path) {
  AssertMayBlock("SyncBatch::Start");
  ended_.push_back({id, file.SyncData(path)});
}

std::vector<SyncBatch::Outcome> SyncBatch::Ended(bool) {
  AssertMayBlock("SyncBatch::Ended");
  std::vector<Outcome> out = std::move(ended_);
  ended_.clear();
  return out;
}

}  // namespace sendarbor::platform
