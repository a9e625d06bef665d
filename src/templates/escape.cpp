/*
 * Writes the values that fill page slots: EscapeText for text and attributes, and JSON literals
 * for inline scripts. The literals are built by appending keys and values straight into one string
 * in a fixed order, with names passed through the JSON string writer. The date is the one field
 * that can fail. When it does, the encoders drop what they wrote and return FailedScriptValue's
 * comment followed by null instead.
 */
#include "templates/escape.hpp"

#include "text/html.hpp"
#include "text/json.hpp"
#include "text/time_format.hpp"

#include <charconv>

namespace sendarbor::templates {
namespace {

// These are the characters that can continue a script name or number; ScriptValue pads a literal
// that starts or ends with one.
bool IsIdentifierPart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

// Keys are fixed field names that need no escape.
void AppendKey(std::string& out, std::string_view key) {
  out.push_back('"');
  out.append(key);
  out.append("\":");
}

// The Date key and value; fails when the time stamp has no RFC 3339 form.
// The form holds nothing that JSON or a page script would escape.
Result<void> AppendDate(std::string& out, TimeStamp date) {
  AppendKey(out, "Date");
  out.push_back('"');
  // On failure out keeps a partial record, which AppendEntries and EncodeFile discard.
  if (Result<void> result = text::AppendRfc3339(out, date, text::Fraction::Trimmed); !result) return result.error();
  out.push_back('"');
  return {};
}

// The Name and OriginalName keys and values, the fields every record begins with.
void AppendNames(std::string& out, const std::string& name, const std::string& originalName) {
  AppendKey(out, "Name");
  text::AppendJsonString(out, name, text::JsonFlavor::Html);
  out.push_back(',');
  AppendKey(out, "OriginalName");
  text::AppendJsonString(out, originalName, text::JsonFlavor::Html);
}

// Name, OriginalName, Size and Date, the fields both file and row records begin with.
Result<void> AppendCommonFields(std::string& out, const std::string& name, const std::string& originalName,
                                std::int64_t size, TimeStamp date) {
  AppendNames(out, name, originalName);
  out.push_back(',');
  AppendKey(out, "Size");
  // The longest int64 text, "-9223372036854775808", is 20 characters, so the conversion always
  // fits.
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, size).ptr;
  out.append(digits, end);
  out.push_back(',');
  return AppendDate(out, date);
}

}  // namespace

std::string EscapeText(std::string_view s) { return text::EscapeHtml(s, text::HtmlEscape::TemplateSlot); }

std::string FailedScriptValue(std::string_view reason) {
  std::string text;
  for (std::size_t i = 0; i < reason.size(); ++i) {
    if (reason[i] == '*' && i + 1 < reason.size() && reason[i + 1] == '/') {
      text += "* ";  // "*/" becomes "* /"
    } else if (reason[i] == '<') {
      text += "\\u003c";  // no "</script" and no "<!--"
    } else {
      text.push_back(reason[i]);
    }
  }
  return " /* " + text + " */" + ScriptValue("null");
}

std::string ScriptValue(std::string_view jsonLiteral) {
  // For example "42" becomes " 42 " and "true" becomes " true ", while "[1]", a quoted string and
  // an empty literal stay as they are.
  if (jsonLiteral.empty() || !(IsIdentifierPart(jsonLiteral.front()) || IsIdentifierPart(jsonLiteral.back()))) {
    return std::string(jsonLiteral);
  }
  std::string out;
  out.reserve(jsonLiteral.size() + 2);
  out.push_back(' ');
  out.append(jsonLiteral);
  out.push_back(' ');
  return out;
}

void AppendEntries(std::string& out, const std::vector<EntryRecord>& entries) {
  // A failing row cuts out back to here. That drops every row already written but keeps what out
  // held before, such as a frame's leading text.
  const std::size_t start = out.size();
  out.push_back('[');
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const EntryRecord& entry = entries[i];
    if (i > 0) out.push_back(',');
    out.push_back('{');
    Result<void> written = AppendCommonFields(out, entry.Name, entry.OriginalName, entry.Size, entry.Date);
    if (!written) {
      out.resize(start);
      out += FailedScriptValue(written.error().Text());
      return;
    }
    out.push_back(',');
    AppendKey(out, "Directory");
    out += entry.Directory ? "true" : "false";
    out.push_back('}');
  }
  out.push_back(']');
}

std::string EncodeEntries(const std::vector<EntryRecord>& entries) {
  std::string out;
  out.reserve(2 + entries.size() * 200);
  AppendEntries(out, entries);
  return out;
}

std::string EncodeTrail(const std::vector<FolderLevel>& trail) {
  std::string out = "[";
  for (std::size_t i = 0; i < trail.size(); ++i) {
    if (i > 0) out.push_back(',');
    out.push_back('{');
    AppendNames(out, trail[i].Name, trail[i].OriginalName);
    out.push_back('}');
  }
  out.push_back(']');
  return out;
}

std::string EncodeFile(const FileRecord& file) {
  std::string out = "{";
  // On failure the opening brace and any fields already written are dropped along with out.
  if (Result<void> result = AppendCommonFields(out, file.Name, file.OriginalName, file.Size, file.Date); !result) {
    return FailedScriptValue(result.error().Text());
  }
  out.push_back('}');
  return out;
}

}  // namespace sendarbor::templates
