// GET /healthz: whether this instance should get requests, for a load
// balancer that asks every second or so, and so never logged.
#include "controllers/controllers.hpp"
#include "controllers/user_folder.hpp"
#include "platform/folder_check.hpp"
#include "utility/bounded_probe.hpp"

#include <atomic>
#include <chrono>

namespace sendarbor::controllers {
namespace {

// A mount that takes longer than this to answer counts as one that does not.
constexpr auto kAnswerWithin = std::chrono::seconds(2);

std::atomic<bool> stopping{false};

// Made at the first check and never destroyed: its thread may still wait on
// a hung mount when the program ends.
utility::BoundedProbe& FolderProbe(const std::string& userFolder) {
  static auto* probe = new utility::BoundedProbe(
      [userFolder] { return platform::CheckFolderAnswers(userFolder); }, kAnswerWithin);
  return *probe;
}

http::Reply Answer(unsigned status, std::string_view text) {
  http::Reply w = http::PlainError(status, text);
  if (status == 200) w.body = text;
  w.SetHeader("Cache-Control", "no-store");
  return w;
}

}  // namespace

void MarkStopping() { stopping.store(true, std::memory_order_relaxed); }

http::Response Healthz(http::Request& r) {
  if (stopping.load(std::memory_order_relaxed)) return Answer(503, "Server is stopping");
  Result<void> answered = FolderProbe(UserFolder(r)).Run();
  if (!answered) return Answer(503, "User folder does not answer: " + answered.error().Text());
  return Answer(200, "ok");
}

}  // namespace sendarbor::controllers
