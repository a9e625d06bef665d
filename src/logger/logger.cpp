/*
 * Formats JSON records and key=value start lines, and hands them to one process-wide LineQueue
 * whose writer thread writes standard output. NewLogger fills the shared State, and Enabled reads
 * it before a record is formatted. The queue is made on the first line queued and published
 * through madeQueue, so Flush does nothing before that. GeneralLog writes dated lines to standard
 * error until NewLogger has run, and afterwards turns them into Info records.
 */
#include "logger/logger.hpp"

#include "logger/general_log.hpp"
#include "logger/line_queue.hpp"
#include "platform/console.hpp"
#include "platform/thread_rule.hpp"
#include "text/json.hpp"
#include "text/time_format.hpp"
#include "text/utf8.hpp"

#include <fmt/format.h>
#include <utf8proc.h>

#include <atomic>
#include <cstdlib>
#include <string>

namespace sendarbor::logger {
namespace {

struct State {
  // NewLogger sets this last, with release order. A GeneralLog that sees it true therefore also
  // sees discard and minimum.
  std::atomic<bool> built{false};
  bool discard = false;
  // Before NewLogger runs, discard is false and minimum is Error, so ERROR records already pass.
  Level minimum = Level::Error;
};

State& state() {
  static State s;
  return s;
}

// How many bytes of lines may wait for standard output: some thousands of
// lines. Standard output held up for longer costs lines, never a caller's time.
constexpr std::size_t kWaitingBytes = std::size_t{1} << 20;

// Called by the queue's writer thread, the one place where logging waits on standard output.
void WriteLines(std::string_view lines) {
  platform::AssertMayBlock("write standard output");
  platform::WriteStdout(lines);
}

// Goes through FormatRecord directly rather than Log, so the notice skips Enabled. It is stamped
// when the writer formats it, not when the lines were dropped.
std::string DropNotice(std::uint64_t count) {
  return FormatRecord(TimeStamp::Now(), Level::Error, "Log lines dropped", {{"count", std::to_string(count)}});
}

std::atomic<LineQueue*> madeQueue{nullptr};

// Made on first use and never destroyed, so that threads still logging while
// the process exits find it in place; a normal exit flushes it.
LineQueue& Queue() {
  // The function-local static builds the queue once, even under concurrent first calls. madeQueue
  // is stored before Flush is registered with atexit, so the exit-time Flush finds the queue.
  static LineQueue* const queue = [] {
    auto* made = new LineQueue(kWaitingBytes, WriteLines, DropNotice);
    madeQueue.store(made, std::memory_order_release);
    std::atexit(Flush);
    return made;
  }();
  return *queue;
}

// A start-line value needs quotes when it is empty or holds a space, "=", a
// quotation mark, a control or non-printable character, or invalid UTF-8.
bool NeedsQuoting(std::string_view v) {
  if (v.empty()) return true;
  for (std::size_t i = 0; i < v.size();) {
    auto b = static_cast<unsigned char>(v[i]);
    if (b < 0x80) {
      // A backslash alone does not force quotes: unquoted values keep it as it is, and
      // AppendQuoted doubles it.
      if (b != '\\' && (b == ' ' || b == '=' || b == '"' || b < 0x20 || b == 0x7f)) return true;
      ++i;
      continue;
    }
    text::Utf8Unit u = text::DecodeUtf8(v, i);
    if (!u.valid) return true;
    auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(u.codePoint));
    // In utf8proc's category order, the Z and C groups follow ZS. So >= ZS covers separators,
    // controls, formats, surrogates and private use, and CN adds unassigned code points. U+00A0 is
    // ZS, so it is quoted.
    if (cat == UTF8PROC_CATEGORY_CN || cat >= UTF8PROC_CATEGORY_ZS) return true;  // Z* and C*
    i += u.length;
  }
  return false;
}

// A double-quoted value with backslash escapes.
void AppendQuoted(std::string& out, std::string_view v) {
  out.push_back('"');
  for (std::size_t i = 0; i < v.size();) {
    auto b = static_cast<unsigned char>(v[i]);
    if (b < 0x80) {
      switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (b < 0x20 || b == 0x7f) out += fmt::format("\\x{:02x}", b);
          else out.push_back(static_cast<char>(b));
      }
      ++i;
      continue;
    }
    text::Utf8Unit u = text::DecodeUtf8(v, i);
    if (!u.valid) {
      // An invalid sequence has its first byte written as two-digit hex, like a control character.
      out += fmt::format("\\x{:02x}", b);
    } else {
      auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(u.codePoint));
      if (cat == UTF8PROC_CATEGORY_CN || cat >= UTF8PROC_CATEGORY_ZS) {
        if (u.codePoint < 0x10000) out += fmt::format("\\u{:04x}", static_cast<unsigned>(u.codePoint));
        else out += fmt::format("\\U{:08x}", static_cast<unsigned>(u.codePoint));
      } else {
        out.append(v.substr(i, u.length));
      }
    }
    i += u.length;
  }
  out.push_back('"');
}

void AppendTextValue(std::string& out, std::string_view v) {
  if (NeedsQuoting(v)) AppendQuoted(out, v);
  else out.append(v);
}

std::string NowRfc3339(TimeStamp t, text::Fraction f) {
  auto r = text::FormatRfc3339(t, f);
  // A time that cannot be formatted leaves the field empty instead of failing the line.
  return r.has_value() ? *r : std::string();
}

}  // namespace

void NewLogger(std::string_view logLevel) {
  State& s = state();
  s.discard = logLevel == "false";
  if (logLevel == "false") {
    s.minimum = Level::Info;
  } else if (logLevel == "info") {
    s.minimum = Level::Info;
  } else {
    s.minimum = Level::Error;
  }
  s.built.store(true, std::memory_order_release);
}

bool Enabled(Level level) {
  State& s = state();
  if (s.discard) return false;
  return level >= s.minimum;
}

std::string FormatRecord(TimeStamp time, Level level, std::string_view msg,
                         std::initializer_list<Attr> attrs) {
  std::string line;
  line.reserve(128 + msg.size());
  line += "{\"time\":\"";
  line += NowRfc3339(time, text::Fraction::Trimmed);
  line += "\",\"level\":\"";
  line += level == Level::Info ? "INFO" : "ERROR";
  line += "\",\"msg\":";
  text::AppendJsonString(line, msg, text::JsonFlavor::Log);
  for (const Attr& a : attrs) {
    line += ',';
    text::AppendJsonString(line, a.key, text::JsonFlavor::Log);
    line += ':';
    if (a.isNull) line += "null";
    else text::AppendJsonString(line, a.value, text::JsonFlavor::Log);
  }
  line += "}\n";
  return line;
}

void Log(Level level, std::string_view msg, std::initializer_list<Attr> attrs) {
  if (!Enabled(level)) return;
  // The false that Push returns on a full queue is not needed here, because the queue itself
  // reports the drop later.
  Queue().Push(FormatRecord(TimeStamp::Now(), level, msg, attrs));
}

std::string FormatStartLine(TimeStamp time, std::string_view ip, std::string_view port,
                            std::string_view version) {
  std::string line = "time=";
  line += NowRfc3339(time, text::Fraction::Millis);
  line += " level=INFO msg=";
  AppendTextValue(line, "Starting Application");
  line += " IP=";
  AppendTextValue(line, ip);
  line += " Port=";
  AppendTextValue(line, port);
  line += " Version=";
  AppendTextValue(line, version);
  line += '\n';
  return line;
}

void WriteStartLine(std::string_view ip, std::string_view port, std::string_view version) {
  // PushAlways skips both the byte limit and Enabled. The Flush makes the call return only once
  // this line and all lines logged before it are written.
  Queue().PushAlways(FormatStartLine(TimeStamp::Now(), ip, port, version));
  Flush();
}

std::string FormatStartWarning(TimeStamp time, std::string_view msg) {
  std::string line = "time=";
  line += NowRfc3339(time, text::Fraction::Millis);
  line += " level=WARN msg=";
  AppendTextValue(line, msg);
  line += '\n';
  return line;
}

void WriteStartWarning(std::string_view msg) {
  Queue().PushAlways(FormatStartWarning(TimeStamp::Now(), msg));
  Flush();
}

void Flush() {
  LineQueue* queue = madeQueue.load(std::memory_order_acquire);
  if (queue == nullptr) return;  // nothing was ever logged
  platform::AssertMayBlock("flush the log");
  queue->Flush();
}

void GeneralLog(std::string_view message) {
  if (state().built.load(std::memory_order_acquire)) {
    // The record adds its own line feed, so a trailing one in message is dropped rather than
    // carried into msg.
    if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
    Info(message);
    return;
  }
  std::string line = text::FormatDateTimePlain(TimeStamp::Now());
  line += ' ';
  line += message;
  // line always holds at least the date and a space here, so back() never reads an empty string.
  if (line.back() != '\n') line += '\n';
  platform::WriteStderr(line);
}

void Fatal(std::string_view message) {
  GeneralLog(message);
  // Ending at once skips the exit's own flush: the queued lines go out first.
  Flush();
  std::_Exit(1);
}

}  // namespace sendarbor::logger
