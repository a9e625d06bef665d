#pragma once
// The character that separates the elements of a path on this system: paths
// the program builds join with it, and counting it gives a path's depth.
namespace sendarbor::platform {

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
// Every character that separates elements: Windows takes "/" as well.
inline constexpr const char* kPathSeparators = "\\/";
#else
inline constexpr char kPathSeparator = '/';
inline constexpr const char* kPathSeparators = "/";
#endif

}  // namespace sendarbor::platform
