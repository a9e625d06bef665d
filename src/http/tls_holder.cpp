// The certificate and key in use, swapped whole when they are read again.
#include "http/tls_context.hpp"

namespace sendarbor::http {

TlsSettings TlsSettingsHolder::Current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

Result<void> TlsSettingsHolder::Reload() {
  Result<TlsSettings> loaded = LoadTlsSettings(certFile_, keyFile_);
  if (!loaded) return loaded.error();
  std::lock_guard lock(mutex_);
  current_ = std::move(*loaded);
  return {};
}

}  // namespace sendarbor::http
