#pragma once
// The real keychain through QtKeychain: the freedesktop Secret Service (GNOME Keyring,
// KeePassXC, ...) or KWallet, whichever the desktop offers. Items are generic passwords of
// the given service name, one per key, stored as text.
//
// Runs on the event loop; each call is one QtKeychain job whose completion is awaited.
// Without a reachable keychain every call fails (ok == false) with QtKeychain's error text.

#include "core/secret_backend.h"

namespace pellora {

class KeychainSecretBackend final : public SecretBackend {
  public:
    explicit KeychainSecretBackend(QString service);

    QCoro::Task<SecretBackendResult> read(QString key) override;
    QCoro::Task<SecretBackendResult> write(QString key, QString value) override;
    QCoro::Task<SecretBackendResult> remove(QString key) override;

    const QString& service() const { return _service; }

  private:
    QString _service;
};

}  // namespace pellora
