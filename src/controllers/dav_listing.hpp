#pragma once
// The reply to a PROPFIND of depth 1 on a folder of the share, made while it
// is sent: the folder and each entry it shows, a batch of entries at a time,
// so that a folder of any size costs about the same memory. Only 16 bytes
// per entry are kept: the hashes that tell which names meet.
#include "controllers/dav_locks.hpp"
#include "controllers/dav_props.hpp"
#include "controllers/dav_view.hpp"
#include "http/message.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace sendarbor::controllers {

class DavFolderListing : public http::BodySource {
 public:
  // Reads the folder at path (self: the folder as an entry of the view) once
  // for the names that meet; the second reading happens while the reply is
  // sent. Entries that arrive in between are left out; those that go are
  // simply missing. Blocking file-system calls.
  static Result<std::unique_ptr<DavFolderListing>> Make(DavView view, platform::Folder folder, ViewPath path,
                                                     ViewEntry self, PropfindRequest request, const LockTable& locks);

  Result<std::string_view> Next() override;
  void Done(std::uint64_t sent, std::error_code failure) override;

 private:
  DavFolderListing(DavView view, platform::Folder folder, ViewPath path, PropfindRequest request)
      : view_(std::move(view)), folder_(std::move(folder)), path_(std::move(path)), request_(std::move(request)) {}

  Result<void> CountNames();
  // The response of an entry of the folder.
  void AppendEntry(std::string_view viewName, const platform::FileInfo& info);
  std::size_t Count(const std::vector<std::uint64_t>& sorted, std::uint64_t hash) const;

  enum class Stage { Head, Entries, Reserved, End };

  DavView view_;
  platform::Folder folder_;
  ViewPath path_;
  PropfindRequest request_;
  std::vector<LockTable::Lock> locks_;     // those around the folder when the listing began
  std::vector<LockTable::Lock> reserved_;  // names reserved in the folder
  std::vector<std::uint64_t> keys_;        // hashes of the entries' keys, sorted
  std::vector<std::uint64_t> marks_;       // hashes of key and short mark, sorted
  std::string self_;                       // the folder's own response
  Stage stage_ = Stage::Head;
  bool fromStart_ = true;
  std::string out_;
};

}  // namespace sendarbor::controllers
