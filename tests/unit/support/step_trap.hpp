#pragma once
// Changes the storage tree at exactly one step of the platform layer's work
// (platform::AtStep), as another local user racing the server could: for
// the tests that show that nothing outside the tree is read, written or
// removed when a folder is swapped for a link between two steps.
#include "platform/step_hook.hpp"

#include <functional>
#include <map>
#include <string>

namespace sendarbor::testing {

// Runs action once, at the first step whose kind is what and whose folder is
// folder (as the program names it, see Native), and whose name is name
// unless name is empty. Installed for the life of the object.
class StepTrap {
 public:
  using Action = std::function<void(const platform::Step&)>;
  StepTrap(std::string_view what, std::string folder, std::string name, Action action);
  ~StepTrap();
  StepTrap(const StepTrap&) = delete;
  StepTrap& operator=(const StepTrap&) = delete;

  // Whether the step came and the action ran.
  bool Sprung() const { return sprung_; }

 private:
  std::string what_, folder_, name_;
  Action action_;
  bool sprung_ = false;
};

// Moves folder aside (to folder + "-moved") and puts a symbolic link to
// target in its place.
void SwapForLink(const std::string& folder, const std::string& target);

// Every file below folder (links not followed) with its content, and every
// folder (content "/"), by path relative to folder: for telling that
// nothing in it changed.
std::map<std::string, std::string> TreeOf(const std::string& folder);

}  // namespace sendarbor::testing
