#pragma once
// Stored names: the unique name under which an upload is kept on disk
// ("<sanitized base>_<uuid>"), and its reversal to the name users see.
#include <cstdint>
#include <string>
#include <string_view>

namespace sendarbor::utility {

// The suffix of a file while its upload is still being received.
inline constexpr std::string_view kTempSuffix = ".tmp";

// Whether name is that of an upload still being received (it ends in kTempSuffix).
bool IsTemporaryName(std::string_view name);

// Whether the listing and the folder download show an entry of this name:
// never a temporary file, nor a name outside the file-name alphabet (files)
// or the directory-name alphabet (folders), which no upload makes.
bool IsNameShown(std::string_view name, bool isDirectory);

// The first `length` code points of str, or str itself when it is shorter.
// At least one code point is kept from a non-empty str, so a length of 0 or
// less gives its first character. A byte of an invalid UTF-8 sequence counts
// as one character and is copied unchanged.
std::string truncateString(std::string_view str, std::int64_t length);

// The stored name for a client file name (its last path element): the name
// sanitized, cut to maxLength code points (MAX_FILE_NAME_LENGTH; 0 or less
// keeps one) and further, at a character boundary, so that the temporary
// name (stored name + ".tmp") fits the 255-byte name limit of the file
// system; then "_" and a fresh UUID.
std::string GenerateSaveFileName(std::string_view fileName, std::int64_t maxLength);

// The name shown to users for an entry name: the text before the last "_"
// when the piece after it is a UUID text (36, 32, 38 or 45-character form),
// the whole name otherwise. A name that is only a UUID gives the empty text.
std::string GetOriginalFileName(std::string_view fileName);

}  // namespace sendarbor::utility
