#pragma once
// The application logger: one JSON line per record on standard output. A
// record is formatted by the caller and queued; one writer thread writes the
// lines, so that no caller waits for standard output.
#include "common/error.hpp"
#include "common/time_stamp.hpp"

#include <initializer_list>
#include <string>
#include <string_view>

namespace sendarbor::logger {

enum class Level { Info, Error };

// One attribute of a record: a text, a failure written as its text, or null.
// It refers to what it was made from, which must outlive the record's call.
struct Attr {
  Attr(std::string_view k, std::string_view text) : key(k), value(text) {}
  Attr(std::string_view k, const std::string& text) : key(k), value(text) {}
  Attr(std::string_view k, const char* text) : key(k), value(text) {}
  Attr(std::string_view k, const sendarbor::Error& err) : key(k), value(err.Text()) {}
  Attr(std::string_view k, std::nullptr_t) : key(k), isNull(true) {}

  std::string_view key;
  std::string_view value;
  bool isNull = false;
};

// Builds the process-wide logger from the LOG_LEVEL text and redirects the
// general log into it. "false": nothing; "info": INFO and ERROR; else ERROR only.
void NewLogger(std::string_view logLevel);

bool Enabled(Level level);
// Formats the record with the time of the call and queues its line without
// waiting. When lines wait for more than standard output takes (about a
// megabyte of them) the line is dropped, and an ERROR line "Log lines
// dropped" with their "count" follows once there is room.
void Log(Level level, std::string_view msg, std::initializer_list<Attr> attrs = {});
inline void Info(std::string_view msg, std::initializer_list<Attr> attrs = {}) { Log(Level::Info, msg, attrs); }
inline void Error(std::string_view msg, std::initializer_list<Attr> attrs = {}) { Log(Level::Error, msg, attrs); }

// The JSON line of one record, with its line feed.
std::string FormatRecord(TimeStamp time, Level level, std::string_view msg,
                         std::initializer_list<Attr> attrs);

// The key=value start line, with its line feed.
std::string FormatStartLine(TimeStamp time, std::string_view ip, std::string_view port,
                            std::string_view version);
// Writes the start line after the lines logged before it, and returns once
// it is on standard output. Never dropped, whatever LOG_LEVEL says.
void WriteStartLine(std::string_view ip, std::string_view port, std::string_view version);

// A warning about the settings, in the start line's form at level WARN,
// written right after it whatever LOG_LEVEL says.
std::string FormatStartWarning(TimeStamp time, std::string_view msg);
void WriteStartWarning(std::string_view msg);

// Waits until every line logged before the call is on standard output. It
// waits on standard output: never from a network thread. Runs by itself at
// a normal exit; a fatal stop calls it before ending the process.
void Flush();

}  // namespace sendarbor::logger
