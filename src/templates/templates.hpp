#pragma once
// The server's HTML pages: five template sets compiled into the program,
// checked at start and each parsed for good on its first render, and the page
// records that fill them.
#include "common/embedded.hpp"
#include "common/error.hpp"
#include "common/time_stamp.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace sendarbor::templates {

// One row of a folder listing.
struct EntryRecord {
  std::string Name;          // the name on disk: a stored name or a folder name
  std::string OriginalName;  // the name to show
  std::int64_t Size = 0;
  TimeStamp Date;  // modification time
  bool Directory = false;
};

// The file shown on a file details page.
struct FileRecord {
  std::string Name;
  std::string OriginalName;
  std::int64_t Size = 0;
  TimeStamp Date;
};

// One level of the folder a page is about, counted from the top.
struct FolderLevel {
  std::string Name;          // the folder's name on disk
  std::string OriginalName;  // the name to show
};

// The upload page; MaxFileSize is in bytes, 0 meaning no limit. Trail: the
// folder the files go to, empty for the top.
struct IndexSiteData {
  std::string Title;
  std::int64_t MaxFiles = 0;
  std::int64_t MaxFileSize = 0;
  std::string Version;
  std::vector<FolderLevel> Trail;
};

// The folder listing; Trail: the folder shown, empty for the top.
struct FilesSiteData {
  std::string Title;
  bool DownloadOnlyMode = false;
  std::vector<EntryRecord> Entries;
  std::string Version;
  std::vector<FolderLevel> Trail;
};

// The file details page; Trail: the folder that holds the file.
struct FileSiteData {
  std::string Title;
  bool DownloadOnlyMode = false;
  FileRecord File;
  std::string Version;
  std::vector<FolderLevel> Trail;
};

// The not-found and server-error pages.
struct SiteData {
  std::string Title;
  std::string Message;
};

enum class TemplateSet { Index, Files, File, NotFound, ServerError };

// Parses every template file compiled into the program on its own, then builds
// the five sets (the layout with the page body as the partial "body" and, for
// the three working pages, every partials/*.html as the partial named by its
// base name) and keeps them for Render. Fails, naming the file and carrying the
// parser's message, when a file does not parse, a file a set needs is missing
// or a template calls a partial its set does not hold; the sets loaded before
// then stay. Call once at start, before any Render.
Result<void> LoadTemplates();
// The same over the given files ("/"-separated names relative to the template
// folder), which must outlive the call only.
Result<void> LoadTemplates(std::span<const EmbeddedFile> files);

// Render the upload page (IndexTemplate), the listing (FilesTemplate) and the
// file page (FileTemplate). Safe to call from several threads at once once
// LoadTemplates has succeeded; fails when the sets are not loaded. The
// listing keeps its page, rendered without levels and rows, for every
// combination of Title, DownloadOnlyMode and Version it meets until the next
// load: those must come from a fixed few (the program's settings).
Result<std::string> Render(const IndexSiteData& data);
Result<std::string> Render(const FilesSiteData& data);
Result<std::string> Render(const FileSiteData& data);
// Renders TemplateSet::NotFound or TemplateSet::ServerError; any other set fails.
Result<std::string> Render(TemplateSet set, const SiteData& data);

}  // namespace sendarbor::templates
