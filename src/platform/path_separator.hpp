#pragma once
// The character that separates the elements of a path on this system: paths
// the program builds join with it, and counting it gives a path's depth.
namespace sendarbor::platform {

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

}  // namespace sendarbor::platform
