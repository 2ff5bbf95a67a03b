#pragma once
// Test support: one desk of a signaling test. Settings of its own in a temporary directory
// (with an in-memory keychain), a SignalingService with the given timing, and a record of
// what the service told its listeners.

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app_settings.h"
#include "core/testing/settings_test_bed.h"
#include "services/signaling_service.h"

namespace pellora::test_support {

struct TestDeskOptions {
    QString signalingUrl;
    // The stored identity; a fresh one when unset.
    std::optional<QString> deviceId;
    std::optional<QString> deviceSecret;
    QString deviceName = QStringLiteral("Test Desk");
    // The address book, in order (device IDs only).
    QStringList savedDeskIds;
};

class TestDesk {
  public:
    // When `timing.reconnectDelay` is empty the desk backs off 20 ms << attempt (at most
    // 320 ms). Every back-off asked for is recorded (backoffAttempts()).
    TestDesk(TestDeskOptions options, SignalingTiming timing = {});
    ~TestDesk();

    AppSettings& settings() { return *_settings; }
    SignalingService& service() { return *_service; }
    SignalingService* operator->() { return _service.get(); }

    // The envelopes passed on to listeners, in order.
    const std::vector<SignalingEnvelope>& messages() const { return _messages; }
    int countOfType(const std::string& type) const;
    // Every state the service went into, each change once.
    const std::vector<SignalingState>& states() const { return *_states; }
    // The reconnect attempts (0..5) whose back-off the service asked for, in order.
    const std::vector<int>& backoffAttempts() const { return *_backoffs; }

  private:
    SettingsTestBed _bed;
    std::unique_ptr<AppSettings> _settings;
    std::unique_ptr<SignalingService> _service;
    std::vector<SignalingEnvelope> _messages;
    std::shared_ptr<std::vector<SignalingState>> _states;
    std::shared_ptr<std::vector<int>> _backoffs;
};

// The saved-desks preference value for these IDs.
QString savedDesksPreference(const QStringList& deviceIds);

}  // namespace pellora::test_support
