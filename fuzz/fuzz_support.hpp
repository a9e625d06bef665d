#pragma once
// What the fuzz targets share: property checks that abort with a readable
// note (libFuzzer then saves the input as a crash), and a strict UTF-8
// reader written from Unicode's table of well-formed byte sequences, kept
// apart from the code under test so that the two can be compared.
#include <cstddef>
#include <string>
#include <string_view>

namespace sendarbor::fuzz {

// Prints "file:line: check failed: expr" and the notes, then aborts.
[[noreturn]] void CheckFailed(const char* expr, const char* file, int line, std::string_view note);

// text with every byte outside printable ASCII written as \xNN, in quotes.
std::string Quote(std::string_view text);

// The length of the well-formed UTF-8 sequence that starts at s[pos], or 0
// when the bytes there do not form one. pos must be < s.size().
std::size_t WellFormedLength(std::string_view s, std::size_t pos);

bool IsValidUtf8(std::string_view s);

// The number of characters of s, where each byte of an ill-formed sequence
// counts as one character.
std::size_t CountUnits(std::string_view s);

// Whether the bytes of part occur in whole in order in whole (not necessarily
// next to each other).
bool IsSubsequence(std::string_view part, std::string_view whole);

}  // namespace sendarbor::fuzz

#define FUZZ_CHECK(cond) \
  ((cond) ? (void)0 : ::sendarbor::fuzz::CheckFailed(#cond, __FILE__, __LINE__, {}))
#define FUZZ_CHECK_NOTE(cond, note) \
  ((cond) ? (void)0 : ::sendarbor::fuzz::CheckFailed(#cond, __FILE__, __LINE__, (note)))
