#include "http/tls_context.hpp"

#include "platform/thread_rule.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>

namespace sendarbor::http {
namespace {

// Mozilla's "intermediate" profile (version 5.7): these TLS 1.2 ciphers, the
// TLS 1.3 defaults, these groups, and the client's cipher order.
constexpr const char* kCiphers12 =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
    "DHE-RSA-AES128-GCM-SHA256:DHE-RSA-AES256-GCM-SHA384:DHE-RSA-CHACHA20-POLY1305";
constexpr const char* kGroups = "X25519:prime256v1:secp384r1";

// The text of the last OpenSSL failure, or fallback.
std::string OpenSslFailure(std::string_view fallback) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(fallback);
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

Error Failure(const std::string& file, std::string_view what) {
  return Error::Plain("TLS: " + file + ": " + std::string(what));
}

// The session-ticket keys: tickets are made with the newest key and accepted
// with the newest two, and a new key comes every rotation period, so a
// ticket lives at most two periods and a stolen key opens little.
class TicketKeys {
 public:
  static constexpr auto kRotation = std::chrono::hours(12);

  static TicketKeys& Instance() {
    static TicketKeys keys;
    return keys;
  }

  // The OpenSSL ticket callback (SSL_CTX_set_tlsext_ticket_key_evp_cb).
  static int Callback(SSL*, unsigned char name[16], unsigned char iv[EVP_MAX_IV_LENGTH], EVP_CIPHER_CTX* cipher,
                      EVP_MAC_CTX* mac, int encrypt) {
    return Instance().Use(name, iv, cipher, mac, encrypt);
  }

 private:
  struct Key {
    std::array<unsigned char, 16> name{};
    std::array<unsigned char, 32> aes{};
    std::array<unsigned char, 32> hmac{};
  };

  TicketKeys() { Rotate(); }

  void Rotate() {
    Key fresh;
    RAND_bytes(fresh.name.data(), fresh.name.size());
    RAND_bytes(fresh.aes.data(), fresh.aes.size());
    RAND_bytes(fresh.hmac.data(), fresh.hmac.size());
    keys_[1] = keys_[0];
    keys_[0] = fresh;
    rotated_ = std::chrono::steady_clock::now();
  }

  int Use(unsigned char name[16], unsigned char iv[EVP_MAX_IV_LENGTH], EVP_CIPHER_CTX* cipher, EVP_MAC_CTX* mac,
          int encrypt) {
    std::lock_guard lock(mutex_);
    if (std::chrono::steady_clock::now() - rotated_ >= kRotation) Rotate();
    const Key* key = nullptr;
    if (encrypt) {
      key = &keys_[0];
      std::memcpy(name, key->name.data(), 16);
      if (RAND_bytes(iv, 16) != 1) return -1;
    } else {
      for (const Key& k : keys_) {
        if (std::memcmp(name, k.name.data(), 16) == 0) key = &k;
      }
      if (key == nullptr) return 0;  // unknown or expired: a full handshake
    }
    if (EVP_CipherInit_ex(cipher, EVP_aes_256_cbc(), nullptr, key->aes.data(), iv, encrypt) != 1) return -1;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_octet_string("key", const_cast<unsigned char*>(key->hmac.data()), key->hmac.size()),
        OSSL_PARAM_construct_utf8_string("digest", const_cast<char*>("sha256"), 0), OSSL_PARAM_construct_end()};
    if (EVP_MAC_CTX_set_params(mac, params) != 1) return -1;
    // With the older key: accepted, and a new ticket is issued with the newest.
    return encrypt || key == &keys_[0] ? 1 : 2;
  }

  std::mutex mutex_;
  std::array<Key, 2> keys_;
  std::chrono::steady_clock::time_point rotated_;
};

int SelectHttp11(SSL*, const unsigned char** out, unsigned char* outLength, const unsigned char* in,
                 unsigned int inLength, void*) {
  static constexpr unsigned char kHttp11[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  unsigned char* selected = nullptr;
  if (SSL_select_next_proto(&selected, outLength, kHttp11, sizeof kHttp11, in, inLength) != OPENSSL_NPN_NEGOTIATED) {
    return SSL_TLSEXT_ERR_NOACK;  // a client that offers only other protocols gets none
  }
  *out = selected;
  return SSL_TLSEXT_ERR_OK;
}

bool SetDhGroup(SSL_CTX* c) {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> make(EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr),
                                                                    EVP_PKEY_CTX_free);
  if (!make || EVP_PKEY_paramgen_init(make.get()) != 1) return false;
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("group", const_cast<char*>("ffdhe2048"), 0),
                         OSSL_PARAM_construct_end()};
  EVP_PKEY* group = nullptr;
  if (EVP_PKEY_CTX_set_params(make.get(), params) != 1 || EVP_PKEY_paramgen(make.get(), &group) != 1) return false;
  // The context takes the group over.
  if (SSL_CTX_set0_tmp_dh_pkey(c, group) != 1) {
    EVP_PKEY_free(group);
    return false;
  }
  return true;
}

}  // namespace

Result<TlsSettings> LoadTlsSettings(const std::string& certFile, const std::string& keyFile) {
  platform::AssertMayBlock("read TLS files");
  ERR_clear_error();
  TlsSettings ctx(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
  if (!ctx) return Error::Plain("TLS: " + OpenSslFailure("cannot create a context"));
  SSL_CTX* c = ctx.get();
  SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(c, TLS1_3_VERSION);
  SSL_CTX_set_options(c, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
  SSL_CTX_clear_options(c, SSL_OP_CIPHER_SERVER_PREFERENCE);
  if (SSL_CTX_set_cipher_list(c, kCiphers12) != 1 || SSL_CTX_set1_groups_list(c, kGroups) != 1) {
    return Error::Plain("TLS: " + OpenSslFailure("cannot set the ciphers"));
  }
  // The finite-field group of RFC 7919 for the DHE ciphers, as the profile asks.
  if (!SetDhGroup(c)) return Error::Plain("TLS: " + OpenSslFailure("cannot set the DH group"));
  // Writes may stop part-way and go on from a moved buffer; idle
  // connections give their buffers back.
  SSL_CTX_set_mode(c, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_RELEASE_BUFFERS);
  SSL_CTX_set_session_cache_mode(c, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_tlsext_ticket_key_evp_cb(c, TicketKeys::Callback);
  SSL_CTX_set_alpn_select_cb(c, SelectHttp11, nullptr);

  if (SSL_CTX_use_certificate_chain_file(c, certFile.c_str()) != 1) {
    return Failure(certFile, "cannot read the certificate chain: " + OpenSslFailure("no certificate"));
  }
  if (SSL_CTX_use_PrivateKey_file(c, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    if (ERR_GET_REASON(ERR_peek_error()) == X509_R_KEY_VALUES_MISMATCH) {
      ERR_clear_error();
      return Failure(keyFile, "the private key does not belong to the certificate in " + certFile);
    }
    return Failure(keyFile, "cannot read the private key: " + OpenSslFailure("no key"));
  }
  if (SSL_CTX_check_private_key(c) != 1) {
    return Failure(keyFile, "the private key does not belong to the certificate in " + certFile);
  }
  return ctx;
}

}  // namespace sendarbor::http
