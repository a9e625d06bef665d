#pragma once
// The shared table of "Range" values and their answers (tests/data/
// range_table.txt, compiled into the unit tests), for a body of a given size.
#include "http/range.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace sendarbor::testing {

struct RangeRow {
  enum class Answer { Whole, Invalid, NoOverlap, Parts };

  std::string name;
  std::string value;  // the "Range" header
  Answer answer = Answer::Whole;
  std::vector<http::ByteRange> parts;  // for Answer::Parts
};

// Every row of the table for a body of size bytes (at least 200, which the
// rows assume), with the placeholders filled in.
std::vector<RangeRow> RangeTable(std::uint64_t size);

}  // namespace sendarbor::testing
