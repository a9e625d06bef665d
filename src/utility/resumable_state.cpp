/*
 * Converts a ResumableState to and from its state-file text. Formatting writes the format line,
 * then one "key value" line per field. Parsing splits each line at its first space, fills the
 * matching field, and only afterwards checks that the required fields were present and that the
 * offset does not exceed the length.
 */
#include "utility/resumable_state.hpp"

#include <charconv>

namespace sendarbor::utility {
namespace {

constexpr std::string_view kFormatLine = "sendarbor resumable upload 1";

template <class Int>
bool ParseNumber(std::string_view text, Int& out) {
  // The whole value must be consumed, so "12x" and "" fail. A value out of range for Int fails
  // too, as does "-1" for the unsigned length or offset.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

}  // namespace

std::string FormatResumableState(const ResumableState& s) {
  std::string out(kFormatLine);
  out += "\nlength " + std::to_string(s.length);
  out += "\noffset " + std::to_string(s.offset);
  out += "\nexpires " + std::to_string(s.expires);
  // An empty folder still gives "folder " with its space, so the line parses back to an empty
  // value.
  out += "\nfolder " + s.folder;
  out += "\nname " + s.storedName;
  // The batch lines are written only for a drop's upload, so a record without them parses back
  // with an empty batch and a batchSize of 0.
  if (!s.batch.empty()) {
    out += "\nbatch " + s.batch;
    out += "\nbatch-size " + std::to_string(s.batchSize);
  }
  out += "\nmetadata " + s.metadata;
  out += '\n';
  return out;
}

Result<ResumableState> ParseResumableState(std::string_view text) {
  const std::size_t firstEnd = text.find('\n');
  if (text.substr(0, firstEnd) != kFormatLine) return Error::Plain("not a resumable upload's state");
  ResumableState s;
  bool length = false, offset = false, expires = false, name = false;
  // When the format line has no newline after it, start lands at the end and no field is read. The
  // required-field check then fails.
  std::size_t start = firstEnd == std::string_view::npos ? text.size() : firstEnd + 1;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    // A trailing "\n" ends the loop, because start then equals text.size().
    start = end + 1;
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) return Error::Plain("a state line without its value: " + std::string(line));
    const std::string_view key = line.substr(0, space);
    const std::string_view value = line.substr(space + 1);
    bool parsed = true;
    if (key == "length") {
      parsed = length = ParseNumber(value, s.length);
    } else if (key == "offset") {
      parsed = offset = ParseNumber(value, s.offset);
    } else if (key == "expires") {
      parsed = expires = ParseNumber(value, s.expires);
    } else if (key == "batch-size") {
      parsed = ParseNumber(value, s.batchSize);
    } else if (key == "folder") {
      s.folder = value;
    } else if (key == "name") {
      s.storedName = value;
      // A "name " line with an empty value leaves the name counted as missing.
      name = !value.empty();
    } else if (key == "batch") {
      s.batch = value;
    } else if (key == "metadata") {
      s.metadata = value;
    }
    if (!parsed) return Error::Plain("a state line that does not parse: " + std::string(line));
  }
  if (!length || !offset || !expires || !name) return Error::Plain("a state without its length, offset, expiry or name");
  if (s.offset > s.length) return Error::Plain("a state whose offset lies beyond its length");
  return s;
}

}  // namespace sendarbor::utility
