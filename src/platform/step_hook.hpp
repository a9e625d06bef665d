#pragma once
// The steps of the file-system work below open folders (fs.hpp), as a test
// sees them: a hook, installed by a test only, hears of each step just before
// it happens, so that the test can change the tree at exactly the moment
// between a folder being opened and one of its entries being used.
#include <atomic>
#include <functional>
#include <string_view>

namespace sendarbor::platform {

// what is one of the kStep names; folder the path of the open folder (or of
// the root); name the entry, or the path below the root.
struct Step {
  std::string_view what;
  std::string_view folder;
  std::string_view name;
};
inline constexpr std::string_view kStepOpen = "open";      // an entry is about to be opened
inline constexpr std::string_view kStepStat = "stat";      // an entry's information is about to be read
inline constexpr std::string_view kStepMake = "make";      // a folder is about to be made
inline constexpr std::string_view kStepCreate = "create";  // a file is about to be created
inline constexpr std::string_view kStepRename = "rename";  // an entry is about to be renamed
inline constexpr std::string_view kStepRemove = "remove";  // an entry is about to be removed
inline constexpr std::string_view kStepReopen = "reopen";  // what a name led to was judged, and is about to be opened for use
inline constexpr std::string_view kStepSync = "sync";      // a file's data or a folder's entries are about to be synced
using StepHook = std::function<void(const Step&)>;
// A fault a test injects: the errno that the step is to fail with, 0 for none.
using FaultHook = std::function<int(const Step&)>;

// Installs the hook that every step calls (an empty one removes it). For
// tests only; not while another thread works below folders.
void SetStepHook(StepHook hook);

// Installs the hook that the steps which may fail on their own (syncs) ask
// whether to fail (an empty one removes it). For tests only.
void SetFaultHook(FaultHook hook);

namespace detail {
extern std::atomic<const StepHook*> stepHook;
extern std::atomic<const FaultHook*> faultHook;
}  // namespace detail

// Tells the hook, if one is installed, that a step is about to happen. Costs
// one load of a pointer otherwise.
inline void AtStep(std::string_view what, std::string_view folder, std::string_view name) {
  if (const StepHook* hook = detail::stepHook.load(std::memory_order_acquire)) (*hook)(Step{what, folder, name});
}

// The errno a test wants the step to fail with, 0 for none (and always 0
// when no fault hook is installed).
inline int FaultAt(std::string_view what, std::string_view folder, std::string_view name) {
  if (const FaultHook* hook = detail::faultHook.load(std::memory_order_acquire)) return (*hook)(Step{what, folder, name});
  return 0;
}

}  // namespace sendarbor::platform
