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
using StepHook = std::function<void(const Step&)>;

// Installs the hook that every step calls (an empty one removes it). For
// tests only; not while another thread works below folders.
void SetStepHook(StepHook hook);

namespace detail {
extern std::atomic<const StepHook*> stepHook;
}  // namespace detail

// Tells the hook, if one is installed, that a step is about to happen. Costs
// one load of a pointer otherwise.
inline void AtStep(std::string_view what, std::string_view folder, std::string_view name) {
  if (const StepHook* hook = detail::stepHook.load(std::memory_order_acquire)) (*hook)(Step{what, folder, name});
}

}  // namespace sendarbor::platform
