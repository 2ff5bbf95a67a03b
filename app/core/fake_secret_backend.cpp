#include "core/fake_secret_backend.h"

namespace pellora {

QCoro::Task<SecretBackendResult> FakeSecretBackend::read(QString key) {
    ++_calls;
    if (!_failure.isEmpty()) co_return SecretBackendResult::failure(_failure);
    const auto it = _items.constFind(key);
    if (it == _items.constEnd()) co_return SecretBackendResult::success();
    co_return SecretBackendResult::success(*it);
}

QCoro::Task<SecretBackendResult> FakeSecretBackend::write(QString key, QString value) {
    ++_calls;
    if (!_failure.isEmpty()) co_return SecretBackendResult::failure(_failure);
    _items.insert(key, value);
    co_return SecretBackendResult::success();
}

QCoro::Task<SecretBackendResult> FakeSecretBackend::remove(QString key) {
    ++_calls;
    if (!_failure.isEmpty()) co_return SecretBackendResult::failure(_failure);
    _items.remove(key);
    co_return SecretBackendResult::success();
}

}  // namespace pellora
