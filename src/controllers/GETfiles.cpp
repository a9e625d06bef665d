/*
 * Lists a folder of the user's share, either as an HTML page or as JSON set as the reply's source.
 * Files opens the sanitized folder below the user folder and reads it into a FolderListing. The
 * page reads it whole; JSON reads it in groups bounded by kJsonListingBudget. Read failures go
 * through ReadFailure to 404 or 500. The page path copies the single group into template records.
 * The JSON path moves the listing into a ListingJson body, whose Start must succeed before headers
 * and source are set.
 */
#include "config/config.hpp"
#include "controllers/addresses.hpp"
#include "controllers/controllers.hpp"
#include "controllers/folder_listing.hpp"
#include "controllers/folder_trail.hpp"
#include "controllers/listing_json.hpp"
#include "controllers/public_origin.hpp"
#include "controllers/user_folder.hpp"
#include "platform/fs.hpp"
#include "templates/templates.hpp"
#include "utility/names.hpp"
#include "utility/sanitize.hpp"

namespace sendarbor::controllers {
namespace {

// The records a JSON listing keeps at a time: a folder whose entries need
// more is read again per group (FolderListing).
constexpr std::size_t kJsonListingBudget = 1024 * 1024;

// A not-found error becomes 404 "Folder not found"; every other read error becomes 500.
AppError ReadFailure(const Error& e) {
  const bool missing = e.IsNotFound();
  return AppError{e, missing ? "Folder not found" : "Cant read upload folder", missing ? 404 : 500};
}

std::optional<AppError> RenderPage(http::Reply& w, FolderListing& listing, bool downloadOnly,
                                   std::string_view queryFolder) {
  templates::FilesSiteData data;
  data.Title = "Files";
  data.DownloadOnlyMode = downloadOnly;
  // A listing read whole has one group.
  if (Result<bool> group = listing.Next(); !group) return ReadFailure(group.error());
  // Count and At read the group that Next just loaded, so Next must run before them.
  data.Entries.reserve(listing.Count());
  for (std::size_t i = 0; i < listing.Count(); ++i) {
    FolderListing::Entry e = listing.At(i);
    data.Entries.push_back(templates::EntryRecord{std::string(e.name), utility::GetOriginalFileName(e.name), e.size,
                                                  e.modified, e.isDirectory});
  }
  data.Version = config::GetValue("VERSION");
  data.Trail = FolderTrail(queryFolder);
  auto page = templates::Render(data);
  if (!page) return AppError{page.error(), "Cant render files template", 500};
  handlers::SetPage(w, std::move(*page));
  return std::nullopt;
}

}  // namespace

std::optional<AppError> Files(http::Reply& w, const http::Request& r) {
  std::string queryFolder = utility::SanitizeDirectoryName(r.Query("folder"));
  auto downloadOnly = config::GetValueAsBool("DOWNLOAD_ONLY_MODE");
  if (!downloadOnly) return AppError{downloadOnly.error(), "Cant get DOWNLOAD_ONLY_MODE as bool", 500};

  const bool json = handlers::AsksForJson(r);
  auto root = platform::Root::Open(UserFolder(r));
  auto opened = root ? root->OpenFolder(BelowUserFolder(queryFolder)) : Result<platform::Folder>(root.error());
  if (!opened) return ReadFailure(opened.error());
  auto listing = FolderListing::Read(std::move(*root), std::move(*opened),
                                     json ? kJsonListingBudget : FolderListing::kWhole);
  if (!listing) return ReadFailure(listing.error());
  // A listing that was read but could not be sorted is reported here as 500, apart from read
  // failures.
  if (listing->DescribeFailure()) return AppError{*listing->DescribeFailure(), "Cant sort files", 500};

  if (!json) return RenderPage(w, *listing, *downloadOnly, queryFolder);
  // The body takes ownership of the listing; the origin and folder address form the entries'
  // addresses.
  auto body = std::make_unique<ListingJson>(std::move(*listing), PublicOrigin(r), AddressFolder(queryFolder));
  // Start runs before any header is set, so a failure here still returns a plain error reply.
  if (Result<void> started = body->Start(); !started) return ReadFailure(started.error());
  w.SetHeader("Content-Type", "application/json");
  w.SetHeader("X-Content-Type-Options", "nosniff");
  w.source = std::move(body);
  return std::nullopt;
}

}  // namespace sendarbor::controllers
