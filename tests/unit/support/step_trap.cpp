/*
 * Installs a platform step hook that runs a test's action once, at the first step matching a kind,
 * a folder and optionally a name, and clears the hook when the trap is destroyed. Two helpers go
 * with it: one that swaps a folder for a directory link between steps, and one that snapshots a
 * tree so a test can compare it before and after.
 */
#include "support/step_trap.hpp"

#include "support/system.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace sendarbor::testing {

StepTrap::StepTrap(std::string_view what, std::string folder, std::string name, Action action)
    : what_(what), folder_(Native(std::move(folder))), name_(std::move(name)), action_(std::move(action)) {
  platform::SetStepHook([this](const platform::Step& step) {
    // An empty name_ matches a step of any name; sprung_ is tested first, so after the first match
    // every later step is ignored.
    if (sprung_ || step.what != what_ || step.folder != folder_ || (!name_.empty() && step.name != name_)) return;
    // Set before the action runs, so a matching step raised from inside the action does not run it
    // a second time.
    sprung_ = true;
    action_(step);
  });
}

// Clears the hook with an empty function; the installed lambda captures this and must not outlive
// the trap.
StepTrap::~StepTrap() { platform::SetStepHook({}); }

void SwapForLink(const std::string& folder, const std::string& target) {
  // std::filesystem::rename throws when it fails, for example when folder + "-moved" already
  // exists.
  std::filesystem::rename(FsPath(folder), FsPath(folder + "-moved"));
  std::filesystem::create_directory_symlink(FsPath(target), FsPath(folder));
}

std::map<std::string, std::string> TreeOf(const std::string& folder) {
  std::map<std::string, std::string> tree;
  // The iterator does not descend into directory links by default, so a swapped-in link is
  // recorded but its target is not read.
  for (const auto& e : std::filesystem::recursive_directory_iterator(FsPath(folder))) {
    // Generic form writes '/' on every system, so keys look the same on Linux and Windows; the
    // UTF-8 bytes are copied into a plain string.
    const std::u8string rel = std::filesystem::relative(e.path(), FsPath(folder)).generic_u8string();
    std::string key(rel.begin(), rel.end());
    // The link test comes before is_directory, which follows links, so a link to a folder is
    // marked "->" and not "/".
    if (e.is_symlink()) {
      tree[key] = "->";
    } else if (e.is_directory()) {
      tree[key] = "/";
    } else {
      std::ifstream in(e.path(), std::ios::binary);
      std::ostringstream content;
      content << in.rdbuf();
      tree[key] = content.str();
    }
  }
  return tree;
}

}  // namespace sendarbor::testing
