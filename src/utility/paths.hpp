#pragma once
// Path joining and cleaning as plain text operations, and the checks that
// keep client-named paths inside the user folder.
//
// Paths are joined with the system's separator, platform::kPathSeparator:
// "/" on Linux, "\" on Windows. A client may separate folder levels with "/"
// or "\"; cleaning turns both into the system's separator, so both give the
// same folders. The examples below are written for Linux; on Windows every
// "/" of a result is a "\".
// These functions trust their input: a client-supplied element must pass
// SanitizeDirectoryName or SanitizeFileName first, which leaves no "." or
// ".." element in a folder path and no separator in a file name.
#include "common/error.hpp"

#include <initializer_list>
#include <string>
#include <string_view>

namespace sendarbor::utility {

// The shortest path text naming the same place as path, by text alone:
// every "/" and "\" becomes the system's separator, repeated separators
// collapse, "." elements go, an element followed by ".." goes with it, ".."
// right below the root goes, and a trailing separator goes. A leading ".." of
// a relative path stays. The empty path gives ".". This is text::CleanPath in
// its file-path style.
std::string CleanPath(std::string_view path);

// The non-empty elements joined with the system's separator and cleaned by
// CleanPath; the empty text when every element is empty. The first non-empty
// element decides whether the result is absolute: a separator at the start of
// a later element does not. Example: JoinPath({"uploads/public", "/x",
// "b.txt"}) gives "uploads/public/x/b.txt".
std::string JoinPath(std::initializer_list<std::string_view> elements);

// Whether path, with every symbolic link resolved, is root (also resolved) or
// lies below it. Fails with the not-found failure (ENOENT or ENOTDIR, see
// Error::IsNotFound) when path or root does not exist, and with the system's
// failure when either cannot be resolved for another reason.
Result<bool> ResolvesInside(std::string_view root, std::string_view path);

}  // namespace sendarbor::utility
