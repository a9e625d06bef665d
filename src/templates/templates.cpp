#include "templates/templates.hpp"

#include "common/embedded.hpp"
#include "templates/escape.hpp"
#include "text/ascii.hpp"

#include <kainjow/mustache.hpp>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace sendarbor::templates {
namespace {

namespace mustache = kainjow::mustache;

constexpr std::string_view kLayout = "layouts/default.html";
constexpr std::string_view kPartialFolder = "partials/";
constexpr std::string_view kTemplateSuffix = ".html";
// Partials inside partials inside the body is as deep as the pages go; more
// than this means a partial calls itself.
constexpr int kMaxPartialDepth = 8;

struct SetDefinition {
  TemplateSet set;
  std::string_view name;  // for messages
  std::string_view body;  // the file whose text is the partial "body"
  bool withPartials;      // whether partials/*.html belong to the set
};

// In the order of TemplateSet.
constexpr std::array<SetDefinition, 5> kSets = {{
    {TemplateSet::Index, "IndexTemplate", "index.html", true},
    {TemplateSet::Files, "FilesTemplate", "files.html", true},
    {TemplateSet::File, "FileTemplate", "file.html", true},
    {TemplateSet::NotFound, "NotFoundTemplate", "404.html", false},
    {TemplateSet::ServerError, "ServerErrorTemplate", "500.html", false},
}};

// One set: its text with the partials expanded, checked by LoadTemplates, and
// the engine's tree of it, built on the set's first render. The tree takes
// about fifty times the text (the engine keeps every blank as a node of its
// own: over a megabyte for a page), so a set no request asks for costs only its
// text. Rendering only reads a tree: the engine writes to a template object
// only when a partial or a lambda fails, and the sets hold no partial tags
// (they are expanded at load) while the page data holds no lambdas.
struct LoadedSet {
  std::string text;
  std::once_flag built;
  std::unique_ptr<mustache::mustache> tree;
};

// Replaced as a whole by LoadTemplates.
std::array<std::unique_ptr<LoadedSet>, kSets.size()> loadedSets;

// The set's tree, built by the first caller; the text was checked at load.
mustache::mustache& TreeOf(LoadedSet& set) {
  std::call_once(set.built, [&set] {
    set.tree = std::make_unique<mustache::mustache>(set.text);
    set.tree->set_custom_escape([](const std::string& s) { return EscapeText(s); });
  });
  return *set.tree;
}

// The listing page without its folder levels and rows: the text before the
// levels' script slot, between it and the rows' slot, and after that. Only
// those two change from folder to folder, so the rest is rendered once for
// each combination of the other values. The listing takes those from the
// configuration store, which never changes once serving begins: the list
// holds one frame, and the sets' next load empties it.
struct ListingFrame {
  std::string title;
  bool downloadOnlyMode = false;
  std::string version;
  std::string before;
  std::string between;
  std::string after;
};

std::mutex framesMutex;
std::vector<std::shared_ptr<const ListingFrame>> frames;

// Partial name to the file that holds it.
using PartialMap = std::map<std::string, const EmbeddedFile*, std::less<>>;

using text::Trim;

// The white space allowed around a tag's name.
constexpr std::string_view kTagSpace = " \t\r\n";

const EmbeddedFile* FindFile(std::span<const EmbeddedFile> files, std::string_view name) {
  for (const EmbeddedFile& file : files) {
    if (file.name == name) return &file;
  }
  return nullptr;
}

bool IsPartialFile(std::string_view name) {
  if (!name.starts_with(kPartialFolder) || !name.ends_with(kTemplateSuffix)) return false;
  std::string_view rest = name.substr(kPartialFolder.size());
  return rest.size() > kTemplateSuffix.size() && rest.find('/') == std::string_view::npos;
}

// "partials/header.html" is the partial "header".
std::string PartialName(std::string_view fileName) {
  std::string_view rest = fileName.substr(kPartialFolder.size());
  return std::string(rest.substr(0, rest.size() - kTemplateSuffix.size()));
}

// The engine's message when text does not parse; empty when it does. The tree
// is dropped here.
std::string ParseFault(std::string_view text) { return mustache::mustache{std::string(text)}.error_message(); }

Result<void> CheckParses(std::string_view name, std::string_view text) {
  if (std::string fault = ParseFault(text); !fault.empty()) return Error::Plain("template " + std::string(name) + ": " + fault);
  return {};
}

// Replaces every partial tag ({{> name}}) in text with the partial's own text,
// expanded the same way, so that a set is parsed once as a whole and a call of
// a partial that the set lacks is found here rather than rendered as nothing.
Result<void> ExpandPartials(std::string_view text, std::string_view fileName, const PartialMap& partials, int depth,
                            std::string& out) {
  if (depth > kMaxPartialDepth) return Error::Plain("template " + std::string(fileName) + ": partials nest too deep");
  std::size_t pos = 0;
  while (true) {
    std::size_t open = text.find("{{", pos);
    if (open == std::string_view::npos) break;
    const bool triple = open + 2 < text.size() && text[open + 2] == '{';
    const std::string_view closer = triple ? "}}}" : "}}";
    const std::size_t contentStart = open + (triple ? 3 : 2);
    const std::size_t close = text.find(closer, contentStart);
    if (close == std::string_view::npos) break;  // the parser reports it
    const std::size_t next = close + closer.size();
    std::string_view contents = Trim(text.substr(contentStart, close - contentStart), kTagSpace);
    if (!triple && contents.starts_with('=')) {
      return Error::Plain("template " + std::string(fileName) + ": delimiter changes are not supported");
    }
    if (triple || !contents.starts_with('>')) {
      out.append(text.substr(pos, next - pos));
      pos = next;
      continue;
    }
    std::string_view name = Trim(contents.substr(1), kTagSpace);
    auto found = partials.find(name);
    if (found == partials.end()) {
      return Error::Plain("template " + std::string(fileName) + ": calls the partial \"" + std::string(name) +
                          "\", which its set does not hold");
    }
    out.append(text.substr(pos, open - pos));
    const EmbeddedFile* partial = found->second;
    if (Result<void> result = ExpandPartials(partial->data, partial->name, partials, depth + 1, out); !result) {
      return result.error();
    }
    pos = next;
  }
  out.append(text.substr(pos));
  return {};
}

Result<std::unique_ptr<LoadedSet>> BuildSet(std::span<const EmbeddedFile> files,
                                                      const SetDefinition& definition,
                                                      const std::vector<const EmbeddedFile*>& partialFiles) {
  const EmbeddedFile* layout = FindFile(files, kLayout);
  const EmbeddedFile* body = FindFile(files, definition.body);
  if (layout == nullptr) return Error::Plain("template " + std::string(kLayout) + " is missing");
  if (body == nullptr) return Error::Plain("template " + std::string(definition.body) + " is missing");

  PartialMap partials;
  partials.emplace("body", body);
  if (definition.withPartials) {
    for (const EmbeddedFile* file : partialFiles) partials.emplace(PartialName(file->name), file);
  }

  std::string text;
  if (Result<void> result = ExpandPartials(layout->data, kLayout, partials, 0, text); !result) return result.error();
  if (std::string fault = ParseFault(text); !fault.empty()) {
    return Error::Plain("template set " + std::string(definition.name) + ": " + fault);
  }
  auto built = std::make_unique<LoadedSet>();
  built->text = std::move(text);
  return built;
}

Result<std::string> RenderSet(TemplateSet set, const mustache::data& data) {
  const auto index = static_cast<std::size_t>(set);
  LoadedSet* loaded = index < loadedSets.size() ? loadedSets[index].get() : nullptr;
  if (loaded == nullptr) return Error::Plain("templates are not loaded");
  mustache::mustache* tmpl = &TreeOf(*loaded);
  std::string out;
  out.reserve(64 * 1024);
  tmpl->render(data, [&out](const std::string& piece) { out += piece; });
  if (!tmpl->is_valid()) {
    return Error::Plain("rendering " + std::string(kSets[index].name) + ": " + tmpl->error_message());
  }
  return out;
}

mustache::data IntegerText(std::int64_t value) { return mustache::data(std::to_string(value)); }

}  // namespace

Result<void> LoadTemplates() { return LoadTemplates(embedded::TemplateFiles()); }

Result<void> LoadTemplates(std::span<const EmbeddedFile> files) {
  std::vector<const EmbeddedFile*> partialFiles;
  for (const EmbeddedFile& file : files) {
    if (!file.name.ends_with(kTemplateSuffix)) continue;
    // Each file on its own first, so that a parse error names its file.
    if (Result<void> result = CheckParses(file.name, file.data); !result) return result.error();
    if (IsPartialFile(file.name)) partialFiles.push_back(&file);
  }
  if (partialFiles.empty()) return Error::Plain("no template matches " + std::string(kPartialFolder) + "*.html");
  std::sort(partialFiles.begin(), partialFiles.end(),
            [](const EmbeddedFile* a, const EmbeddedFile* b) { return a->name < b->name; });

  std::array<std::unique_ptr<LoadedSet>, kSets.size()> built;
  for (const SetDefinition& definition : kSets) {
    auto set = BuildSet(files, definition, partialFiles);
    if (set.has_error()) return set.error();
    built[static_cast<std::size_t>(definition.set)] = std::move(*set);
  }
  loadedSets = std::move(built);
  std::lock_guard lock(framesMutex);
  frames.clear();
  return {};
}

Result<std::string> Render(const IndexSiteData& page) {
  mustache::data data;
  data.set("Title", page.Title);
  data.set("MaxFiles", IntegerText(page.MaxFiles));
  data.set("MaxFileSize", IntegerText(page.MaxFileSize));
  data.set("MaxFilesScript", ScriptValue(std::to_string(page.MaxFiles)));
  data.set("MaxFileSizeScript", ScriptValue(std::to_string(page.MaxFileSize)));
  data.set("TrailScript", EncodeTrail(page.Trail));
  data.set("Version", page.Version);
  return RenderSet(TemplateSet::Index, data);
}

namespace {

mustache::data FilesData(const FilesSiteData& page, std::string trailScript, std::string entriesScript) {
  mustache::data data;
  data.set("Title", page.Title);
  data.set("DownloadOnlyMode", mustache::data(page.DownloadOnlyMode));
  data.set("TrailScript", std::move(trailScript));
  data.set("EntriesScript", std::move(entriesScript));
  data.set("Version", page.Version);
  return data;
}

// Stand in for the levels and the rows while the frame is rendered; no page can hold them.
constexpr std::string_view kTrailMark = "\x01\x02sendarbor-trail\x02\x01";
constexpr std::string_view kRowsMark = "\x01\x02sendarbor-rows\x02\x01";

// Where mark stands in text, when it stands there exactly once.
std::optional<std::size_t> FindOnce(std::string_view text, std::string_view mark) {
  const std::size_t at = text.find(mark);
  if (at == std::string_view::npos || text.find(mark, at + 1) != std::string_view::npos) return std::nullopt;
  return at;
}

// The frame for the page's values, rendered on first use; nullptr when the
// template does not place the levels once and then the rows once, so that it
// can be split.
Result<std::shared_ptr<const ListingFrame>> FrameFor(const FilesSiteData& page) {
  {
    std::lock_guard lock(framesMutex);
    for (const auto& f : frames) {
      if (f->title == page.Title && f->downloadOnlyMode == page.DownloadOnlyMode && f->version == page.Version) {
        return f;
      }
    }
  }
  auto whole = RenderSet(TemplateSet::Files, FilesData(page, std::string(kTrailMark), std::string(kRowsMark)));
  if (!whole) return whole.error();
  const std::optional<std::size_t> trailAt = FindOnce(*whole, kTrailMark);
  const std::optional<std::size_t> rowsAt = FindOnce(*whole, kRowsMark);
  if (!trailAt || !rowsAt || *rowsAt < *trailAt) return std::shared_ptr<const ListingFrame>();
  const std::size_t betweenAt = *trailAt + kTrailMark.size();
  auto frame = std::make_shared<ListingFrame>();
  frame->title = page.Title;
  frame->downloadOnlyMode = page.DownloadOnlyMode;
  frame->version = page.Version;
  frame->before = whole->substr(0, *trailAt);
  frame->between = whole->substr(betweenAt, *rowsAt - betweenAt);
  frame->after = whole->substr(*rowsAt + kRowsMark.size());
  std::lock_guard lock(framesMutex);
  frames.push_back(frame);
  return std::shared_ptr<const ListingFrame>(std::move(frame));
}

}  // namespace

Result<std::string> Render(const FilesSiteData& page) {
  auto frame = FrameFor(page);
  if (!frame) return frame.error();
  std::string trail = EncodeTrail(page.Trail);
  if (!*frame) return RenderSet(TemplateSet::Files, FilesData(page, std::move(trail), EncodeEntries(page.Entries)));
  const ListingFrame& f = **frame;
  std::string out;
  // About 200 bytes a row; one allocation for most pages.
  out.reserve(f.before.size() + trail.size() + f.between.size() + f.after.size() + 2 + page.Entries.size() * 224);
  out += f.before;
  out += trail;
  out += f.between;
  AppendEntries(out, page.Entries);
  out += f.after;
  return out;
}

Result<std::string> Render(const FileSiteData& page) {
  mustache::data data;
  data.set("Title", page.Title);
  data.set("DownloadOnlyMode", mustache::data(page.DownloadOnlyMode));
  data.set("FileScript", EncodeFile(page.File));
  data.set("TrailScript", EncodeTrail(page.Trail));
  data.set("Version", page.Version);
  return RenderSet(TemplateSet::File, data);
}

Result<std::string> Render(TemplateSet set, const SiteData& page) {
  if (set != TemplateSet::NotFound && set != TemplateSet::ServerError) {
    return Error::Plain("template set " + std::string(kSets[static_cast<std::size_t>(set)].name) +
                        " does not render an error page");
  }
  mustache::data data;
  data.set("Title", page.Title);
  data.set("Message", page.Message);
  return RenderSet(set, data);
}

}  // namespace sendarbor::templates
