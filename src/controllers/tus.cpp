// The resumable-upload route /tus/ (tus 1.0 with the creation,
// creation-with-upload, termination, expiration and checksum extensions):
// OPTIONS tells what the server supports, POST /tus/ makes an upload
// (possibly with its first bytes), HEAD /tus/<id> tells its offset, PATCH
// /tus/<id> appends bytes at that offset, DELETE /tus/<id> ends it. The
// uploads live in the state area (utility::ResumableStore) and land in the
// user folder as a multipart upload's files do.
#include "common/time_stamp.hpp"
#include "common/units.hpp"
#include "config/config.hpp"
#include "controllers/controllers.hpp"
#include "controllers/tus_protocol.hpp"
#include "controllers/tus_receiver.hpp"
#include "controllers/user_folder.hpp"
#include "logger/logger.hpp"
#include "text/base64.hpp"
#include "text/client_names.hpp"
#include "text/time_format.hpp"
#include "text/upload_metadata.hpp"
#include "utility/digest.hpp"
#include "utility/names.hpp"
#include "utility/paths.hpp"
#include "utility/resumable_finish.hpp"
#include "utility/resumable_store.hpp"
#include "utility/sanitize.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace sendarbor::controllers {
namespace {

using utility::ResumableState;
using utility::ResumableStore;

constexpr std::string_view kServerFailure = "Server failure, please try again later";

http::Response ConfigFailure(std::string_view message, const Error& e) {
  logger::Error(message, {{"error", e}});
  return TusError(503, "Server failure");
}

http::Response ServerFailure(std::string_view message, const Error& e) {
  logger::Error(message, {{"error", e}});
  return TusError(500, kServerFailure);
}

http::Response NotAllowed(std::string_view allow) {
  http::Reply reply = TusError(405, "Method Not Allowed");
  reply.SetHeader("Allow", allow);
  return reply;
}

bool WouldBlock(const Error& e) { return e.Code() == std::errc::operation_would_block; }

// The upload root, where the state area lies beside the user folder.
std::string UploadRoot() { return config::GetValue("UPLOAD_FOLDER"); }

// The size limit in bytes, 0 for none: a length over it is refused (an empty
// upload passes even a negative limit, as an empty part does).
bool OverLimit(std::uint64_t length, std::int64_t maxFileSize) {
  return maxFileSize != 0 && length > 0 && static_cast<std::int64_t>(length) > MegabytesToBytes(maxFileSize);
}

// The checksum a request's body must match (Upload-Checksum: "<algorithm>
// <base64 digest>"), none when it names none, or the reply refusing it.
struct ChecksumOrReply {
  std::optional<TusReceiver::Checksum> checksum;
  std::optional<http::Reply> refusal;
};

ChecksumOrReply ReadChecksum(const http::Request& r) {
  ChecksumOrReply out;
  const std::string_view header = r.HeaderValue("Upload-Checksum");
  if (header.empty()) return out;
  const std::size_t space = header.find(' ');
  auto digest = utility::Digest::Start(header.substr(0, space));
  if (!digest) {
    out.refusal = TusError(400, "Unsupported checksum algorithm");
    return out;
  }
  std::optional<std::string> expected =
      space == std::string_view::npos ? std::nullopt : text::Base64Decode(header.substr(space + 1));
  if (!expected || expected->size() != digest->Size()) {
    out.refusal = TusError(400, "Malformed Upload-Checksum");
    return out;
  }
  out.checksum.emplace(TusReceiver::Checksum{std::move(*digest), std::move(*expected)});
  return out;
}

// The length a request declares for its body; nothing when it is chunked.
std::optional<std::uint64_t> DeclaredLength(const http::Request& r) {
  if (r.HasHeader("Transfer-Encoding")) return std::nullopt;
  return ParseByteCount(r.HeaderValue("Content-Length")).value_or(0);
}

http::Response Options() {
  auto maxFileSize = config::GetValueAsInt("MAX_FILE_SIZE");
  if (!maxFileSize) return ConfigFailure("Cant get MAX_FILE_SIZE as int", maxFileSize.error());
  http::Reply reply = TusReply(204);
  reply.SetHeader("Tus-Version", kTusVersion);
  reply.SetHeader("Tus-Extension", kTusExtensions);
  reply.SetHeader("Tus-Checksum-Algorithm", utility::DigestAlgorithms());
  if (*maxFileSize != 0) reply.SetHeader("Tus-Max-Size", std::to_string(std::max<std::int64_t>(0, MegabytesToBytes(*maxFileSize))));
  return reply;
}

// Where a new upload lands and under which name, from its metadata:
// "filename" (a relative path, "/" between folders) below the optional
// "folder", both sanitized as a multipart part's name is.
struct Destination {
  std::string folder;
  std::string storedName;
};

http::Response Complete(const ResumableStore& store, const http::Request& r, std::string_view id,
                        const ResumableState& state, http::Reply reply);

http::Response Create(http::Request& r) {
  auto downloadOnly = config::GetValueAsBool("DOWNLOAD_ONLY_MODE");
  if (!downloadOnly) return ConfigFailure("Cant get DOWNLOAD_ONLY_MODE as bool", downloadOnly.error());
  auto maxFiles = config::GetValueAsInt("MAX_FILES");
  if (!maxFiles) return ConfigFailure("Cant get MAX_FILES as int", maxFiles.error());
  auto maxFileSize = config::GetValueAsInt("MAX_FILE_SIZE");
  if (!maxFileSize) return ConfigFailure("Cant get MAX_FILE_SIZE as int", maxFileSize.error());
  if (*downloadOnly) return TusError(503, "Downloads only at the moment");

  std::optional<std::uint64_t> length = ParseByteCount(r.HeaderValue("Upload-Length"));
  if (!length) return TusError(400, "Upload-Length is missing or malformed");
  if (OverLimit(*length, *maxFileSize)) return TusError(413, "Uploaded file to large");
  auto metadata = text::ParseUploadMetadata(r.HeaderValue("Upload-Metadata"));
  if (!metadata) return TusError(400, "Upload-Metadata is malformed");
  const std::string clientPath = text::MetadataValue(*metadata, "filename");
  const std::string clientName = text::ClientBaseName(clientPath);
  if (clientName.empty()) return TusError(400, "Upload-Metadata has no filename");

  // A drop counts as many files as it says it has.
  const std::string batch = text::MetadataValue(*metadata, "batch");
  std::int64_t batchSize = 1;
  if (!batch.empty()) {
    std::optional<std::uint64_t> size = ParseByteCount(text::MetadataValue(*metadata, "batch-size"));
    if (!utility::IsBatchId(batch) || !size || *size == 0) return TusError(400, "Upload-Metadata has a malformed batch");
    batchSize = static_cast<std::int64_t>(*size);
  }
  if (batchSize > *maxFiles) return TusError(400, "Uploaded to many files");

  // The first bytes may come with the creation.
  const bool withData = IsTusBodyType(r.HeaderValue("Content-Type"));
  std::optional<std::uint64_t> declared = DeclaredLength(r);
  if (!withData && declared != std::optional<std::uint64_t>(0)) return TusError(415, "Wrong content type");
  if (declared && *declared > *length) return TusError(413, "Uploaded file to large");
  ChecksumOrReply checksum = ReadChecksum(r);
  if (checksum.refusal) return std::move(*checksum.refusal);

  auto maxLength = config::GetValueAsInt("MAX_FILE_NAME_LENGTH");
  if (!maxLength) return ServerFailure("Cant generate unique file name", maxLength.error());
  ResumableState state;
  state.length = *length;
  state.expires = utility::ExpiryFrom(TimeStamp::Now().seconds);
  state.storedName = utility::GenerateSaveFileName(clientName, *maxLength);
  state.folder = utility::JoinRelative({utility::SanitizeDirectoryName(text::MetadataValue(*metadata, "folder")),
                                        utility::SanitizeDirectoryName(text::ClientFolderPart(clientPath))});
  if (state.folder == ".") state.folder.clear();
  state.batch = batch;
  state.batchSize = batch.empty() ? 0 : batchSize;
  state.metadata = r.HeaderValue("Upload-Metadata");
  // A file that no open below the user folder reaches could never be listed
  // nor downloaded: refused as the multipart upload refuses it.
  const std::string below = platform::JoinName(state.folder, state.storedName + std::string(utility::kTempSuffix));
  if (below.size() > platform::kMaxBelowRoot) {
    return ServerFailure("Cant create uploaded file", Error::FromErrno(ENAMETOOLONG, "open", below));
  }

  auto store = ResumableStore::Open(UploadRoot(), true);
  if (!store) return ServerFailure("Cant create uploaded file", store.error());
  const std::string id = utility::NewUploadId();
  auto data = store->LockData(id, true);
  if (!data) return ServerFailure("Cant create uploaded file", data.error());
  // Made for good before the client hears of it.
  Result<void> saved = store->Save(id, state);
  if (saved) saved = store->Folder().Sync();
  if (!saved) {
    (void)store->Remove(id);
    return ServerFailure("Cant write upload state", saved.error());
  }
  if (withData) {
    std::unique_ptr<http::BodyConsumer> receiver = std::make_unique<TusReceiver>(
        TusReceiver::Upload{std::move(*store), UserFolder(r), id, std::move(state), std::move(*data)},
        std::move(checksum.checksum), true);
    return receiver;
  }
  http::Reply reply = TusReply(201);
  reply.SetHeader("Location", "/tus/" + id);
  reply.SetHeader("Upload-Expires", text::FormatHttpDate(state.expires));
  if (state.Complete()) {
    // An empty upload has all its bytes: it lands now, as no PATCH follows.
    (void)data->Close();
    return Complete(*store, r, id, state, std::move(reply));
  }
  return reply;
}

// The state area, or the reply when there is none (no upload was ever made).
Result<ResumableStore> OpenStore() { return ResumableStore::Open(UploadRoot(), false); }

http::Response Gone(const Error& e, std::string_view logMessage) {
  if (e.IsNotFound()) return TusError(404, "Upload not found");
  return ServerFailure(logMessage, e);
}

bool Expired(const ResumableState& state) { return state.expires < TimeStamp::Now().seconds; }

// The reply to an upload whose bytes are all in: it lands (or, in a drop,
// waits for the others), then the reply says so.
http::Response Complete(const ResumableStore& store, const http::Request& r, std::string_view id,
                        const ResumableState& state, http::Reply reply) {
  if (!utility::LandUpload(store, UserFolder(r), id, state)) return TusError(500, kServerFailure);
  return reply;
}

http::Response Head(const http::Request& r, std::string_view id) {
  auto store = OpenStore();
  if (!store) return Gone(store.error(), "Cant read upload state");
  auto state = store->Load(id);
  if (!state) return Gone(state.error(), "Cant read upload state");
  if (Expired(*state)) return TusError(410, "Upload expired");
  http::Reply reply = TusReply(200);
  reply.SetHeader("Upload-Length", std::to_string(state->length));
  if (!state->metadata.empty()) reply.SetHeader("Upload-Metadata", state->metadata);
  reply.SetHeader("Upload-Expires", text::FormatHttpDate(state->expires));
  reply.SetHeader("Cache-Control", "no-store");
  if (state->Complete()) {
    // A landing that a crash cut short goes on before the client hears "complete".
    reply.SetHeader("Upload-Offset", std::to_string(state->offset));
    return Complete(*store, r, id, *state, std::move(reply));
  }
  // Never more than the data file really holds.
  auto data = store->Folder().Lstat(ResumableStore::DataName(id));
  if (!data) return Gone(data.error(), "Cant read upload state");
  reply.SetHeader("Upload-Offset", std::to_string(std::min<std::uint64_t>(state->offset, static_cast<std::uint64_t>(data->size))));
  return reply;
}

http::Response Patch(http::Request& r, std::string_view id) {
  auto maxFileSize = config::GetValueAsInt("MAX_FILE_SIZE");
  if (!maxFileSize) return ConfigFailure("Cant get MAX_FILE_SIZE as int", maxFileSize.error());
  if (!IsTusBodyType(r.HeaderValue("Content-Type"))) return TusError(415, "Wrong content type");
  std::optional<std::uint64_t> offset = ParseByteCount(r.HeaderValue("Upload-Offset"));
  if (!offset) return TusError(400, "Upload-Offset is missing or malformed");
  ChecksumOrReply checksum = ReadChecksum(r);
  if (checksum.refusal) return std::move(*checksum.refusal);

  auto store = OpenStore();
  if (!store) return Gone(store.error(), "Cant read upload state");
  // One request at a time writes an upload; another meanwhile is refused.
  auto data = store->LockData(id, false);
  if (!data && WouldBlock(data.error())) return TusError(423, "Upload is busy");
  auto state = store->Load(id);
  if (!state) return Gone(state.error(), "Cant read upload state");
  if (Expired(*state)) return TusError(410, "Upload expired");
  if (*offset != state->offset) {
    http::Reply reply = TusError(409, "Upload-Offset does not match");
    reply.SetHeader("Upload-Offset", std::to_string(state->offset));
    return reply;
  }
  std::optional<std::uint64_t> declared = DeclaredLength(r);
  if (OverLimit(state->length, *maxFileSize) || (declared && *declared > state->length - state->offset)) {
    return TusError(413, "Uploaded file to large");
  }
  if (state->Complete() && declared == std::optional<std::uint64_t>(0)) {
    // Nothing to add: a complete upload (an empty one, or one whose landing
    // a crash cut short) lands now.
    data = Error();
    http::Reply reply = TusReply(204);
    SetProgressHeaders(reply, *state);
    return Complete(*store, r, id, *state, std::move(reply));
  }
  if (!data) return Gone(data.error(), "Cant read upload state");
  // Bytes beyond the record (an interrupted request's) are dropped.
  if (Result<void> cut = data->CutTo(state->offset, store->Folder().PathOf(ResumableStore::DataName(id))); !cut) {
    return ServerFailure("Cant write bytes to file", cut.error());
  }
  std::unique_ptr<http::BodyConsumer> receiver = std::make_unique<TusReceiver>(
      TusReceiver::Upload{std::move(*store), UserFolder(r), std::string(id), std::move(*state), std::move(*data)},
      std::move(checksum.checksum), false);
  return receiver;
}

http::Response Delete(std::string_view id) {
  auto store = OpenStore();
  if (!store) return Gone(store.error(), "Cant read upload state");
  auto data = store->LockData(id, false);
  if (!data && WouldBlock(data.error())) return TusError(423, "Upload is busy");
  if (!data && !data.error().IsNotFound()) return ServerFailure("Cant delete files on upload error", data.error());
  auto state = store->Load(id);
  if (!state && state.error().IsNotFound()) {
    if (data) (void)store->Remove(id);  // a data file without its record
    return TusError(404, "Upload not found");
  }
  if (Result<void> removed = store->Remove(id); !removed) {
    return ServerFailure("Cant delete files on upload error", removed.error());
  }
  return TusReply(204);
}

}  // namespace

http::Response Tus(http::Request& r) {
  // A client whose requests cannot carry PATCH or DELETE sends them as POST.
  std::string_view method = r.HeaderValue("X-HTTP-Method-Override");
  if (method.empty()) method = r.method;
  if (method == "OPTIONS") return Options();
  if (r.HeaderValue("Tus-Resumable") != kTusVersion) {
    http::Reply reply = TusError(412, "Unsupported Tus-Resumable version");
    reply.SetHeader("Tus-Version", kTusVersion);
    return reply;
  }
  const std::string_view below = std::string_view(r.path).substr(std::string_view("/tus/").size());
  if (below.empty()) {
    if (method == "POST") return Create(r);
    return NotAllowed("OPTIONS, POST");
  }
  if (!utility::IsUploadId(below)) return TusError(404, "Upload not found");
  if (method == "HEAD") return Head(r, below);
  if (method == "PATCH") return Patch(r, below);
  if (method == "DELETE") return Delete(below);
  return NotAllowed("DELETE, HEAD, OPTIONS, PATCH");
}

}  // namespace sendarbor::controllers
