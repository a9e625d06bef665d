#pragma once
// The levels of the folder a page is about, for its path bar.
#include "templates/templates.hpp"

#include <string_view>
#include <vector>

namespace sendarbor::controllers {

// The levels of a sanitized "folder" value from the top down, each with the
// name to show. "/" and "\" both separate levels and empty levels go, so
// "a//b\c" gives a, b, c and "" or "/" gives none.
std::vector<templates::FolderLevel> FolderTrail(std::string_view folder);

}  // namespace sendarbor::controllers
