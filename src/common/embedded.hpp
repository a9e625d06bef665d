#pragma once
// Files compiled into the program, named by their "/"-separated path
// relative to their folder and listed in byte order of the names.
#include <span>
#include <string_view>

namespace sendarbor {

struct EmbeddedFile {
  std::string_view name;
  std::string_view data;
};

namespace embedded {
std::span<const EmbeddedFile> TemplateFiles();
std::span<const EmbeddedFile> AssetFiles();
}  // namespace embedded

}  // namespace sendarbor
