#include "platform/step_hook.hpp"

namespace sendarbor::platform {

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
