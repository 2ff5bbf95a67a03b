#pragma once
// HostInputController: the host's side of remote input. It takes the client's messages from
// the "pel-input" and "pel-events" channels, applies them to this machine through HostBridge,
// keeps the host user's two permission switches (remote control, file transfer), announces
// them to the client ("hp") and releases whatever the client holds pressed when a channel
// closes or control is turned off.
//
// Rules it keeps:
//  - input is applied only while the session is a connected host session, control is
//    allowed and the client's link binding verified (or the session needs none); anything
//    else is dropped at the receiver and again before it is applied;
//  - "mm" carries an optional sequence number "q": a move whose number is not above the
//    highest one applied is dropped; a move without one is always applied;
//  - at most one mouseMove call is outstanding; moves arriving meanwhile only replace the one
//    pending position, which is sent when the outstanding call returns;
//  - "md"/"mu" discard a pending (not yet sent) move, so it can never land after the button;
//  - "tt" types at most kMaxTypedText UTF-16 code units of its text (the rest is dropped with a
//    log line), handed to the host bridge kTypedTextPiece characters per call, one call per
//    event-loop turn, so a long text never freezes the desk; the rest stops when input stops
//    being allowed or the session ends.
// Each message is applied by its own task: a key or button can reach the host bridge while a
// move is still awaited. The channel to the plug-in keeps the order of calls, so a move that
// was already sent stays ahead of the button.
//
// The session it belongs to is read through HostSessionView (the session manager's role,
// phase and capture state) and the changes it makes are reported through it.
//
// Thread: the Qt main thread only. The session view must outlive this object. Tasks still waiting
// on HostBridge when this object is destroyed stop without touching it.

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "services/host_session_view.h"
#include "services/session_model.h"

namespace pellora {

namespace webrtc {
class DataChannel;
}

class HostInputController : public QObject {
    Q_OBJECT
  public:
    // A move that arrived while another was outstanding and has not been sent yet.
    struct PendingMove {
        int displayIndex = 0;
        double x = 0.0;
        double y = 0.0;
        bool operator==(const PendingMove&) const = default;
    };

    // Longest text one "tt" types, and how much of it one host bridge call types (the X11
    // injector makes several round trips per character).
    static constexpr qsizetype kMaxTypedText = 4096;
    static constexpr qsizetype kTypedTextPiece = 32;

    explicit HostInputController(HostSessionView& session, QObject* parent = nullptr);

    // ---- Channels ----------------------------------------------------------------------------
    // Attaches the receiver (handleInputText) and the close rule (onInputChannelClosed) to a
    // "pel-input" or "pel-events" channel. The connections end with the channel or this object.
    void bindInputChannel(webrtc::DataChannel* channel);

    // One text message of an input channel: dropped unless input is allowed now, dropped
    // silently when it is not a JSON object, otherwise applied without waiting (a failure is
    // logged as "Pellora: input injection failed: <error>").
    void handleInputText(const std::string& text);

    // An input or the control channel closed, or the link went down while connected: in the
    // host role, releases everything held (releaseAllInput).
    void onChannelClosed();

    // ---- Applying ----------------------------------------------------------------------------
    // Applies one decoded input message. Does nothing when input is not allowed or the type is
    // not an input type. Throws std::invalid_argument for a member of the wrong type and
    // passes HostBridge failures on.
    QCoro::Task<> applyHostInput(nlohmann::ordered_json message);

    // Sends the move now, or keeps it as the pending one while another move is outstanding.
    QCoro::Task<> dispatchHostMouseMove(int displayIndex, double x, double y);

    // Fire-and-forget HostBridge::releaseAll(); every failure is ignored.
    void releaseAllInput();

    // ---- Permissions -------------------------------------------------------------------------
    // The host session bar's switches. A value equal to the current one does nothing.
    // Turning control off discards the pending move, releases held input, shows the pointer
    // and, when the pointer is not drawn into the video and a peer connection exists, asks
    // for a recapture; turning it on in a host session sets the pointer visibility to the
    // drawn-pointer option (recapturing after it when the pointer is not drawn). Both announce
    // the new state ("hp") and notify.
    void setHostAllowControl(bool allow);
    void setHostAllowFileTransfer(bool allow);

    // Sends "hp" with the current permissions and this platform's name, in the host role.
    void sendHostPermissions();

    // {"t":"hp","ctl","ft","plat"} for the current permissions.
    std::string hostPermissionsMessage() const;

    // ---- Session life ------------------------------------------------------------------------
    // A host session starts: both permissions return to allowed (nothing is sent).
    void beginHostSession();
    // The session ended: permissions allowed again, sequence -1, nothing in flight or pending.
    void resetForSessionEnd();

    // ---- State -------------------------------------------------------------------------------
    bool hostAllowControl() const { return _hostAllowControl; }
    bool hostAllowFileTransfer() const { return _hostAllowFileTransfer; }
    // Host role, connected, control allowed, the client verified.
    bool hostInputAllowed() const;
    std::int64_t lastMoveSeq() const { return _lastMoveSeq; }
    bool moveInFlight() const { return _moveInFlight; }
    const std::optional<PendingMove>& pendingMove() const { return _pendingMove; }

  private:
    SessionRole _role() const;
    SessionPhase _phase() const;
    int _hostMonitorIndex() const;
    QCoro::Task<> _showPointerAfterControlOn();
    QCoro::Task<> _typeText(QString text);

    HostSessionView& _session;
    bool _hostAllowControl = true;
    bool _hostAllowFileTransfer = true;
    std::int64_t _lastMoveSeq = -1;
    bool _moveInFlight = false;
    std::optional<PendingMove> _pendingMove;
    std::uint64_t _moveEpoch = 0;  // grows at every session end
};

}  // namespace pellora
