// What every system shares of the file-system calls: names joined for
// messages, places told apart, and the hook that tests use to step in.
#include "platform/fs.hpp"

namespace sendarbor::platform {

std::string JoinName(std::string_view folder, std::string_view name) {
  if (name.empty() || name == ".") return std::string(folder);
  std::string joined;
  joined.reserve(folder.size() + 1 + name.size());
  joined += folder;
  joined += kPathSeparator;
  joined += name;
  return joined;
}

bool LiesBelow(std::string_view real, std::string_view root) {
  if (real == root) return true;
  if (!real.starts_with(root)) return false;
  // The root of the file system (or of a volume) ends in a separator already.
  if (!root.empty() && root.back() == kPathSeparator) return true;
  return real.size() > root.size() && real[root.size()] == kPathSeparator;
}

namespace detail {
std::atomic<const StepHook*> stepHook{nullptr};
}  // namespace detail

void SetStepHook(StepHook hook) {
  static StepHook installed;
  detail::stepHook.store(nullptr, std::memory_order_release);
  installed = std::move(hook);
  if (installed) detail::stepHook.store(&installed, std::memory_order_release);
}

}  // namespace sendarbor::platform
