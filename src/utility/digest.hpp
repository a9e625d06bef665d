#pragma once
// Checksums of uploaded bytes, computed as the bytes stream in (OpenSSL's
// libcrypto): the algorithms a resumable upload may name in Upload-Checksum.
#include "common/error.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace sendarbor::utility {

// The algorithms Digest knows, comma-separated, as Tus-Checksum-Algorithm
// announces them: "sha1,sha256,sha512,md5".
std::string_view DigestAlgorithms();

class Digest {
 public:
  // A digest of algorithm (one of DigestAlgorithms, lower case); fails for
  // any other name.
  static Result<Digest> Start(std::string_view algorithm);
  Digest(Digest&&) noexcept;
  Digest& operator=(Digest&&) noexcept;
  ~Digest();

  // Adds bytes to what the digest covers.
  void Update(std::string_view bytes);
  // The digest of every byte added, as raw bytes; the digest is used up.
  std::string Finish();
  // How many bytes Finish gives.
  std::size_t Size() const;

 private:
  struct State;
  explicit Digest(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace sendarbor::utility
