/*
 * Parses an If header value in one left-to-right pass over a string_view that each step trims and
 * consumes. A "<uri>" tag sets the resource that the lists after it carry, and each "(...)" list
 * gathers its Not, <token> and [etag] conditions until ")". Any break in the grammar returns a
 * Malformed error at once, never a partial result. SubmittedTokens then walks the parsed lists for
 * their non-negated state tokens.
 */
#include "http/if_header.hpp"

#include "text/ascii.hpp"

#include <algorithm>

namespace sendarbor::http {
namespace {

Error Malformed(std::string_view why) { return Error::Plain("malformed If header: " + std::string(why)); }

// Reads what lies between open and close at the start of s (s starting with
// open), leaving s after close.
Result<std::string> Enclosed(std::string_view& s, char close) {
  // The search starts at 1 to skip the opening character. Example: s = "<a>(x)" gives end 2,
  // inside "a", and leaves s as "(x)".
  const std::size_t end = s.find(close, 1);
  if (end == std::string_view::npos) return Malformed("unclosed");
  std::string inside(s.substr(1, end - 1));
  s.remove_prefix(end + 1);
  return inside;
}

}  // namespace

Result<std::vector<IfList>> ParseIfHeader(std::string_view value) {
  std::vector<IfList> lists;
  std::string resource;
  bool tagged = false;  // whether the header uses tags: then every list has one (the last before it)
  bool any = false;
  for (;;) {
    value = text::TrimLeft(value, text::kSpaceTab);
    if (value.empty()) break;
    if (value.front() == '<') {
      // Once an untagged list has been seen, a later tag fails, so one header never mixes the two
      // forms.
      if (any && !tagged) return Malformed("a tag after untagged lists");
      auto uri = Enclosed(value, '>');
      if (!uri) return uri.error();
      resource = std::move(*uri);
      tagged = true;
      // A tag is followed by at least one list.
      value = text::TrimLeft(value, text::kSpaceTab);
      // This only peeks: the "(" is consumed by the next round of the outer loop.
      if (!value.starts_with('(')) return Malformed("a tag without a list");
      continue;
    }
    if (value.front() != '(') return Malformed("a list must start with (");
    any = true;
    value.remove_prefix(1);
    IfList list;
    // A list takes the latest tag, so "<a> (x) (y)" gives both lists the resource "a".
    list.resource = resource;
    for (;;) {
      value = text::TrimLeft(value, text::kSpaceTab);
      if (value.empty()) return Malformed("unclosed list");
      if (value.front() == ')') {
        value.remove_prefix(1);
        break;
      }
      IfCondition c;
      if (text::StartsWithIgnoreCase(value, "Not")) {
        c.negated = true;
        value.remove_prefix(3);
        value = text::TrimLeft(value, text::kSpaceTab);
        if (value.empty()) return Malformed("Not without a condition");
      }
      if (value.front() == '<') {
        auto token = Enclosed(value, '>');
        if (!token) return token.error();
        c.value = std::move(*token);
      } else if (value.front() == '[') {
        auto tag = Enclosed(value, ']');
        if (!tag) return tag.error();
        c.isEntityTag = true;
        // The spaces inside the brackets are trimmed but the quotes are kept, so [ "x" ] yields
        // "x" with its quotes.
        c.value = std::string(text::Trim(*tag, text::kSpaceTab));
      } else {
        return Malformed("a condition must be <token> or [etag]");
      }
      list.conditions.push_back(std::move(c));
    }
    // Rejects "()" so that every list holds at least one condition.
    if (list.conditions.empty()) return Malformed("an empty list");
    lists.push_back(std::move(list));
  }
  if (lists.empty()) return Malformed("no list");
  return lists;
}

std::vector<std::string> SubmittedTokens(const std::vector<IfList>& lists) {
  std::vector<std::string> tokens;
  for (const IfList& list : lists) {
    for (const IfCondition& c : list.conditions) {
      if (c.negated || c.isEntityTag) continue;
      // Keeps the order in which tokens are first seen and drops repeats: (<a>) (Not <b> <a>)
      // gives just "a".
      if (std::find(tokens.begin(), tokens.end(), c.value) == tokens.end()) tokens.push_back(c.value);
    }
  }
  return tokens;
}

}  // namespace sendarbor::http
