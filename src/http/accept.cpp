/*
 * Reads the Accept headers. ListElements splits each value on the commas outside quotes.
 * AcceptedRanges trims each element, drops its parameters, leaves out the ranges refused with a
 * zero weight and lowercases the rest. FirstNamed then picks the candidate that the client lists
 * first.
 */
#include "http/accept.hpp"

#include "text/ascii.hpp"

#include <algorithm>

namespace sendarbor::http {
namespace {

// The elements of a comma-separated list; commas inside quoted strings do
// not separate.
std::vector<std::string_view> ListElements(std::string_view value) {
  std::vector<std::string_view> out;
  bool quoted = false;
  std::size_t start = 0;
  // The loop runs one step past the end, so the text after the last comma is pushed too. An empty
  // value gives one empty element, which AcceptedRanges skips.
  for (std::size_t i = 0; i <= value.size(); ++i) {
    if (i < value.size()) {
      const char c = value[i];
      // Inside quotes a backslash skips the next character, so an escaped quote does not end the
      // quoted string.
      if (quoted && c == '\\') {
        ++i;
        continue;
      }
      if (c == '"') quoted = !quoted;
      if (c != ',' || quoted) continue;
    }
    out.push_back(value.substr(start, i - start));
    start = i + 1;
  }
  return out;
}

std::string_view Trim(std::string_view s) { return text::Trim(s, text::kSpaceTab); }

// Whether the parameters of a range (the text after its first ";") give it
// a weight of zero: "q=0", "q=0.", "q=0.000".
bool WeightIsZero(std::string_view params) {
  while (!params.empty()) {
    const std::size_t semi = params.find(';');
    std::string_view param = Trim(params.substr(0, semi));
    params = semi == std::string_view::npos ? std::string_view() : params.substr(semi + 1);
    const std::size_t eq = param.find('=');
    // Parameters other than q, and ones without "=", are passed over; the first q parameter
    // decides.
    if (eq == std::string_view::npos || !text::EqualsIgnoreCase(Trim(param.substr(0, eq)), "q")) continue;
    std::string_view weight = Trim(param.substr(eq + 1));
    if (weight.empty() || weight.front() != '0') return false;
    weight.remove_prefix(1);
    if (weight.starts_with('.')) weight.remove_prefix(1);
    // For "0.000", the leading 0 and the dot are removed and "000" is all zeros, so it counts as
    // zero. "0.5", "1" and an empty weight do not.
    return std::all_of(weight.begin(), weight.end(), [](char c) { return c == '0'; });
  }
  return false;
}

}  // namespace

std::vector<std::string> AcceptedRanges(const Request& req) {
  std::vector<std::string> ranges;
  for (const Header& h : req.headers) {
    // The ranges of several Accept headers are joined in the order the headers came.
    if (!EqualsIgnoreCase(h.name, "Accept")) continue;
    for (std::string_view element : ListElements(h.value)) {
      const std::size_t semi = element.find(';');
      std::string_view range = Trim(element.substr(0, semi));
      if (range.empty()) continue;
      // A range with no parameters can never be refused.
      if (semi != std::string_view::npos && WeightIsZero(element.substr(semi + 1))) continue;
      ranges.push_back(text::Lower(range));
    }
  }
  return ranges;
}

std::string_view FirstNamed(const std::vector<std::string>& ranges, std::initializer_list<std::string_view> candidates) {
  for (const std::string& range : ranges) {
    // The ranges form the outer loop, so the client's order decides, not the order of the
    // candidates.
    for (std::string_view candidate : candidates) {
      if (range == candidate) return candidate;
    }
  }
  return {};
}

}  // namespace sendarbor::http
