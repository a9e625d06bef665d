// Digests through the system's cryptography (CNG, bcrypt.dll): the Windows
// program is built without OpenSSL.
#include "utility/digest.hpp"

#include <windows.h>
#include <bcrypt.h>

#include <array>
#include <vector>

namespace sendarbor::utility {
namespace {

// Maps an algorithm name to its CNG algorithm identifier.
struct Algorithm {
  std::string_view name;
  const wchar_t* id;
};

const std::array<Algorithm, 4> kAlgorithms{{
    {"sha1", BCRYPT_SHA1_ALGORITHM},
    {"sha256", BCRYPT_SHA256_ALGORITHM},
    {"sha512", BCRYPT_SHA512_ALGORITHM},
    {"md5", BCRYPT_MD5_ALGORITHM},
}};

}  // namespace

// object is the memory CNG keeps the hash state in; it must outlive hash. The destructor body runs
// before members are freed, so hash is destroyed while object still exists, then the provider is
// closed.
struct Digest::State {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  std::vector<UCHAR> object;
  // Digest length in bytes, read from BCRYPT_HASH_LENGTH.
  DWORD size = 0;
  ~State() {
    if (hash != nullptr) ::BCryptDestroyHash(hash);
    if (algorithm != nullptr) ::BCryptCloseAlgorithmProvider(algorithm, 0);
  }
};

std::string_view DigestAlgorithms() { return "sha1,sha256,sha512,md5"; }

Result<Digest> Digest::Start(std::string_view algorithm) {
  for (const Algorithm& a : kAlgorithms) {
    if (a.name != algorithm) continue;
    auto state = std::make_unique<State>();
    const Error failure = Error::Plain("cannot start a " + std::string(algorithm) + " digest");
    // A negative NTSTATUS marks failure; State's destructor closes whatever was opened.
    if (::BCryptOpenAlgorithmProvider(&state->algorithm, a.id, nullptr, 0) < 0) return failure;
    DWORD objectSize = 0;
    ULONG got = 0;
    // BCRYPT_OBJECT_LENGTH gives the size of the buffer the hash object needs; BCRYPT_HASH_LENGTH
    // gives the digest length that Finish and Size report.
    if (::BCryptGetProperty(state->algorithm, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&objectSize),
                            sizeof objectSize, &got, 0) < 0 ||
        ::BCryptGetProperty(state->algorithm, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&state->size),
                            sizeof state->size, &got, 0) < 0) {
      return failure;
    }
    // The buffer is sized before BCryptCreateHash and never resized, so the object does not move.
    state->object.resize(objectSize);
    if (::BCryptCreateHash(state->algorithm, &state->hash, state->object.data(), objectSize, nullptr, 0, 0) < 0) {
      return failure;
    }
    return Digest(std::move(state));
  }
  return Error::Plain("unknown checksum algorithm " + std::string(algorithm));
}

Digest::Digest(std::unique_ptr<State> state) : state_(std::move(state)) {}
Digest::Digest(Digest&&) noexcept = default;
Digest& Digest::operator=(Digest&&) noexcept = default;
Digest::~Digest() = default;

void Digest::Update(std::string_view bytes) {
  while (!bytes.empty()) {
    // Each call takes a ULONG length, so input is fed in pieces of at most 2^30 bytes: 3 GiB goes
    // in three calls.
    const ULONG piece = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<ULONG>(bytes.size());
    ::BCryptHashData(state_->hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())), piece, 0);
    bytes.remove_prefix(piece);
  }
}

std::string Digest::Finish() {
  // Sized to the digest length so BCryptFinishHash fills it exactly.
  std::string out(state_->size, '\0');
  ::BCryptFinishHash(state_->hash, reinterpret_cast<PUCHAR>(out.data()), state_->size, 0);
  return out;
}

std::size_t Digest::Size() const { return state_->size; }

}  // namespace sendarbor::utility
