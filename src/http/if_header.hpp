#pragma once
// The WebDAV "If" header (RFC 4918, 10.4): lists of conditions on lock
// tokens and entity tags, each list for the request's own resource or for
// the one its tag names. The header holds when any list holds; a list holds
// when each of its conditions does.
#include "common/error.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace sendarbor::http {

struct IfCondition {
  bool negated = false;  // "Not"
  bool isEntityTag = false;
  std::string value;  // the state token without its "<" ">", or the entity tag with its quotes
};

struct IfList {
  std::string resource;  // the tag's URI as written; empty: the request's resource
  std::vector<IfCondition> conditions;
};

// The lists of an "If" header value; fails for one that breaks the grammar
// (the request is then answered 400).
Result<std::vector<IfList>> ParseIfHeader(std::string_view value);

// The state tokens that the lists submit: every token of a condition that is
// not negated, in order, each once.
std::vector<std::string> SubmittedTokens(const std::vector<IfList>& lists);

}  // namespace sendarbor::http
