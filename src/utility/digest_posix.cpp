// Digests through OpenSSL's libcrypto.
#include "utility/digest.hpp"

#include <openssl/evp.h>

#include <array>

namespace sendarbor::utility {
namespace {

// Maps an algorithm name to the libcrypto function that yields its message digest.
struct Algorithm {
  std::string_view name;
  const EVP_MD* (*md)();
};

// Names are matched exactly, so "SHA256" is unknown.
const std::array<Algorithm, 4> kAlgorithms{{
    {"sha1", EVP_sha1},
    {"sha256", EVP_sha256},
    {"sha512", EVP_sha512},
    {"md5", EVP_md5},
}};

}  // namespace

struct Digest::State {
  EVP_MD_CTX* context = nullptr;
  // Runs also when Start fails after making State, freeing any context it made.
  ~State() { EVP_MD_CTX_free(context); }
};

std::string_view DigestAlgorithms() { return "sha1,sha256,sha512,md5"; }

Result<Digest> Digest::Start(std::string_view algorithm) {
  for (const Algorithm& a : kAlgorithms) {
    if (a.name != algorithm) continue;
    auto state = std::make_unique<State>();
    state->context = EVP_MD_CTX_new();
    // A failed allocation or initialisation returns here; State's destructor releases the context.
    if (state->context == nullptr || EVP_DigestInit_ex(state->context, a.md(), nullptr) != 1) {
      return Error::Plain("cannot start a " + std::string(algorithm) + " digest");
    }
    return Digest(std::move(state));
  }
  return Error::Plain("unknown checksum algorithm " + std::string(algorithm));
}

Digest::Digest(std::unique_ptr<State> state) : state_(std::move(state)) {}
Digest::Digest(Digest&&) noexcept = default;
Digest& Digest::operator=(Digest&&) noexcept = default;
Digest::~Digest() = default;

void Digest::Update(std::string_view bytes) { EVP_DigestUpdate(state_->context, bytes.data(), bytes.size()); }

std::string Digest::Finish() {
  // EVP_MAX_MD_SIZE fits the largest digest here (sha512, 64 bytes); size is set to the real
  // length.
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(state_->context, out, &size);
  return std::string(reinterpret_cast<const char*>(out), size);
}

// The length comes from the algorithm bound to the context, 20 bytes for sha1.
std::size_t Digest::Size() const { return static_cast<std::size_t>(EVP_MD_CTX_get_size(state_->context)); }

}  // namespace sendarbor::utility
