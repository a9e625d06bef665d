#pragma once
// The server's TLS settings: a certificate chain and key read from PEM files,
// TLS 1.2 and 1.3 with the ciphers of Mozilla's "intermediate" profile (no
// server cipher order), ALPN "http/1.1", and session tickets whose keys
// rotate. The files can be read again while the server runs: connections
// already open keep the settings they began with.
#include "common/error.hpp"

#include <memory>
#include <mutex>
#include <string>

struct ssl_ctx_st;

namespace sendarbor::http {

// One set of TLS settings, shared by the connections that began with it.
using TlsSettings = std::shared_ptr<ssl_ctx_st>;

// Reads the certificate chain (the first certificate is the server's, the
// rest are sent with it) and its private key. Fails, with a text that names
// the file and what is wrong, when a file cannot be read or parsed, holds no
// certificate or key, or the key does not belong to the certificate.
Result<TlsSettings> LoadTlsSettings(const std::string& certFile, const std::string& keyFile);

// The current settings of a server, replaced when the files change.
class TlsSettingsHolder {
 public:
  TlsSettingsHolder(std::string certFile, std::string keyFile, TlsSettings first)
      : certFile_(std::move(certFile)), keyFile_(std::move(keyFile)), current_(std::move(first)) {}

  // The settings for a connection that begins now.
  TlsSettings Current() const;

  // Reads the files again; the new settings take over only when they load
  // (the old ones stay otherwise, and the failure is returned). Blocking
  // file reads: call it on a blocking worker.
  Result<void> Reload();

  const std::string& CertFile() const { return certFile_; }
  const std::string& KeyFile() const { return keyFile_; }

 private:
  const std::string certFile_;
  const std::string keyFile_;
  mutable std::mutex mutex_;
  TlsSettings current_;
};

}  // namespace sendarbor::http
