#pragma once
// The names under which the share shows stored entries to file managers
// (the WebDAV view): a folder under its own name, a file under its original
// name. Where several entries of one folder would show the same name, each
// file with a UUID tail is marked with a piece of its own stored name, so
// that its name never depends on which other files come and go.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace sendarbor::utility {

// How many characters of a stored name's UUID text the short mark keeps.
inline constexpr std::size_t kShortMarkLength = 8;

// The name an entry shows when no other entry of its folder shares it (its
// key): a folder's own name; a file's original name, or its stored name
// when the original name is empty, "." or "..".
std::string ViewKey(std::string_view diskName, bool isDirectory);

// The UUID text that ends a file's stored name (the piece after the last
// "_" that GetOriginalFileName drops); empty for a folder and for a file
// without one. Only an entry whose disk name is its key has none, so at most
// one entry of a key is without a tail.
std::string_view StoredTail(std::string_view diskName, bool isDirectory);

// An entry's name in the view. shared: another shown entry of its folder has
// the same key; prefixShared: another one's tail also begins with the same
// kShortMarkLength characters. A shared entry with a tail shows its key
// marked (MarkedName, "a (0f8fad5b).txt") with the first kShortMarkLength
// characters of its tail, or with its whole stored name where those are
// shared too; every other entry shows its key. A mark holds " (", which no
// key holds (keys come from the file-name and directory-name alphabets), so
// marked names never equal a key, and the marks of one key differ.
std::string ViewName(std::string_view diskName, bool isDirectory, bool shared, bool prefixShared);

// The key and the mark of a marked name.
struct MarkedParts {
  std::string key;
  std::string mark;
};

// Reads back a name that ViewName marked; nothing for a name that no key
// marked could give.
std::optional<MarkedParts> ReadMarkedName(std::string_view name);

// Whether mark names the entry: its whole stored name, or (short) the first
// kShortMarkLength characters of its tail. A short mark names an entry only
// when no other entry of the key has the same one; the caller checks that.
bool MarkFits(std::string_view mark, std::string_view diskName, bool isDirectory);

}  // namespace sendarbor::utility
