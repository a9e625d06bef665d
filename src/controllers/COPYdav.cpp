// COPY /dav/...: a file of the share copied to a new name, stored as an
// upload of its bytes would be. Nothing shared is written over: a name that
// the view shows answers 403 (412 when the client said "Overwrite: F").
// Folders are not copied on the server.
#include "controllers/controllers.hpp"
#include "controllers/dav_request.hpp"
#include "controllers/user_folder.hpp"
#include "logger/logger.hpp"
#include "utility/disk_reserve.hpp"
#include "utility/upload_commit.hpp"

#include <memory>

namespace sendarbor::controllers {
namespace {

// Bytes read and written per step of the copy.
constexpr std::size_t kCopyBlock = 256 * 1024;

// Copies the open file source into commit's new file storedName in folderRel.
Result<void> CopyInto(utility::UploadCommit& commit, platform::File& source, const std::string& sourcePath,
                      std::string_view folderRel, std::string_view storedName) {
  // The steps run in a fixed order: the folder opens before the file is created, the bytes are
  // written, then StoreFile and Finish complete the commit. Any failure returns at once and leaves
  // the cleanup to DavCopy.
  if (Result<void> opened = commit.OpenFolder(folderRel); !opened) return opened;
  if (Result<void> created = commit.CreateFile(storedName); !created) return created;
  auto block = std::make_unique<char[]>(kCopyBlock);
  for (;;) {
    Result<std::size_t> got = source.Read(block.get(), kCopyBlock, sourcePath);
    if (!got) return got.error();
    // A read of zero bytes marks the end of the source, so an empty source yields an empty stored
    // file.
    if (*got == 0) break;
    if (Result<void> wrote = commit.Write(std::string_view(block.get(), *got)); !wrote) return wrote;
  }
  if (Result<void> stored = commit.StoreFile(); !stored) return stored;
  return commit.Finish();
}

}  // namespace

http::Response DavCopy(http::Request& r) {
  auto settings = ReadWriteSettings();
  // Each helper returns either its value or a ready Reply in a variant; a Reply is passed straight
  // back, so the first failing check decides the answer.
  if (auto* reply = std::get_if<http::Reply>(&settings)) return std::move(*reply);
  const WriteSettings& limits = std::get<WriteSettings>(settings);
  auto target = OpenTarget(r);
  if (auto* reply = std::get_if<http::Reply>(&target)) return std::move(*reply);
  auto& [path, view, folderAddress] = std::get<DavTarget>(target);
  if (!r.HasHeader("Destination")) return http::PlainError(400, "COPY needs a Destination");
  std::optional<ViewPath> destination = ReadViewAddress(r.HeaderValue("Destination"), r.HeaderValue("Host"));
  if (!destination) return http::PlainError(502, "The Destination is not in this share");

  auto source = view.Resolve(path);
  if (!source) return ServerFailure("Cant read upload folder", source.error());
  if (!*source) return http::PlainError(404, "File not found");
  if ((*source)->info.isDirectory) return http::PlainError(403, "Folders are not copied on the server");
  // A copy onto the top folder, or onto the source's own key, is refused before any stored name is
  // derived.
  if (destination->IsTop() || destination->Key() == path.Key()) {
    return http::PlainError(403, "A copy needs a new name");
  }
  auto storedName = StoredNameFor(destination->names.back(), limits);
  if (auto* reply = std::get_if<http::Reply>(&storedName)) return std::move(*reply);
  // A limit of 0 means no limit, and a source of size 0 or less is never refused: with a 100-byte
  // limit, a 101-byte file answers 413.
  if (limits.maxFileBytes != 0 && (*source)->info.size > 0 && (*source)->info.size > limits.maxFileBytes) {
    return http::PlainError(413, "Uploaded file to large");
  }

  auto entry = ClaimNewEntry(r, view, path, *destination);
  if (auto* reply = std::get_if<http::Reply>(&entry)) return std::move(*reply);
  if (std::get<NewEntry>(entry).taken) {
    if (r.HeaderValue("Overwrite") == "F") return http::PlainError(412, "412 Precondition Failed");
    return http::PlainError(403, "Nothing shared is written over: this name is taken");
  }

  // The source is opened by its disk name under the parent folder, not by the view name the
  // request used.
  const std::string sourceRel = path.Parent().EntryRel((*source)->diskName);
  auto file = view.Root().OpenRead(sourceRel);
  if (!file) {
    if (file.error().IsNotFound()) return http::PlainError(404, "File not found");
    return ServerFailure("Cant open file", file.error());
  }
  utility::UploadCommit commit(UserFolder(r));
  Result<void> copied = CopyInto(commit, *file, view.Root().PathOf(sourceRel), destination->Parent().FolderRel(),
                                 std::get<std::string>(storedName));
  // On failure the partial copy is closed, its temporary files are removed and the commit is
  // abandoned; failures of these steps are ignored, so the copy's own error is the one reported.
  if (!copied) {
    (void)commit.CloseFile();
    (void)commit.RemoveTemporaryFiles();
    (void)commit.Abandon();
    // Running out of disk space answers 507 instead of a general server failure.
    if (commit.OutOfSpace()) {
      utility::ReportNoSpace();
      return http::PlainError(507, utility::kNoSpaceMessage);
    }
    return ServerFailure("Cant copy file", copied.error());
  }
  // Lock bookkeeping for the destination key is updated only after the copy has committed.
  LockTable::Shared().Realize(destination->Key());
  http::Reply created;
  created.status = 201;
  return created;
}

}  // namespace sendarbor::controllers
