#pragma once
// Names that must differ within one folder of an archive, although several
// stored entries may share one original name (two uploads of a.txt).
#include <string>
#include <string_view>
#include <vector>

namespace sendarbor::utility {

// The names in the same order, made unique: the first of several equal names
// keeps it, each later one gets " (2)", " (3)", ... inserted before its
// extension (from the last "." that is not the name's first character) or
// appended when it has none, so a.txt, a.txt, a.txt give a.txt, a (2).txt,
// a (3).txt. Names are compared without regard to letter case, as the file
// systems of Windows and macOS compare them when the archive is unpacked; a
// made name never equals another given or made name.
std::vector<std::string> UniqueNames(const std::vector<std::string>& names);

// The name with " (n)" inserted as UniqueNames does.
std::string NumberedName(std::string_view name, unsigned n);

// The name with " (mark)" inserted where UniqueNames puts its number: before
// the extension (from the last "." that is not the name's first character),
// or at the end when it has none.
std::string MarkedName(std::string_view name, std::string_view mark);

// Where MarkedName puts the mark in name: the length of the part before the
// extension.
std::size_t ExtensionStart(std::string_view name);

}  // namespace sendarbor::utility
