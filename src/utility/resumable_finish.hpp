#pragma once
// What becomes of a resumable upload at its end: once all its bytes are in,
// it lands in the user folder under its stored name, through the one commit
// path every upload takes (UploadCommit); an upload of a drop lands only
// together with the drop's other uploads. One left idle past its expiry is
// removed by the hourly clean-up.
#include "common/error.hpp"
#include "utility/resumable_state.hpp"
#include "utility/resumable_store.hpp"

#include <string>
#include <string_view>

namespace sendarbor::utility {

enum class Landing {
  Waiting,  // a drop whose other uploads are not all complete yet
  Landed,   // in the user folder (also: found landed already)
};

// Lands the complete upload id, whose record is state: its data file is
// stored under its stored name in its folder below userFolder
// (UploadCommit::AdoptFile, then Finish), and its record removed. An upload
// of a drop (state.batch) lands when the drop has state.batchSize complete
// uploads, all of them at once under the drop's lock; until then it waits.
// Landing again what a crash stopped half-way is safe: an upload whose data
// file has gone was stored already. The caller holds none of the locks.
// A failure is logged here; whatever part of the drop was stored is taken
// back, and the drop's uploads are removed.
Result<Landing> LandUpload(const ResumableStore& store, const std::string& userFolder, std::string_view id,
                           const ResumableState& state);

// One pass over the state area of uploadRoot: lands the complete uploads
// that a crash kept from landing, removes every upload whose expiry has
// passed (INFO "Removed expired upload", with its data file's path as
// "file"), and removes the leftovers of interrupted work (a data file
// without its record, a record being written, a drop's lock) once they are
// older than the lifetime. Uploads locked by a request are left for a later
// pass. Does nothing when the state area does not exist.
void ExpireResumableUploads(const std::string& uploadRoot);

}  // namespace sendarbor::utility
