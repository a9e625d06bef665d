#pragma once
// The media ranges a client accepts (the "Accept" header), in the order it
// wrote them, for the replies that come in more than one form.
#include "http/message.hpp"

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace sendarbor::http {

// The media ranges of every "Accept" header of req, in the order written,
// lower-cased and without their parameters ("text/html", "*/*"). A range
// with q=0 is a refusal and left out; other weights do not change the order.
std::vector<std::string> AcceptedRanges(const Request& req);

// The first of candidates that ranges names exactly (wildcards do not
// count), or the empty text when it names none of them.
std::string_view FirstNamed(const std::vector<std::string>& ranges, std::initializer_list<std::string_view> candidates);

}  // namespace sendarbor::http
