#pragma once
// An in-memory SecretBackend for tests of code that needs a keychain it cannot reach.
// Completes every call at once. simulateFailure() makes calls fail the way an unreachable
// keychain does; callCount() shows whether a caller still talks to the keychain.
// Test support only: built into pellora_app_testing, never into the program.

#include <QHash>

#include "core/secret_backend.h"

namespace pellora {

class FakeSecretBackend final : public SecretBackend {
  public:
    QCoro::Task<SecretBackendResult> read(QString key) override;
    QCoro::Task<SecretBackendResult> write(QString key, QString value) override;
    QCoro::Task<SecretBackendResult> remove(QString key) override;

    // From now on every call fails with `error`; an empty error makes calls succeed again.
    void simulateFailure(QString error) { _failure = std::move(error); }

    // Number of read, write and remove calls made so far.
    int callCount() const { return _calls; }

    // The items currently stored.
    const QHash<QString, QString>& items() const { return _items; }

  private:
    QHash<QString, QString> _items;
    QString _failure;
    int _calls = 0;
};

}  // namespace pellora
