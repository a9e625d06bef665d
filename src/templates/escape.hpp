#pragma once
// How values reach a rendered page: escaped text for element text and
// attribute values, JSON literals for inline scripts.
#include "templates/templates.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace sendarbor::templates {

// Text and attribute-value escaping, and nothing more: NUL becomes U+FFFD,
// '"' "&#34;", '&' "&amp;", '\'' "&#39;", '+' "&#43;", '<' "&lt;", '>' "&gt;".
std::string EscapeText(std::string_view s);

// A JSON literal made fit to stand in a script: padded with one space on each
// side when it begins or ends with a letter, digit, '_' or '$', so that it
// cannot run into a neighbouring keyword or name.
std::string ScriptValue(std::string_view jsonLiteral);

// What a script slot holds when its value cannot be written as JSON: a script
// comment with the reason, broken up so that it ends neither the comment nor
// the script, followed by null.
std::string FailedScriptValue(std::string_view reason);

// The listing rows as the script slot text: a JSON array of objects with the
// keys Name, OriginalName, Size, Date, Directory in that order; "[]" when
// empty. When a Date cannot be written, a script comment with the reason
// followed by null.
std::string EncodeEntries(const std::vector<EntryRecord>& entries);
// The same, appended to out.
void AppendEntries(std::string& out, const std::vector<EntryRecord>& entries);

// The file record as the script slot text: an object with the keys Name,
// OriginalName, Size, Date; a comment and null when the Date cannot be written.
std::string EncodeFile(const FileRecord& file);

// The folder levels as the script slot text: a JSON array of objects with the
// keys Name and OriginalName in that order; "[]" for the top.
std::string EncodeTrail(const std::vector<FolderLevel>& trail);

}  // namespace sendarbor::templates
