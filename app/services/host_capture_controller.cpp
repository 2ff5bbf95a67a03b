/*
 * Turns session events and client requests into captures on the peer connection's video sender and
 * into encoding limits written to it. The outer calls pack their work into a step for the one
 * queue; the step itself runs captureHostScreen and applyHostVideoQualityImpl directly, because a
 * running step that queued more work and awaited it would be waiting behind itself. Control can
 * come back from a wait after the session or this object has gone, so the steps compare the
 * session generation they started with and check a QPointer before they touch members again.
 * Sources, monitor list, captured index, stream and frame rate are shared by these steps and
 * cleared at both ends of a session.
 */
#include "services/host_capture_controller.h"

#include <QCoroFuture>
#include <QDBusConnection>

#include "core/detached_task.h"
#include "host_bridge/host_bridge.h"
#include "protocol/input_protocol.h"
#include "services/host_capture_plan.h"
#include "services/session_log.h"
#include "webrtc/peer_connection.h"
#include "webrtc/portal_screen_cast.h"

namespace pellora {

namespace {

// Thrown with stateError set, unlike the other capture failures here, which carry a technical
// error text.
constexpr const char* kNoCaptureSource = "No display capture source available";
// A named connection per address: Qt hands out the existing one for a name it knows.
const QString kPortalBusConnection = QStringLiteral("pellora-host-capture-portal:");

}  // namespace

// An empty WAYLAND_DISPLAY counts the same as an unset one, so both leave the source at the X
// display.
HostCaptureOptions HostCaptureOptions::forThisSession() {
    HostCaptureOptions options;
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) options.source = Source::desktopPortal;
    return options;
}

// The adaptation is built from _options, not from the parameter, which has been moved from by
// then. This relies on _options being declared before _adaptation, since members are initialized
// in declaration order.
HostCaptureController::HostCaptureController(HostSessionView& session, HostCaptureOptions options,
                                             QObject* parent)
    : QObject(parent),
      _session(session),
      _options(std::move(options)),
      _adaptation(session, _options.adaptation) {
    _reapplyTimer.setSingleShot(true);
    connect(&_reapplyTimer, &QTimer::timeout, this, &HostCaptureController::_onReapplyTimer);
}

// ---- Session state read through the hooks ---------------------------------------------------

std::uint64_t HostCaptureController::_generation() const {
    return _session.generation();
}

webrtc::PeerConnection* HostCaptureController::_peerConnection() const {
    return _session.peerConnection();
}

QualityPreset HostCaptureController::_quality() const {
    return _session.quality();
}

bool HostCaptureController::_hostAllowControl() const {
    return _session.hostAllowControl();
}

bool HostCaptureController::_isHost() const {
    return _session.role() == SessionRole::host;
}

void HostCaptureController::_notify() {
    _session.notify();
}

// ---- Session life ---------------------------------------------------------------------------

void HostCaptureController::beginHostSession(bool showCursor) {
    // The reset must come first: it sets the drawn-pointer option to false and would wipe the new
    // session's wish.
    resetForSessionEnd();
    _hostShowCursor = showCursor;
}

// The restore token and _grantLoaded are left alone on purpose of reuse: the next session's cast
// can then be opened with the token already in memory. _captureCount also runs on across sessions.
void HostCaptureController::resetForSessionEnd() {
    _reapplyTimer.stop();
    _adaptation.reset();
    _captureSources.clear();
    _monitors.clear();
    _hostMonitorIndex = 0;
    _hostShowCursor = false;
    _hostStream.reset();
    _cast.reset();
    _captureFrameRate.reset();
}

QCoro::Task<> HostCaptureController::startCapture(std::uint64_t generation) {
    QPointer<HostCaptureController> self(this);
    // Lambdas and argument temporaries stay out of co_await expressions (GCC 12 destroys
    // them twice).
    auto capture = [this, generation] { return captureHostScreen(0, generation); };
    QCoro::Task<> capturing = _queue.run(capture);
    co_await capturing;
    // The QPointer is tested before the generation, because reading the generation goes through a
    // member of this object.
    if (!self || _generation() != generation) co_return;
    // The preset is read when the step runs, not when it is queued, so a change made while the
    // step waited its turn is the one applied.
    auto apply = [this, generation] { return applyHostVideoQualityImpl(_quality(), generation); };
    QCoro::Task<> applying = _queue.run(apply);
    co_await applying;
}

void HostCaptureController::onSessionConnected() {
    startDetached(syncPointerVisibility(), QStringLiteral("pointer visibility"));
    startDetached(applyHostVideoQuality(_quality()), QStringLiteral("quality change"));
    _adaptation.start();
    // Applied once more a little later: the encoder may only settle its rate control once
    // media flows.
    _reapplyGeneration = _generation();
    // Starting a single-shot timer that is already running restarts it, so two connects in quick
    // succession lead to one late application, for the generation noted last.
    _reapplyTimer.start(_options.qualityReapplyDelay);
}

void HostCaptureController::_onReapplyTimer() {
    if (_generation() != _reapplyGeneration || !_isHost() ||
        _session.phase() != SessionPhase::connected) {
        return;
    }
    startDetached(applyHostVideoQuality(_quality()), QStringLiteral("quality change"));
}

void HostCaptureController::onLinkRestored() {
    startDetached(syncPointerVisibility(), QStringLiteral("pointer visibility"));
}

// ---- Capture --------------------------------------------------------------------------------

QCoro::Task<std::shared_ptr<webrtc::PortalScreenCast>> HostCaptureController::_portalCast() {
    // A cast is reused only with the same cursor mode, so switching displays does not open another
    // one.
    if (_cast && _cast->showsCursor() == _hostShowCursor) co_return _cast;
    // The cast with the other cursor mode ends once the video sender reads the new one.
    _cast.reset();
    QPointer<HostCaptureController> self(this);
    if (!_grantLoaded && _options.loadGrant) {
        QCoro::Task<QString> loading = _options.loadGrant();
        const QString kept = co_await loading;
        if (!self) co_return std::shared_ptr<webrtc::PortalScreenCast>();
        // A token already in memory came from a cast of this run and is newer than the stored one,
        // so it wins.
        if (_restoreToken.isEmpty()) _restoreToken = kept;
    }
    // Set only after the load has returned: if loading throws, the flag stays false and the next
    // cast asks again.
    _grantLoaded = true;
    const QDBusConnection bus =
        _options.portalBus.isEmpty()
            ? QDBusConnection::sessionBus()
            : QDBusConnection::connectToBus(_options.portalBus,
                                            kPortalBusConnection + _options.portalBus);
    webrtc::PortalScreenCastOptions options;
    options.showCursor = _hostShowCursor;
    options.responseTimeout = _options.portalTimeout;
    options.keepGrant = true;
    options.restoreToken = _restoreToken;
    QFuture<webrtc::PortalScreenCast::Result> opening =
        webrtc::PortalScreenCast::open(options, bus);
    webrtc::PortalScreenCast::Result opened = co_await opening;
    if (!opened.ok()) throw HostCaptureError("screen cast unavailable: " + opened.error, false);
    // A token is good for one restore; the cast hands out the next.
    const QString next = (*opened.value)->restoreToken();
    // An empty token leaves the remembered one in place, and an unchanged one is not saved again.
    // The self check comes first because the controller may have gone while the portal was
    // answering.
    if (self && !next.isEmpty() && next != _restoreToken) {
        _restoreToken = next;
        if (_options.saveGrant) {
            QCoro::Task<> saving = _options.saveGrant(next);
            co_await saving;
        }
    }
    // The new cast is not stored here. captureHostScreen puts it in _cast after checking the
    // generation, so a cast that opens after its session ended is not kept by the controller.
    co_return *opened.value;
}

QCoro::Task<> HostCaptureController::captureHostScreen(int wanted, std::uint64_t generation) {
    // The step may have waited in the queue while its session ended; then nothing is listed or
    // opened.
    if (_generation() != generation) co_return;
    const bool portal = _options.source == HostCaptureOptions::Source::desktopPortal;
    std::shared_ptr<webrtc::PortalScreenCast> cast;
    if (portal) {
        QPointer<HostCaptureController> self(this);
        QCoro::Task<std::shared_ptr<webrtc::PortalScreenCast>> opening = _portalCast();
        cast = co_await opening;
        if (!self || _generation() != generation) co_return;
        _cast = cast;
        _captureSources = webrtc::portalScreenSources(*cast);
    } else {
        webrtc::RtcResult<std::vector<webrtc::ScreenSource>> listed =
            webrtc::listScreenSources(_options.display);
        if (!listed.ok()) {
            throw HostCaptureError("screen sources unavailable: " + listed.error, false);
        }
        if (_generation() != generation) co_return;
        _captureSources = std::move(*listed.value);
    }
    _monitors = monitorsFromSources(_captureSources);
    // The index is clamped rather than rejected: with two sources, a wanted index of 5 captures
    // index 1.
    _hostMonitorIndex = clampMonitorIndex(wanted, _captureSources.size());
    // An empty source list gives an empty id instead of an index into an empty vector.
    const std::string sourceId =
        _captureSources.empty() ? std::string() : _captureSources[_hostMonitorIndex].id;
    // Read once, so the rate the capture is opened with is also the one remembered in
    // _captureFrameRate, which later quality changes compare against.
    const int frameRate = qualityPresetInfo(_quality()).frameRate;

    std::optional<webrtc::DisplayCapture> capture;
    std::string lastError;
    if (portal) {
        // The cursor option is the cast's; there is nothing to fall back to.
        webrtc::RtcResult<webrtc::DisplayCapture> opened =
            webrtc::openPortalCapture(cast, sourceId, frameRate);
        if (opened.ok()) {
            capture = std::move(opened.value);
        } else {
            lastError = opened.error;
        }
    }
    // The portal case loops over an empty list, so the X display attempts are skipped. Otherwise
    // the first attempt that opens wins, and lastError keeps the text of the latest failure.
    for (const webrtc::DisplayCaptureOptions& attempt :
         portal ? std::vector<webrtc::DisplayCaptureOptions>()
                : captureAttempts(_options.display, sourceId, _hostShowCursor, frameRate)) {
        webrtc::RtcResult<webrtc::DisplayCapture> opened = webrtc::openDisplayCapture(attempt);
        if (opened.ok()) {
            capture = std::move(opened.value);
            break;
        }
        lastError = opened.error;
    }
    if (!capture) {
        // No error text means that no attempt reported why it failed, or that there was none to
        // make; only then is the general message for the user thrown.
        if (lastError.empty()) throw HostCaptureError(kNoCaptureSource, true);
        throw HostCaptureError(lastError, false);
    }

    // Fetched after the last wait, because the pointer may not be kept across one. Nothing below
    // waits, so the peer and the generation checked here hold until the end.
    webrtc::PeerConnection* peer = _peerConnection();
    if (_generation() != generation || !peer) co_return;
    // An existing sender gets the new track in place. A new track is added only while no remote
    // description is set, so that it can be part of the negotiation still to come.
    if (webrtc::VideoSender* sender = peer->videoSender()) {
        // The client keeps its video track; only the source under it changes.
        const webrtc::RtcStatus replaced = sender->replaceTrack(*capture);
        if (!replaced.ok()) throw HostCaptureError(replaced.error, false);
    } else if (!peer->remoteDescription()) {
        const webrtc::RtcResult<webrtc::VideoSender*> added = peer->addVideoTrack(*capture);
        if (!added.ok()) throw HostCaptureError(added.error, false);
    }
    // With the offer already answered and no sender there is nothing to attach to; the capture
    // is still remembered, as the display list is.
    _captureFrameRate = frameRate;
    // Reached only when attaching did not fail: an error thrown above leaves the previous stream
    // and its frame rate remembered.
    _hostStream = std::move(capture);
    ++_captureCount;
    sendMonitorListToClient();
    _notify();
}

QCoro::Task<> HostCaptureController::recaptureHost(int wanted) {
    QPointer<HostCaptureController> self(this);
    // Taken when the request is made, not when its step runs, so a request still queued when its
    // session ends does nothing in the next one.
    const std::uint64_t generation = _generation();
    try {
        auto step = [this, wanted, generation] { return _recaptureThenApply(wanted, generation); };
        QCoro::Task<> queued = _queue.run(step);
        co_await queued;
    } catch (const std::exception& error) {
        // A failure that belongs to an ended session is dropped without a log line.
        if (!self || _generation() != generation) co_return;
        qCWarning(lcSession, "Pellora: recapture failed: %s", error.what());
    }
}

QCoro::Task<> HostCaptureController::_recaptureThenApply(int wanted, std::uint64_t generation) {
    QPointer<HostCaptureController> self(this);
    co_await captureHostScreen(wanted, generation);
    if (!self || _generation() != generation) co_return;
    // The capture was just opened at the session's frame rate, so this normally finds the rates
    // equal and goes straight to the sender's limits without a second capture.
    co_await applyHostVideoQualityImpl(_quality(), generation);
}

// ---- Quality --------------------------------------------------------------------------------

QCoro::Task<> HostCaptureController::applyHostVideoQuality(QualityPreset preset) {
    QPointer<HostCaptureController> self(this);
    const std::uint64_t generation = _generation();
    try {
        // A plain lambda that returns the member's task: preset and generation are copied into
        // that coroutine as parameters, so it does not depend on the lambda's captures.
        auto step = [this, preset, generation] {
            return applyHostVideoQualityImpl(preset, generation);
        };
        QCoro::Task<> queued = _queue.run(step);
        co_await queued;
    } catch (const std::exception& error) {
        if (!self || _generation() != generation) co_return;
        qCWarning(lcSession, "Pellora: quality change failed: %s", error.what());
    }
}

QCoro::Task<> HostCaptureController::applyHostVideoQualityImpl(QualityPreset preset,
                                                               std::uint64_t generation) {
    QPointer<HostCaptureController> self(this);
    if (!_peerConnection() || _generation() != generation) co_return;
    const QualityPresetInfo& info = qualityPresetInfo(preset);
    // If the capture runs at 30 and the preset asks for 60, the capture is reopened.
    // captureHostScreen takes its rate from the session's quality and not from `preset`, so the
    // session must already hold the new preset when this runs.
    if (_hostStream && _captureFrameRate && *_captureFrameRate != info.frameRate) {
        // The capture itself must run at the new rate, not only the encoder's cap.
        try {
            co_await captureHostScreen(_hostMonitorIndex, generation);
        } catch (const std::exception&) {
            // The old capture stays; the limits below still apply.
        }
        if (!self || _generation() != generation) co_return;
    }
    // Looked up again, since the recapture above may have waited and may also have added the
    // sender.
    webrtc::PeerConnection* peer = _peerConnection();
    webrtc::VideoSender* sender = peer ? peer->videoSender() : nullptr;
    if (!sender) co_return;
    // The preset is the ceiling; what the link carries now may hold the video below it.
    if (_hostStream) _adaptation.setCeiling(preset, *_hostStream);
    // Built from the inside out: the sender's current parameters, then the preset's limits on
    // them, then whatever reduction the adaptation asks for.
    const webrtc::RtcStatus status =
        sender->setParameters(_adaptation.limit(parametersForPreset(sender->parameters(), preset)));
    if (!status.ok()) {
        qCWarning(lcSession, "Pellora: failed to apply quality mode %s: %s",
                  std::string(info.name).c_str(), status.error.c_str());
    }
}

// ---- Pointer and display list ---------------------------------------------------------------

QCoro::Task<> HostCaptureController::syncPointerVisibility() {
    // Without control for the client, the host's own pointer is left as it is. No member is used
    // after the wait, so no QPointer is needed.
    if (!_hostAllowControl()) co_return;
    try {
        co_await HostBridge::setCursorVisible(_hostShowCursor);
    } catch (const std::exception&) {
        // The pointer keeps its state; nothing else depends on it.
    }
}

std::string HostCaptureController::monitorListMessage() const {
    return InputProtocol::encodeMonitorList(_monitors, _hostMonitorIndex);
}

void HostCaptureController::sendMonitorListToClient() {
    if (!_isHost()) return;
    _session.sendControlText(monitorListMessage());
}

// ---- The client's requests ------------------------------------------------------------------

QCoro::Task<> HostCaptureController::handleSwitchMonitor(int index) {
    if (!_isHost()) co_return;
    // The index goes on unchecked; captureHostScreen clamps it to the sources listed at that time.
    co_await recaptureHost(index);
}

QCoro::Task<> HostCaptureController::handleQualityMode(std::string mode) {
    if (!_isHost()) co_return;
    QPointer<HostCaptureController> self(this);
    const QualityPreset preset = parseQualityPreset(mode);
    // Must precede the apply step, because a recapture in it reads the frame rate from the
    // session's quality.
    _session.setQuality(preset);
    co_await applyHostVideoQuality(preset);
    if (self) _notify();
}

QCoro::Task<> HostCaptureController::handleCursorOption(bool show) {
    if (!_isHost()) co_return;
    QPointer<HostCaptureController> self(this);
    // Compared before the option is overwritten. A repeated request with the same value still
    // syncs the host's pointer but does not recapture.
    const bool changed = show != _hostShowCursor;
    // Stored before the next call, which reads it; on the portal, the recapture then finds a cast
    // with the other cursor mode and opens a new one.
    _hostShowCursor = show;
    co_await syncPointerVisibility();
    if (!self || !changed) co_return;
    co_await recaptureHost(_hostMonitorIndex);
}

QCoro::Task<> HostCaptureController::handleResolutionAdapt(bool enabled, std::optional<int> width,
                                                           std::optional<int> height) {
    if (!_isHost()) co_return;
    QPointer<HostCaptureController> self(this);
    const std::uint64_t generation = _generation();
    if (enabled) {
        // Width and height fall back separately: a request with width 1600 and no height asks for
        // 1600 x 720.
        const bool switched = co_await HostBridge::setDisplayResolution(
            _hostMonitorIndex, width.value_or(kDefaultAdaptWidth),
            height.value_or(kDefaultAdaptHeight));
        if (!switched) co_return;  // refused: the capture and its limits stay as they are
    } else {
        co_await HostBridge::restoreDisplayResolution();
    }
    // Needed here because recaptureHost notes the generation afresh; without this check, a mode
    // change that outlasted its session would recapture in the following one.
    if (!self || _generation() != generation) co_return;
    // The monitor's rectangle changed with its mode: capture it again so the video follows,
    // which applies the preset after it.
    co_await recaptureHost(_hostMonitorIndex);
}

}  // namespace pellora
