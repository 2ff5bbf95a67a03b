/*
 * Turns the state of the settings, signaling and session services into the values the main screen
 * shows, and turns the screen's actions into calls on those services. The getters hold almost
 * nothing of their own: they compute from the services on each read, and one signal, changed(),
 * tells the view to read again. Two more handlers, connected only while attached, react to events
 * by opening or closing the approval dialog, timing the host session and raising snack bars. Slow
 * work runs as detached coroutines, which check after a suspension that the controller still
 * exists before they touch it.
 */
#include "features/dashboard/dashboard_controller.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>
#include <algorithm>

#include "core/app_settings.h"
#include "core/detached_task.h"
#include "core/utf8.h"
#include "features/dashboard/dashboard_texts.h"
#include "features/dashboard/desk_id_input.h"
#include "features/shell/file_sending.h"
#include "features/shell/transfer_rows.h"
#include "features/shell/tray_tooltip.h"
#include "features/shell/ui_log.h"
#include "host_bridge/host_bridge.h"
#include "protocol/device_id.h"
#include "protocol/quality_preset.h"
#include "services/file_transfer_service.h"
#include "services/signaling_service.h"
#include "services/web_rtc_session_manager.h"

namespace pellora {

namespace {

QString normalized(const QString& text) {
    return fromUtf8(normalizeDeviceId(text.toStdString()));
}

QString formatted(const QString& id) {
    return fromUtf8(formatDeviceId(id.toStdString()));
}

// Tones passed with each snack and reused for the status chip; the chip's fourth tone, "ok", is
// written out where it is used.
const QString kError = QStringLiteral("error");
const QString kWarning = QStringLiteral("warning");
const QString kInfo = QStringLiteral("info");

}  // namespace

// The connections made here last as long as the controller, attached or not. Qt runs slots in the
// order of connection, so the view is told of a change before the handlers that attach() adds
// later have run; a handler that alters what the view shows must therefore emit changed() itself.
DashboardController::DashboardController(AppSettings& settings, SignalingService& signaling,
                                         WebRtcSessionManager& sessionManager,
                                         std::chrono::milliseconds approvalTimeout, QObject* parent)
    : QObject(parent),
      _settings(settings),
      _signaling(signaling),
      _session(sessionManager),
      _approvalTimeout(approvalTimeout),
      _deskDialog(settings, signaling) {
    // The view binds to this object only, so every change underneath is passed on.
    connect(&_settings, &AppSettings::changed, this, &DashboardController::changed);
    connect(&_signaling, &SignalingService::changed, this, &DashboardController::changed);
    connect(&_session, &WebRtcSessionManager::changed, this, &DashboardController::changed);
    // Snacks from the desk dialog take the same queued path as this class's own.
    connect(&_deskDialog, &DeskDialogController::snackRequested, this,
            &DashboardController::_showSnack);
    // Neither timer counts anything. A tick only makes the view read the countdown or the duration
    // again, and both are worked out from the clock, so a late or lost tick does not make them
    // drift.
    _requestTicker.setInterval(1000);
    connect(&_requestTicker, &QTimer::timeout, this, &DashboardController::changed);
    _durationTimer.setInterval(1000);
    connect(&_durationTimer, &QTimer::timeout, this, &DashboardController::changed);
}

// The old service is disconnected first; otherwise it would go on refreshing this view, and
// setting the same service twice would double its connection. Null is accepted and leaves the
// transfer list empty. The pointer is a QPointer, so it also becomes null when the service is
// destroyed.
void DashboardController::setFileTransfer(FileTransferService* transfers) {
    if (_fileTransfer) disconnect(_fileTransfer, nullptr, this, nullptr);
    _fileTransfer = transfers;
    if (_fileTransfer) {
        connect(_fileTransfer, &FileTransferService::changed, this, &DashboardController::changed);
    }
    Q_EMIT changed();
}

QVariantList DashboardController::hostTransfers() const {
    if (!_fileTransfer || _session.role() != SessionRole::host) return {};
    return transferRows(*_fileTransfer);
}

void DashboardController::cancelTransfer(const QString& id) {
    if (_fileTransfer) _fileTransfer->cancelTransfer(id);
}

// The coroutines of this class watch a QPointer, which clears itself. A file send runs outside the
// class with a callback that captures a plain `this`, so it needs this explicit flag.
DashboardController::~DashboardController() {
    *_alive = false;
}

// ---- Listening ---------------------------------------------------------------------------

void DashboardController::attach() {
    // Without this check a second call would connect both handlers again, and each change would
    // then run them twice.
    if (_attached) return;
    _attached = true;
    connect(&_signaling, &SignalingService::changed, this,
            &DashboardController::_onSignalingChanged);
    connect(&_session, &WebRtcSessionManager::changed, this,
            &DashboardController::_onSessionChanged);
    startDetached(_checkHostPermission(), QStringLiteral("permission check"));
    // The view is still being built; both handlers run once it is.
    QTimer::singleShot(0, this, [this] {
        // detach() may have been called before this queued call runs. If the controller itself is
        // gone, Qt drops the call, because `this` is its context object.
        if (!_attached) return;
        _onSignalingChanged();
        _onSessionChanged();
    });
}

void DashboardController::detach() {
    if (!_attached) return;
    _attached = false;
    // The slot is named so that only the handler is removed. The constructor's connection from the
    // same signal to changed() has to stay.
    disconnect(&_signaling, &SignalingService::changed, this,
               &DashboardController::_onSignalingChanged);
    disconnect(&_session, &WebRtcSessionManager::changed, this,
               &DashboardController::_onSessionChanged);
    _durationTimer.stop();
    _hostConnectedAt.reset();
    // This closes the dialog without answering: the request stays pending in the session manager,
    // and a later attach() shows it if it is still there.
    _closeIncomingDialog();
    _deskDialog.cancel();
}

// Runs on each signaling change and once from attach(), which picks up a notice that was already
// waiting when the screen appeared.
void DashboardController::_onSignalingChanged() {
    if (!_attached) return;
    if (const std::optional<QString> notice = _signaling.takeNotice()) {
        _showSnack(*notice, kWarning, 12);
    }
}

// Compares the session manager's present state with what the screen shows, rather than relying on
// which change occurred. It can therefore run repeatedly, or again from within itself through
// clearError(), without opening a dialog twice or restarting the duration.
void DashboardController::_onSessionChanged() {
    if (!_attached) return;
    const std::optional<IncomingConnectionRequest>& request = _session.pendingRequest();
    // If request A is shown and B is now pending, this closes A, and the next condition then finds
    // nothing shown and opens B in the same pass. While A is still the pending request neither
    // branch runs, so its countdown is not restarted.
    if (_shownRequest && (!request || *request != *_shownRequest)) _closeIncomingDialog();
    if (request && !_shownRequest) {
        _shownRequest = *request;
        // Set before changed() is emitted, because the view then reads requestSecondsLeft(), which
        // counts from this moment.
        _requestShownAt = QDateTime::currentDateTimeUtc();
        _requestTicker.start();
        startDetached(HostBridge::showWindow(), QStringLiteral("show window"));
        Q_EMIT changed();
    }

    if (_session.role() == SessionRole::host && _session.phase() == SessionPhase::connected) {
        // The session manager reports many kinds of change during a session, so the start is
        // recorded only once. The timer is likewise started only when idle, since starting a
        // running QTimer begins its interval again and frequent changes would hold back the tick.
        if (!_hostConnectedAt) _hostConnectedAt = QDateTime::currentDateTimeUtc();
        if (!_durationTimer.isActive()) _durationTimer.start();
    } else {
        // Any other role or phase ends the measurement, so the next host session starts from its
        // own moment.
        _durationTimer.stop();
        _hostConnectedAt.reset();
    }

    if (const std::optional<QString> error = _session.lastError()) {
        const QString text = *error;  // clearError() notifies, and this handler runs again
        _session.clearError();
        _showSnack(text, kError, 5);
    }
}

// Only forgets the shown request and stops its countdown; answering it is left to the caller. With
// nothing shown it returns early and emits no needless changed().
void DashboardController::_closeIncomingDialog() {
    if (!_shownRequest) return;
    _shownRequest.reset();
    _requestTicker.stop();
    Q_EMIT changed();
}

void DashboardController::_showSnack(const QString& text, const QString& tone, int seconds) {
    // After the current event, like everything else the view shows in response to a change.
    QMetaObject::invokeMethod(
        this, [this, text, tone, seconds] { Q_EMIT snackRequested(text, tone, seconds); },
        Qt::QueuedConnection);
}

// ---- Permissions -------------------------------------------------------------------------

QCoro::Task<> DashboardController::_checkHostPermission() {
    // The three answers are kept in locals and stored together at the end, so the view never sees
    // a mix of old and new results. Until then the fields keep their earlier values, at first
    // "granted", so no warning flashes up while the first check runs. The controller can be
    // destroyed during each wait, hence the check after each one.
    QPointer<DashboardController> self(this);
    const bool accessibility = co_await HostBridge::checkPermission();
    if (!self) co_return;
    const bool screen = co_await HostBridge::checkScreenCapturePermission();
    if (!self) co_return;
    const QString unavailable = co_await HostBridge::hostUnavailableReason();
    if (!self) co_return;
    _accessibilityGranted = accessibility;
    _screenCaptureGranted = screen;
    _hostUnavailableReason = unavailable;
    Q_EMIT changed();
}

// The reason is placed inside a sentence that gets its full stop here, so it should come without
// one: "no display" becomes "This desktop cannot be shared: no display."
QString DashboardController::hostUnavailableText() const {
    if (_hostUnavailableReason.isEmpty()) return {};
    return QStringLiteral("This desktop cannot be shared: ") + _hostUnavailableReason +
           QLatin1Char('.');
}

void DashboardController::grantScreenRecording() {
    startDetached(_grantScreenRecording(), QStringLiteral("screen recording request"));
}

void DashboardController::grantAccessibility() {
    startDetached(_grantAccessibility(), QStringLiteral("accessibility request"));
}

QCoro::Task<> DashboardController::_grantScreenRecording() {
    QPointer<DashboardController> self(this);
    co_await HostBridge::requestScreenCapturePermission();
    if (!self) co_return;
    // The request's own result is not used. Checking again reads both permissions and the host
    // reason afresh and updates the view.
    co_await _checkHostPermission();
}

QCoro::Task<> DashboardController::_grantAccessibility() {
    QPointer<DashboardController> self(this);
    co_await HostBridge::requestPermission();
    if (!self) co_return;
    co_await _checkHostPermission();
}

// ---- This desk ---------------------------------------------------------------------------

void DashboardController::reconnectNow() {
    _signaling.reconnectNow();
}

void DashboardController::useHere() {
    _signaling.connect();
}

void DashboardController::hideToTray() {
    startDetached(_hideToTray(), QStringLiteral("hide to tray"));
}

QCoro::Task<> DashboardController::_hideToTray() {
    QPointer<DashboardController> self(this);
    const bool hidden = co_await HostBridge::hideToTray();
    // Success needs no message, as the window is gone; the snack appears only when the bridge
    // reports that it did not hide.
    if (!self || hidden) co_return;
    _showSnack(dashboard_text::kMinimizedNoTray, kWarning, 8);
}

void DashboardController::copyId() {
    const QString id = _settings.formattedDeviceId();
    if (id.isEmpty()) return;
    // The cast gives null under a plain QCoreApplication, which has no clipboard.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        app->clipboard()->setText(id);
    }
    _showSnack(dashboard_text::kIdCopied, kInfo, 1);
}

void DashboardController::setRunInBackground(bool value) {
    startDetached(_applyRunInBackground(value), QStringLiteral("run in background"));
}

void DashboardController::setLaunchAtStartup(bool value) {
    startDetached(_applyLaunchAtStartup(value), QStringLiteral("launch at start-up"));
}

// The setting is stored first and the bridge is told afterwards. The tooltip is built after the
// wait, from the device ID as it is by then.
QCoro::Task<> DashboardController::_applyRunInBackground(bool value) {
    QPointer<DashboardController> self(this);
    co_await _settings.setRunInBackground(value);
    if (!self) co_return;
    co_await HostBridge::configureBackgroundService(value,
                                                    trayTooltip(_settings.formattedDeviceId()));
}

// Works in the opposite order to _applyRunInBackground: the system is asked first and the setting
// is stored only if that succeeded, so a failed registration is not recorded as active. On failure
// the setting does not change and sends no signal, so changed() is emitted here to make the view
// read the stored value again.
QCoro::Task<> DashboardController::_applyLaunchAtStartup(bool value) {
    QPointer<DashboardController> self(this);
    const bool done = co_await HostBridge::setLaunchAtStartup(value, _settings.startMinimized());
    if (!self) co_return;
    if (done) {
        co_await _settings.setLaunchAtStartup(value);
    } else {
        Q_EMIT changed();  // the chip goes back to the stored value
    }
}

// ---- Connecting --------------------------------------------------------------------------

void DashboardController::connectFromInputText(const QString& text) {
    startDetached(connectFromInput(text), QStringLiteral("connect"));
}

// Uses the same check as connectFromInput, so the field's message and the decision to connect
// follow the same rules. Here the text goes in as typed, there it is normalized first.
QVariantMap DashboardController::checkIdInput(const QString& text) const {
    const DeskIdInputCheck check = checkDeskIdInput(text, _settings.deviceId());
    return {{QStringLiteral("valid"), check.valid},
            {QStringLiteral("message"), check.message},
            {QStringLiteral("isError"), check.isError}};
}

// The text is taken by value because the coroutine can suspend, and a reference to the caller's
// string could be dangling when it resumes.
QCoro::Task<> DashboardController::connectFromInput(QString text) {
    const QString id = normalized(text);
    if (id.isEmpty()) co_return;
    const DeskIdInputCheck check = checkDeskIdInput(id, _settings.deviceId());
    // An invalid ID that the check does not mark as an error gets a message about its length
    // instead of the check's own. The length counts the normalized ID, not the characters typed.
    if (!check.valid) {
        // Nothing is sent for an ID no desk can have; the field already says why.
        _showSnack(check.isError ? check.message
                                 : dashboard_text::idLengthWrong(static_cast<int>(id.size())),
                   kError, 4);
        co_return;
    }
    // This is a copy of the entry, so the alias and password used below stay valid even if the
    // address book changes during the wait.
    const std::optional<SavedDesk> known = _settings.findSavedDesk(id);
    QPointer<DashboardController> self(this);
    // A new desk joins the address book when it accepts (the session manager saves it), so an
    // ID that reaches nobody leaves nothing behind.
    if (known) {
        SavedDesk::Changes changes;
        changes.lastConnected = QDateTime::currentDateTime();
        try {
            co_await _settings.upsertSavedDesk(known->copyWith(changes));
        } catch (const std::exception& error) {
            // The connection is still worth making.
            qCWarning(lcUi, "Pellora: saving the desk failed: %s", error.what());
        }
        // Reached after a failed save as well, since the catch block carries on. The controller
        // may have gone in either case.
        if (!self) co_return;
    }
    _signaling.queryPresence();
    // Both stay empty for a desk that is not in the address book, so the session manager gets just
    // the ID.
    std::optional<QString> name;
    std::optional<QString> password;
    if (known) {
        name = known->alias;
        password = known->savedPassword;
    }
    // Nothing in the controller is used after this wait, so no further check of `self` is needed.
    co_await _session.connectToDesk(name, id, password);
}

// Looks the desk up again by ID, so a card whose desk has been removed meanwhile does nothing.
// Unlike connectFromInput, it does not update the last connection or ask for presence.
void DashboardController::connectToSavedDesk(const QString& deviceId) {
    const std::optional<SavedDesk> desk = _settings.findSavedDesk(deviceId);
    if (!desk) return;
    startDetached(_session.connectToDesk(desk->alias, desk->deviceId, desk->savedPassword),
                  QStringLiteral("connect"));
}

void DashboardController::removeDesk(const QString& deviceId) {
    startDetached(_settings.removeSavedDesk(deviceId), QStringLiteral("remove desk"));
}

QString DashboardController::removeDeskText(const QString& deviceId) const {
    const std::optional<SavedDesk> desk = _settings.findSavedDesk(deviceId);
    if (!desk) return {};
    return QStringLiteral("Remove \"") + desk->alias + QStringLiteral("\" (") +
           desk->formattedId() + QStringLiteral(") and any saved password from this device?");
}

void DashboardController::setQualityMode(const QString& presetName) {
    const QualityPreset preset = parseQualityPreset(presetName.toStdString());
    startDetached(_settings.setQualityPreset(preset), QStringLiteral("quality preset"));
}

void DashboardController::setShowRemoteCursor(bool value) {
    startDetached(_settings.setShowRemoteCursor(value), QStringLiteral("remote cursor"));
}

// ---- Host side ---------------------------------------------------------------------------

void DashboardController::acceptRequest() {
    if (!_shownRequest) return;
    // Copied first, because closing the dialog resets _shownRequest. Closing before answering also
    // means that a second click finds no request and returns.
    const IncomingConnectionRequest request = *_shownRequest;
    _closeIncomingDialog();
    startDetached(_session.acceptIncomingRequest(request), QStringLiteral("accept request"));
}

void DashboardController::declineRequest() {
    if (!_shownRequest) return;
    // Copied and closed before answering, for the same reasons as in acceptRequest().
    const IncomingConnectionRequest request = *_shownRequest;
    _closeIncomingDialog();
    startDetached(_session.rejectIncomingRequest(request), QStringLiteral("reject request"));
}

void DashboardController::endHostSession() {
    _session.endSessionByUser();
}

void DashboardController::setHostAllowControl(bool allow) {
    _session.setHostAllowControl(allow);
}

void DashboardController::setHostAllowFileTransfer(bool allow) {
    _session.setHostAllowFileTransfer(allow);
}

void DashboardController::sendFiles(const QList<QUrl>& urls) {
    // The button goes with the switch; a file dialog answered after it was turned off sends
    // nothing.
    if (urls.isEmpty() || !_session.hostAllowFileTransfer()) return;
    // Called only while _alive holds, so `this` is still there.
    auto onFailure = [this](const QString& text) { _showSnack(text, kError, 4); };
    startDetached(sendFilesInOrder(_session, urls, _alive, std::move(onFailure)),
                  QStringLiteral("file send"));
}

bool DashboardController::hostAllowControl() const {
    return _session.hostAllowControl();
}

bool DashboardController::hostAllowFileTransfer() const {
    return _session.hostAllowFileTransfer();
}

// ---- State -------------------------------------------------------------------------------

QString DashboardController::idConflictText() const {
    return _signaling.idConflict();
}

QString DashboardController::statusChipText() const {
    switch (_signaling.state()) {
        case SignalingState::disconnected:
            // An ID conflict is looked at only while disconnected; in the other states the
            // connection state decides the text. statusChipTone() makes the same distinction, so
            // the two switches must be changed together.
            if (!_signaling.idConflict().isEmpty()) return dashboard_text::kIdInUse;
            return dashboard_text::kOffline;
        case SignalingState::connecting:
            return dashboard_text::kConnecting;
        case SignalingState::connected:
            return dashboard_text::kReady;
        case SignalingState::replaced:
            return dashboard_text::kOpenElsewhere;
    }
    // The switch has no default, which lets the compiler warn when a new state is not handled.
    // This line covers a value outside the enum.
    return dashboard_text::kOffline;
}

QString DashboardController::statusChipTone() const {
    switch (_signaling.state()) {
        case SignalingState::disconnected:
            return _signaling.idConflict().isEmpty() ? kError : kWarning;
        case SignalingState::connected:
            return QStringLiteral("ok");
        case SignalingState::connecting:
        case SignalingState::replaced:
            return kWarning;
    }
    return kError;
}

bool DashboardController::replaced() const {
    return _signaling.state() == SignalingState::replaced;
}

QString DashboardController::formattedDeviceId() const {
    return _settings.formattedDeviceId();
}
QString DashboardController::deviceName() const {
    return _settings.deviceName();
}
bool DashboardController::unattendedEnabled() const {
    return _settings.unattendedEnabled();
}
// Shows one notice at most: nothing while unattended access is off, then an active lock, and only
// without a lock the number of recent failures.
QString DashboardController::signInNotice() const {
    if (!_settings.unattendedEnabled()) return {};
    const AuthLockout& lockout = _session.lockout();
    if (const auto remaining = lockout.globalLockRemaining()) {
        // Minutes are rounded up so that the notice does not promise too short a wait: 61 s gives
        // (61 + 59) / 60 = 2, and 60 s gives 1. A remainder below one second is cut to 0 s, and
        // the lower bound still makes it 1 minute.
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*remaining).count();
        return dashboard_text::signInLocked(
            static_cast<int>(std::max<long long>(1, (seconds + 59) / 60)));
    }
    const int failures = lockout.recentFailures();
    return failures > 0 ? dashboard_text::failedSignIns(failures) : QString();
}
bool DashboardController::runInBackground() const {
    return _settings.runInBackground();
}
bool DashboardController::launchAtStartup() const {
    return _settings.launchAtStartup();
}
bool DashboardController::showRemoteCursor() const {
    return _settings.showRemoteCursor();
}

QString DashboardController::qualityPreset() const {
    return fromUtf8(qualityPresetName(_settings.qualityPreset()));
}

QString DashboardController::qualityDescription() const {
    return fromUtf8(qualityPresetInfo(_settings.qualityPreset()).description);
}

// Builds a new list on each read. The saved password is not handed to the view; it only counts
// towards unattendedReady, which is true if the desk has unattended access enabled or a password
// is stored for it.
QVariantList DashboardController::savedDesks() const {
    QVariantList desks;
    for (const SavedDesk& desk : _settings.savedDesks()) {
        desks.append(QVariantMap{
            {QStringLiteral("deviceId"), desk.deviceId},
            {QStringLiteral("formattedId"), desk.formattedId()},
            {QStringLiteral("alias"), desk.alias},
            {QStringLiteral("isOnline"), desk.isOnline},
            {QStringLiteral("unattendedReady"),
             desk.unattendedEnabled || desk.savedPassword.has_value()},
        });
    }
    return desks;
}

// For a name "Studio" and a platform "linux" the text reads "Studio (ID, LINUX) wants to view and
// control this desk.", with the formatted ID in place of ID.
QString DashboardController::requestDialogText() const {
    if (!_shownRequest) return {};
    return _shownRequest->name + QStringLiteral(" (") + formatted(_shownRequest->fromId) +
           QStringLiteral(", ") + _shownRequest->platform.toUpper() +
           QStringLiteral(") wants to view and control this desk.");
}

// Rounds up to whole seconds as requestSecondsLeft() does, so a fresh countdown starts at the
// total: 60000 ms gives 60, 1500 ms gives 2.
int DashboardController::requestSecondsTotal() const {
    return static_cast<int>((_approvalTimeout.count() + 999) / 1000);
}

// With a limit of 60000 ms and 12400 ms elapsed, 47600 ms are left, and (47600 + 999) / 1000 shows
// 48. Past the limit the result stays at 0. The value is for display only: reaching 0 declines
// nothing here, and the dialog closes when the session manager drops its pending request.
int DashboardController::requestSecondsLeft() const {
    if (!_shownRequest) return 0;
    const qint64 left =
        _approvalTimeout.count() - _requestShownAt.msecsTo(QDateTime::currentDateTimeUtc());
    return static_cast<int>(std::max<qint64>(0, (left + 999) / 1000));
}

// A request waiting for approval is shown by the dialog, so the bar appears only in the phases
// beyond it.
bool DashboardController::hostBarVisible() const {
    return _session.role() == SessionRole::host && _session.phase() != SessionPhase::idle &&
           _session.phase() != SessionPhase::waitingApproval;
}

bool DashboardController::hostBarConnected() const {
    return hostBarVisible() && _session.phase() == SessionPhase::connected;
}

QString DashboardController::hostBarText() const {
    if (!hostBarVisible()) return {};
    const QString name = _session.peerNameText();
    const std::optional<QString>& peerId = _session.peerId();
    // An empty peer ID is treated like a missing one, so the text never shows empty brackets.
    const QString id = peerId && !peerId->isEmpty() ? formatted(*peerId) : QString();
    // With name and ID the peer reads "NAME (ID)", with an ID alone the generic client label
    // stands in for the name, and with neither the label stands by itself.
    QString peer = name.isEmpty() ? dashboard_text::kRemoteClient : name;
    // A peer known only by its ID is not named twice.
    if (!id.isEmpty() && peer != id) peer += QStringLiteral(" (") + id + QStringLiteral(")");
    if (hostBarConnected()) {
        // The session's own moment of connection; this screen's first sight of it otherwise.
        std::optional<QDateTime> since = _session.connectedAt();
        if (!since) since = _hostConnectedAt;
        // The duration is 0 when no start is known, and the clamp below keeps it at 0 if the
        // system clock was set back during the session.
        const qint64 seconds = since ? since->secsTo(QDateTime::currentDateTimeUtc()) : 0;
        return dashboard_text::kBeingControlledBy + peer + dashboard_text::kBulletSeparator +
               formatDuration(std::chrono::seconds(std::max<qint64>(0, seconds)));
    }
    QString status = _session.statusTextOrEmpty();
    if (status.isEmpty()) status = dashboard_text::kConnectingFallback;
    // "Verifying NAME..." names the peer already: only its ID follows.
    if (!name.isEmpty() && !id.isEmpty() && status.contains(name)) {
        return status + dashboard_text::kDashSeparator + id;
    }
    return status + dashboard_text::kDashSeparator + peer;
}

// Reads the quality of the session itself, not the stored preset that qualityPreset() returns.
QString DashboardController::hostQualityChip() const {
    return dashboard_text::kQualityChipPrefix +
           fromUtf8(qualityPresetInfo(_session.quality()).label);
}

// Splits the code for easier reading aloud, "123456" becoming "123 456". A code of any other
// length, including an empty one, shows nothing, as does a hidden host bar.
QString DashboardController::hostLinkCodeText() const {
    const QString code = _session.linkCode();
    if (!hostBarVisible() || code.size() != 6) return {};
    return dashboard_text::linkCode(code.left(3) + QLatin1Char(' ') + code.mid(3));
}

// 3725 s gives 1 hour, 62 % 60 = 2 minutes and 5 seconds, so "1:02:05"; 65 s gives "01:05". Hours
// are neither padded nor wrapped at a day, so 90000 s gives "25:00:00". A negative duration counts
// as 0.
QString DashboardController::formatDuration(std::chrono::seconds duration) {
    const qint64 total = std::max<qint64>(0, duration.count());
    const qint64 hours = total / 3600;
    const qint64 minutes = (total / 60) % 60;
    const qint64 seconds = total % 60;
    const QString mmss = QStringLiteral("%1:%2")
                             .arg(minutes, 2, 10, QLatin1Char('0'))
                             .arg(seconds, 2, 10, QLatin1Char('0'));
    return hours < 1 ? mmss : QString::number(hours) + QLatin1Char(':') + mmss;
}

}  // namespace pellora
