/*
 * Stores the test hooks in function-local statics and publishes their addresses through the atomic
 * pointers that AtStep and FaultAt load.
 */
#include "platform/step_hook.hpp"

namespace sendarbor::platform {

namespace detail {
std::atomic<const StepHook*> stepHook{nullptr};
std::atomic<const FaultHook*> faultHook{nullptr};
}  // namespace detail

void SetStepHook(StepHook hook) {
  static StepHook installed;
  // The pointer is cleared before the stored function is overwritten. It is published again with
  // release only once the new hook is in place. A reader that acquires it therefore sees a
  // complete hook, or none.
  detail::stepHook.store(nullptr, std::memory_order_release);
  installed = std::move(hook);
  if (installed) detail::stepHook.store(&installed, std::memory_order_release);
}

void SetFaultHook(FaultHook hook) {
  static FaultHook installed;
  detail::faultHook.store(nullptr, std::memory_order_release);
  installed = std::move(hook);
  if (installed) detail::faultHook.store(&installed, std::memory_order_release);
}

}  // namespace sendarbor::platform
