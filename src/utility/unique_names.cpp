/*
 * Makes names distinct under Unicode case folding. FoldCase gives the key that names compare by,
 * ExtensionStart and MarkedName decide where a " (n)" suffix goes, and UniqueNames keeps each
 * first occurrence and numbers later ones, skipping any number whose key clashes with a given or
 * already made name.
 */
#include "utility/unique_names.hpp"

#include <utf8proc.h>

#include <cstdlib>
#include <memory>
#include <unordered_set>

namespace sendarbor::utility {
namespace {

// The case-folded form that equal names share; the name itself when it is
// not valid UTF-8.
std::string FoldCase(std::string_view name) {
  utf8proc_uint8_t* folded = nullptr;
  // CASEFOLD with COMPOSE makes "A.txt" and "a.txt", as well as composed and decomposed forms of
  // one accented letter, share a key.
  utf8proc_ssize_t n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(name.data()),
                                    static_cast<utf8proc_ssize_t>(name.size()), &folded,
                                    static_cast<utf8proc_option_t>(UTF8PROC_CASEFOLD | UTF8PROC_COMPOSE |
                                                                   UTF8PROC_STABLE));
  // Frees the buffer utf8proc_map allocated, on every return path.
  std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(folded, &std::free);
  // A negative length is utf8proc's error, such as invalid UTF-8, so such a name compares by its
  // exact bytes.
  if (n < 0) return std::string(name);
  return std::string(reinterpret_cast<const char*>(folded), static_cast<std::size_t>(n));
}

}  // namespace

std::size_t ExtensionStart(std::string_view name) {
  std::size_t dot = name.rfind('.');
  // A leading dot is no extension: ".bashrc" gets ".bashrc (2)", while "a.tar.gz" cuts at 5,
  // giving "a.tar (2).gz".
  return dot == std::string_view::npos || dot == 0 ? name.size() : dot;
}

std::string MarkedName(std::string_view name, std::string_view mark) {
  const std::size_t dot = ExtensionStart(name);
  std::string out(name.substr(0, dot));
  out += " (";
  out += mark;
  out += ')';
  out += name.substr(dot);
  return out;
}

std::string NumberedName(std::string_view name, unsigned n) { return MarkedName(name, std::to_string(n)); }

std::vector<std::string> UniqueNames(const std::vector<std::string>& names) {
  // Every given name is reserved up front, so a made name never takes one
  // that a later entry brings along.
  std::unordered_set<std::string> given;
  for (const std::string& name : names) given.insert(FoldCase(name));
  std::unordered_set<std::string> used;
  std::vector<std::string> out;
  out.reserve(names.size());
  for (const std::string& name : names) {
    std::string folded = FoldCase(name);
    if (used.insert(folded).second) {
      out.push_back(name);
      continue;
    }
    // For a.txt, a.txt, a (2).txt, the second a.txt skips "a (2).txt", which is given, and gets "a
    // (3).txt"; the third keeps its own name.
    for (unsigned n = 2;; ++n) {
      std::string candidate = NumberedName(name, n);
      std::string key = FoldCase(candidate);
      if (given.count(key) == 0 && used.insert(key).second) {
        out.push_back(std::move(candidate));
        break;
      }
    }
  }
  return out;
}

}  // namespace sendarbor::utility
