#pragma once
// SecretBackend: the operating system's keychain as SecureSecretStore sees it. One item
// per key, string values. Implementations: KeychainSecretBackend (the real keychain) and
// FakeSecretBackend (in memory, for tests).
//
// Contract: calls are made and complete on the event loop; a call never throws, it reports
// every failure as ok == false with a readable error. A missing item is not a failure: a
// read reports ok with no value, and removing a missing item reports ok.

#include <QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace pellora {

struct SecretBackendResult {
    bool ok = false;
    std::optional<QString> value;  // read only: the stored value, or nullopt (no such item)
    QString error;                 // when !ok: what went wrong, for the log (never a secret)

    static SecretBackendResult success(std::optional<QString> value = std::nullopt) {
        return {true, std::move(value), {}};
    }
    static SecretBackendResult failure(QString error) { return {false, std::nullopt, error}; }
};

class SecretBackend {
  public:
    virtual ~SecretBackend() = default;

    virtual QCoro::Task<SecretBackendResult> read(QString key) = 0;
    virtual QCoro::Task<SecretBackendResult> write(QString key, QString value) = 0;
    virtual QCoro::Task<SecretBackendResult> remove(QString key) = 0;
};

// Makes the backend for a keychain service name (see SettingsLocation::keychainService).
using SecretBackendFactory = std::function<std::unique_ptr<SecretBackend>(const QString&)>;

}  // namespace pellora
