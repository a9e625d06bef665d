#pragma once
// Paths handled as text alone, without asking the file system: cleaning (the
// one implementation behind request paths, asset names and file-system
// paths, each with its style) and the last element.
#include "platform/path_separator.hpp"

#include <string>
#include <string_view>

namespace sendarbor::text {

struct CleanPathStyle {
  // Whether "\" separates elements like "/" (client and file-system paths).
  bool backslashSeparates = false;
  // Whether a path is read as hanging below "/" even without a leading
  // separator; otherwise it is rooted only when it starts with one.
  bool alwaysRooted = false;
  // Whether a separator that ends the path stays after the last element.
  bool keepTrailingSeparator = false;
  // The separator the cleaned path is written with.
  char separator = '/';
};

// Request paths: "/" only, always rooted, a trailing slash stays.
inline constexpr CleanPathStyle kUrlPath{.backslashSeparates = false, .alwaysRooted = true, .keepTrailingSeparator = true};
// Names in a "/"-rooted tree: "/" only, always rooted, no trailing slash.
inline constexpr CleanPathStyle kRootedName{.backslashSeparates = false, .alwaysRooted = true, .keepTrailingSeparator = false};
// File-system paths: "/" and "\" separate, relative paths stay relative, and
// the system's own separator joins.
inline constexpr CleanPathStyle kFilePath{.backslashSeparates = true,
                                          .alwaysRooted = false,
                                          .keepTrailingSeparator = false,
                                          .separator = platform::kPathSeparator};

// The shortest path naming the same place as path, by text alone, written
// with the style's separator: repeated separators collapse, "." elements go, an element
// followed by ".." goes with it, and ".." right below the root goes. A
// relative path keeps its leading ".." elements. The root is the separator; a relative
// path with no element left is ".". A trailing separator (after at least one
// element that stays) is kept only when the style says so.
std::string CleanPath(std::string_view path, CleanPathStyle style);

// The last element of path, its elements separated by any character of
// separators: trailing separators ignored (a path of only separators gives
// the empty text); path itself when it has no separator.
std::string_view BaseName(std::string_view path, std::string_view separators = "/");

}  // namespace sendarbor::text
