#pragma once
// HostSessionView: what the host parts (HostCaptureController, HostInputController) see of the
// session they serve, and the few things they tell it. The session manager answers for its
// current attempt; tests answer for a scripted session.
//
// Every default describes "no session": generation 0, role none, phase idle, no peer
// connection, the balanced preset, control allowed, display 0, no drawn pointer; the actions
// do nothing.
//
// Thread: the Qt main thread. The peer connection returned is only used until the caller's
// next wait.

#include <cstdint>
#include <string>

#include "protocol/quality_preset.h"
#include "services/session_model.h"

namespace pellora {

namespace webrtc {
class PeerConnection;
}

class HostSessionView {
  public:
    virtual ~HostSessionView() = default;

    // ---- The session -------------------------------------------------------------------
    // Grows with every attempt and tear-down: work started for one generation stops when it
    // changed.
    virtual std::uint64_t generation() const { return 0; }
    virtual SessionRole role() const { return SessionRole::none; }
    virtual SessionPhase phase() const { return SessionPhase::idle; }
    virtual webrtc::PeerConnection* peerConnection() const { return nullptr; }
    virtual bool hasPeerConnection() const { return peerConnection() != nullptr; }
    // The session's preset, and storing a new one ("qm").
    virtual QualityPreset quality() const { return QualityPreset::balanced; }
    virtual void setQuality(QualityPreset) {}

    // ---- What the other host part keeps ------------------------------------------------
    virtual bool hostAllowControl() const { return true; }
    // The client's binding of the session to the link verified, or the session needs none
    // (see SessionBinding): until then the host applies nothing the client sends.
    virtual bool clientVerified() const { return true; }
    // The display being captured; the display of input messages without "d".
    virtual int hostMonitorIndex() const { return 0; }
    // The pointer is drawn into the captured video.
    virtual bool hostShowCursor() const { return false; }
    // Captures the current display again (so the pointer is drawn or not), without waiting.
    virtual void recaptureCurrentDisplay() {}

    // ---- Actions -----------------------------------------------------------------------
    // Sends a text on "pel-control" without waiting; dropped when the channel is not open.
    virtual void sendControlText(std::string) {}
    // The host user's file-transfer switch changed.
    virtual void setFileTransferAllowed(bool) {}
    // The client's input arrived: files on their way to it give way for a moment, as the
    // picture shares their way.
    virtual void inputArrived() {}
    // Listeners must be told of a change.
    virtual void notify() {}
};

}  // namespace pellora
