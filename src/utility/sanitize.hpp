#pragma once
// The two alphabets that decide which characters of a client-supplied name
// survive. Letters and numbers are judged by their Unicode general category
// (Unicode 15.0 data); bytes that are not part of a valid UTF-8 sequence are
// never in an alphabet.
//
// File-name alphabet: letters (L*), numbers (N*), "-", "_", ".".
// Directory-name alphabet: letters, numbers, "-", "_", "/", "\".
#include <string>
#include <string_view>

namespace sendarbor::utility {

// Removes every character outside the file-name alphabet, and every byte of
// an invalid UTF-8 sequence, keeping the rest in order. The result is a
// single path element (no separator); it may be empty, ".", or "..".
std::string SanitizeFileName(std::string_view fileName);

// Removes every character outside the directory-name alphabet, and every byte
// of an invalid UTF-8 sequence. The result holds no "." and no ":", so it
// never has a "." or ".." element.
std::string SanitizeDirectoryName(std::string_view path);

// True when fileName holds nothing that SanitizeFileName would remove.
bool IsFileNameClean(std::string_view fileName);

// True when path holds nothing that SanitizeDirectoryName would remove.
bool IsDirectoryNameClean(std::string_view path);

}  // namespace sendarbor::utility
