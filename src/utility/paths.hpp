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
// a relative path stays. The empty path gives ".".
std::string CleanPath(std::string_view path);

// The non-empty elements joined with the system's separator and cleaned by
// CleanPath; the empty text when every element is empty. The first non-empty
// element decides whether the result is absolute: a separator at the start of
// a later element does not. Example: JoinPath({"uploads/public", "/x",
// "b.txt"}) gives "uploads/public/x/b.txt".
std::string JoinPath(std::initializer_list<std::string_view> elements);

// The folder part of a client file name: everything before the last "/" or
// "\", cleaned by CleanPath; "." when there is no separator. A leading drive
// name such as "C:" stays in front ("C:\a\b.txt" gives "C:/a"). The result
// still needs SanitizeDirectoryName before it is used as a path.
std::string ClientFolderPart(std::string_view clientPath);

// The client file name: the last element of clientPath, where "/" and "\"
// both separate, trailing separators are ignored and a leading drive name
// such as "C:" is ignored. A path with no element of its own (empty, only
// separators, only a drive name) and the elements "." and ".." give the empty
// text, so the result never names a folder or its parent. The result still
// needs SanitizeFileName before it is used as a path element.
std::string ClientBaseName(std::string_view clientPath);

// Whether path, with every symbolic link resolved, is root (also resolved) or
// lies below it. Fails with the not-found failure (ENOENT or ENOTDIR, see
// Error::IsNotFound) when path or root does not exist, and with the system's
// failure when either cannot be resolved for another reason.
Result<bool> ResolvesInside(std::string_view root, std::string_view path);

}  // namespace sendarbor::utility
