#pragma once
// The record of one resumable upload, and the text its state file holds.
#include "common/error.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace sendarbor::utility {

struct ResumableState {
  std::uint64_t length = 0;  // the whole upload's bytes (Upload-Length)
  std::uint64_t offset = 0;  // bytes received and on stable storage
  std::int64_t expires = 0;  // seconds since 1970 UTC after which it is given up
  std::string folder;        // where it lands, below the user folder ("" for the top)
  std::string storedName;    // the name it lands under
  std::string batch;         // the drop it belongs to ("" when none): lands with the others
  std::int64_t batchSize = 0;  // how many uploads the drop has
  std::string metadata;      // Upload-Metadata as the client sent it

  // Every byte is in: it lands (with its drop, when it has one).
  bool Complete() const { return offset == length; }
};

// The state file's text: a first line naming the format, then one "key value"
// line per field.
std::string FormatResumableState(const ResumableState& state);

// The record of a state file's text. Fails on another format, a line
// without its key, a number that does not parse, an offset beyond the
// length, or a missing length, offset, expiry or stored name; lines of keys
// it does not know are skipped.
Result<ResumableState> ParseResumableState(std::string_view text);

}  // namespace sendarbor::utility
