#include "services/sign_in_lockout.h"

#include "core/app_settings.h"
#include "core/utf8.h"
#include "services/session_log.h"

namespace pellora {

namespace {

// How often the shown failures and lock are looked at again while any are shown.
constexpr std::chrono::seconds kExpiryCheck{15};

}  // namespace

SignInLockout::SignInLockout(AppSettings& settings, AuthLockout::Clock now, QObject* parent)
    : QObject(parent),
      _settings(settings),
      _now(now ? std::move(now)
               : AuthLockout::Clock([] { return std::chrono::steady_clock::now(); })),
      _lockout(_now) {
    _expiryTimer.setInterval(kExpiryCheck);
    QObject::connect(&_expiryTimer, &QTimer::timeout, this, [this] {
        _watchExpiry();
        Q_EMIT changed();
    });
    if (_settings.isLoaded()) {
        const QString stored = _settings.authLockoutState();
        if (!stored.isEmpty()) {
            if (auto snapshot = decodeAuthLockoutState(toUtf8(stored), _clocks())) {
                _lockout.restore(*snapshot);
            } else {
                qCWarning(lcSession, "Pellora: the stored sign-in lockout could not be read");
            }
        }
    }
    _lockout.setChangeListener([this] {
        _store();
        _watchExpiry();
        QMetaObject::invokeMethod(this, &SignInLockout::changed, Qt::QueuedConnection);
    });
    _watchExpiry();
}

void SignInLockout::_store() {
    if (!_settings.isLoaded()) return;
    _settings.storeAuthLockoutState(
        fromUtf8(encodeAuthLockoutState(_lockout.snapshot(), _clocks())));
}

LockoutClocks SignInLockout::_clocks() const {
    return {_now(), std::chrono::system_clock::now()};
}

void SignInLockout::_watchExpiry() {
    const bool shown = _lockout.recentFailures() > 0 || _lockout.globalLockRemaining();
    if (shown && !_expiryTimer.isActive()) _expiryTimer.start();
    if (!shown) _expiryTimer.stop();
}

}  // namespace pellora
