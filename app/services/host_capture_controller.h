#pragma once
// HostCaptureController: the host's screen capture, display list and video quality.
//
// It captures one monitor of the X display, or one stream of the desktop portal's screen cast
// on Wayland, into the peer connection's video sender, builds
// the display list the client sees ("ml": "Monitor N" for sources without a name), switches
// displays, recaptures when the drawn-pointer option or the frame rate changes, writes the
// quality preset's encoding limits to the sender (lowered by HostVideoAdaptation while the
// link carries less), keeps the host's own pointer visible or
// hidden to match the drawn-pointer option while the client has control, and adapts the
// display mode on the client's request ("ra").
//
// Every capture and every quality change runs on one SerialQueue, so two never overlap. Each
// long step notes the session generation (read through HostSessionView) and stops silently as
// soon as it changed; a recapture or quality change that fails is logged and the previous capture
// stays in use.
//
// On Wayland one screen cast serves the whole session (the portal may ask its user before it
// starts one); it is opened again only when the drawn-pointer option changes, which is the
// cast's cursor mode, and closed at the session's end. The portal is asked to keep its grant:
// the restore token it answers with opens the next cast (of this session, a later one, or a
// later run where the options keep it) without asking its user again, where the portal
// supports that.
//
// Thread: the Qt main thread only. The session view (the session manager) must outlive this
// object; the peer connection it returns is only used until the next wait.

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "protocol/quality_preset.h"
#include "protocol/remote_monitor_info.h"
#include "services/host_session_view.h"
#include "services/host_video_adaptation.h"
#include "services/serial_queue.h"
#include "services/session_model.h"
#include "webrtc/screen_sources.h"

namespace pellora {

namespace webrtc {
class PeerConnection;
class PortalScreenCast;
}  // namespace webrtc

// A capture that could not start. `stateError` marks the failures whose message is meant for
// the user as it stands ("No display capture source available").
class HostCaptureError : public std::runtime_error {
  public:
    HostCaptureError(const std::string& message, bool stateError)
        : std::runtime_error(message), _stateError(stateError) {}
    bool stateError() const { return _stateError; }

  private:
    bool _stateError;
};

struct HostCaptureOptions {
    // Where the pictures come from: an X display, or (a Wayland session, where no X client
    // sees the desktop) the desktop portal's screen cast.
    enum class Source { xDisplay, desktopPortal };
    Source source = Source::xDisplay;
    // The X display captured ("" = $DISPLAY). The host bridge must drive the same display,
    // so that one display index means the same monitor for capture, input and display modes.
    std::string display;
    // The D-Bus address of the bus the desktop portal is on; "" = the session bus.
    QString portalBus;
    // The longest wait for one of the portal's answers (it may be asking its user).
    std::chrono::milliseconds portalTimeout{30'000};
    // Where the portal's restore token outlives the run (the secret store); without them it
    // is kept in memory only. loadGrant is asked once, before the first cast.
    std::function<QCoro::Task<QString>()> loadGrant;
    std::function<QCoro::Task<>(QString)> saveGrant;
    // The preset is applied once more this long after the session became connected.
    std::chrono::milliseconds qualityReapplyDelay{1200};
    // How the video follows the link within the preset.
    HostVideoAdaptationOptions adaptation;

    // The source of this program's session: the portal where WAYLAND_DISPLAY names a
    // compositor (as the host bridge then drives it), else $DISPLAY.
    static HostCaptureOptions forThisSession();
};

class HostCaptureController : public QObject {
    Q_OBJECT
  public:
    explicit HostCaptureController(HostSessionView& session, HostCaptureOptions options = {},
                                   QObject* parent = nullptr);

    // ---- Session life ------------------------------------------------------------------------
    // A host session starts: the drawn-pointer option is the request's wish; the display list
    // and capture state of an earlier session are cleared.
    void beginHostSession(bool showCursor);

    // The first capture of a session, after the peer connection exists: on the queue, capture
    // display 0, then apply the session's preset. Throws HostCaptureError when no capture could
    // be opened (the session start fails with it); returns quietly when `generation` became
    // stale.
    QCoro::Task<> startCapture(std::uint64_t generation);

    // The session became connected: the pointer visibility follows the option, the preset is
    // applied, and once more after qualityReapplyDelay if the same session is still a
    // connected host session.
    void onSessionConnected();
    // The link came back while connected: the pointer visibility follows the option again.
    void onLinkRestored();
    // The session ended: display list, index, capture and frame rate cleared; a pending
    // re-application of the preset is dropped. (The session end restores the pointer and the
    // display modes itself.)
    void resetForSessionEnd();

    // ---- Capture and quality -----------------------------------------------------------------
    // Captures display `wanted` (clamped to the sources) for `generation` without queueing:
    // lists the sources, rebuilds the monitor list, opens the capture with the cursor option
    // and the preset's frame rate (falling back as captureAttempts says), puts it on the video
    // sender and sends "ml". Throws HostCaptureError (nothing attached) when no capture opens.
    QCoro::Task<> captureHostScreen(int wanted, std::uint64_t generation);
    // On the queue: capture `wanted`, then apply the session's preset. Failures are logged
    // ("Pellora: recapture failed: ...") and not passed on.
    QCoro::Task<> recaptureHost(int wanted);
    // On the queue: applyHostVideoQualityImpl for the current generation. Failures are logged
    // ("Pellora: quality change failed: ...") and not passed on.
    QCoro::Task<> applyHostVideoQuality(QualityPreset preset);
    // Recaptures first when the running capture's frame rate differs from the preset's (a
    // failure there is ignored), then writes the preset's limits to the video sender (a
    // failure is logged as "Pellora: failed to apply quality mode <name>: ...").
    QCoro::Task<> applyHostVideoQualityImpl(QualityPreset preset, std::uint64_t generation);

    // While the client has control: HostBridge::setCursorVisible(hostShowCursor()); failures
    // are ignored.
    QCoro::Task<> syncPointerVisibility();

    // Sends "ml" with the monitor list and the captured index, in the host role.
    void sendMonitorListToClient();

    // ---- The client's control requests (host role) ---------------------------------------
    // "sm": recapture display `index`.
    QCoro::Task<> handleSwitchMonitor(int index);
    // "qm": the preset for `mode` (parseQualityPreset) becomes the session's and is applied.
    QCoro::Task<> handleQualityMode(std::string mode);
    // "cur": the drawn-pointer option; the host's pointer follows it while control is allowed;
    // a change recaptures the current display so the capture's cursor option follows.
    QCoro::Task<> handleCursorOption(bool show);
    // "ra": with `enabled`, switches the captured display towards width x height (1280 x 720
    // when absent) and stops when the host bridge refuses; otherwise restores the display
    // modes. Then the current display is captured again (the monitor's size changed) and the
    // preset applied.
    QCoro::Task<> handleResolutionAdapt(bool enabled, std::optional<int> width,
                                        std::optional<int> height);

    // ---- State -------------------------------------------------------------------------------
    const std::vector<webrtc::ScreenSource>& captureSources() const { return _captureSources; }
    const std::vector<RemoteMonitorInfo>& monitors() const { return _monitors; }
    int hostMonitorIndex() const { return _hostMonitorIndex; }
    bool hostShowCursor() const { return _hostShowCursor; }
    std::optional<int> captureFrameRate() const { return _captureFrameRate; }
    // The capture on the video sender, when one is running.
    const std::optional<webrtc::DisplayCapture>& currentCapture() const { return _hostStream; }
    // How the video follows the link now.
    const HostVideoAdaptation& videoAdaptation() const { return _adaptation; }
    // Captures opened so far (each successful captureHostScreen counts one).
    int captureCount() const { return _captureCount; }
    // "ml" for the current list.
    std::string monitorListMessage() const;

  private:
    std::uint64_t _generation() const;
    webrtc::PeerConnection* _peerConnection() const;
    QualityPreset _quality() const;
    bool _hostAllowControl() const;
    bool _isHost() const;
    void _notify();
    QCoro::Task<> _recaptureThenApply(int wanted, std::uint64_t generation);
    // The session's screen cast with the current cursor option, opened when there is none
    // (or it has the other cursor mode). Throws HostCaptureError with the portal's reason.
    QCoro::Task<std::shared_ptr<webrtc::PortalScreenCast>> _portalCast();
    void _onReapplyTimer();

    HostSessionView& _session;
    HostCaptureOptions _options;
    SerialQueue _queue;

    std::vector<webrtc::ScreenSource> _captureSources;
    std::vector<RemoteMonitorInfo> _monitors;
    int _hostMonitorIndex = 0;
    bool _hostShowCursor = false;
    std::optional<webrtc::DisplayCapture> _hostStream;
    std::shared_ptr<webrtc::PortalScreenCast> _cast;  // Wayland: the session's screen cast
    QString _restoreToken;  // Wayland: restores the portal's last grant; kept across sessions
    bool _grantLoaded = false;
    std::optional<int> _captureFrameRate;
    int _captureCount = 0;
    HostVideoAdaptation _adaptation;
    QTimer _reapplyTimer;  // the second application of the preset after connecting
    std::uint64_t _reapplyGeneration = 0;
};

}  // namespace pellora
