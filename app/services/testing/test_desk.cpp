/*
 * Sets up one signaling endpoint and records what it does. Preferences go into the bed before the
 * settings are loaded from it, and the service is then built on those settings. Its signals fill
 * the lists of states and envelopes, while a wrapper around the reconnect delay notes the attempt
 * numbers.
 */
#include "services/testing/test_desk.h"

#include <QCoroTask>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "core/fake_secret_backend.h"
#include "core/settings_keys.h"

namespace pellora::test_support {

using namespace std::chrono_literals;

QString savedDesksPreference(const QStringList& deviceIds) {
    QJsonArray desks;
    for (const QString& id : deviceIds) {
        desks.append(QJsonObject{{QStringLiteral("deviceId"), id},
                                 {QStringLiteral("alias"), QStringLiteral("Desk ") + id},
                                 {QStringLiteral("platform"), QStringLiteral("linux")}});
    }
    return QString::fromUtf8(QJsonDocument(desks).toJson(QJsonDocument::Compact));
}

TestDesk::TestDesk(TestDeskOptions options, SignalingTiming timing)
    : _states(std::make_shared<std::vector<SignalingState>>()),
      _backoffs(std::make_shared<std::vector<int>>()) {
    _bed.setPref(keys::kSignalingUrl, options.signalingUrl);
    _bed.setPref(keys::kDeviceName, options.deviceName);
    if (options.deviceId) _bed.setPref(keys::kDeviceId, *options.deviceId);
    if (!options.savedDeskIds.isEmpty()) {
        _bed.setPref(keys::kSavedDesks, savedDesksPreference(options.savedDeskIds));
    }
    const std::optional<QString> secret = options.deviceSecret;
    _settings = _bed.load([secret](const QString&) {
        auto backend = std::make_unique<FakeSecretBackend>();
        // Waited for here, so that the secret is in the backend before the settings get to read
        // it.
        if (secret) QCoro::waitFor(backend->write(keys::kDeviceSecret, *secret));
        return backend;
    });

    auto delay = timing.reconnectDelay;
    if (!delay) {
        // Attempt 2 gives 20 ms * 4 = 80 ms; the shift stops growing at attempt 4.
        delay = [](int attempt) { return 20ms * (1 << std::min(attempt, 4)); };
    }
    timing.reconnectDelay = [delay, backoffs = _backoffs](int attempt) {
        backoffs->push_back(attempt);
        return delay(attempt);
    };
    _service = std::make_unique<SignalingService>(*_settings, std::move(timing));
    QObject::connect(_service.get(), &SignalingService::changed, [this] {
        const SignalingState state = _service->state();
        // Compared with the last entry alone: a repeated signal adds nothing, but connected,
        // connecting, connected gives three entries.
        if (_states->empty() || _states->back() != state) _states->push_back(state);
    });
    QObject::connect(_service.get(), &SignalingService::messages,
                     [this](const SignalingEnvelope& envelope) { _messages.push_back(envelope); });
}

TestDesk::~TestDesk() {
    // The service goes before the settings it refers to. Left to the members' own order, _messages
    // would be destroyed before the service whose signal handler writes to it.
    _service.reset();
    _settings.reset();
}

int TestDesk::countOfType(const std::string& type) const {
    int count = 0;
    for (const SignalingEnvelope& envelope : _messages) count += envelope.type == type ? 1 : 0;
    return count;
}

}  // namespace pellora::test_support
