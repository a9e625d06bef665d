#pragma once
// The two halves of a file name as a client sends it (an upload's "filename"
// parameter): its folder part and its base name. A client may be on any
// system, so "/" and "\" both separate and a leading drive name ("C:") is
// recognised.
#include <string>
#include <string_view>
#include <vector>

namespace sendarbor::text {

// The folder part of a client file name: everything before the last "/" or
// "\", cleaned by CleanPath's file-path style; "." when there is no
// separator. A leading drive name such as "C:" stays in front ("C:\a\b.txt"
// gives "C:/a"). The result still needs SanitizeDirectoryName before it is
// used as a path.
std::string ClientFolderPart(std::string_view clientPath);

// The client file name: the last element of clientPath, where "/" and "\"
// both separate, trailing separators are ignored and a leading drive name
// such as "C:" is ignored. A path with no element of its own (empty, only
// separators, only a drive name) and the elements "." and ".." give the empty
// text, so the result never names a folder or its parent. The result still
// needs SanitizeFileName before it is used as a path element.
std::string ClientBaseName(std::string_view clientPath);

// The levels of a client path in order, where "/" and "\" both separate:
// every text between separators, empty ones included ("a//b/" gives "a",
// "", "b", "").
std::vector<std::string_view> ClientLevels(std::string_view clientPath);

}  // namespace sendarbor::text
