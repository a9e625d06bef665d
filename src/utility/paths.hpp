#pragma once
// Path joining and cleaning as plain text operations, and where the user
// folder lies.
//
// Paths are joined with the system's separator, platform::kPathSeparator:
// "/" on Linux, "\" on Windows. A client may separate folder levels with "/"
// or "\"; cleaning turns both into the system's separator, so both give the
// same folders. The examples below are written for Linux; on Windows every
// "/" of a result is a "\".
// These functions trust their input: a client-supplied element must pass
// SanitizeDirectoryName or SanitizeFileName first, which leaves no "." or
// ".." element in a folder path and no separator in a file name.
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

// The elements joined as a path relative to a root folder and cleaned like
// JoinPath: "." for the root itself, and a separator at the start of an
// element never makes the result absolute. Example: JoinRelative({"/x",
// "b.txt"}) gives "x/b.txt". A ".." element may still step above the root;
// opening through platform::Root refuses that.
std::string JoinRelative(std::initializer_list<std::string_view> elements);

// The user folder, where every upload is stored: the upload root joined with
// "public".
std::string UserFolderOf(std::string_view uploadRoot);

}  // namespace sendarbor::utility
