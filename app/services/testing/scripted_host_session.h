/*
 * Passes each call on a session view to a function the test has put in, and falls back to an
 * inherited or written-out answer when that slot is empty. The slots sit in one public struct held
 * by the view and are looked up on every call, so a test can fill or swap one between calls. A
 * filled slot runs inside the caller's own call and its result goes back unchanged.
 */
#pragma once
// Test support: a HostSessionView whose answers and actions a test scripts one by one. A part
// left empty keeps the view's "no session" default.

#include <functional>
#include <string>

#include "services/host_session_view.h"

namespace pellora::test_support {

// Calling an empty std::function throws std::bad_function_call, so the override that uses a slot
// must test it first; a new slot needs the same check.
struct HostSessionScript {
    std::function<std::uint64_t()> generation;
    std::function<webrtc::PeerConnection*()> peerConnection;
    std::function<bool()> hasPeerConnection;
    std::function<SessionRole()> role;
    std::function<SessionPhase()> phase;
    std::function<QualityPreset()> quality;
    std::function<void(QualityPreset)> setQuality;
    std::function<bool()> hostAllowControl;
    std::function<int()> hostMonitorIndex;
    std::function<bool()> hostShowCursor;
    std::function<void()> recaptureCurrentDisplay;
    std::function<void(std::string)> sendControlText;
    std::function<void(bool)> setFileTransferAllowed;
    std::function<void()> notify;
};

class ScriptedHostSession final : public HostSessionView {
  public:
    HostSessionScript script;

    std::uint64_t generation() const override {
        return script.generation ? script.generation() : HostSessionView::generation();
    }
    // The null is written out here, not taken from the base class as in generation(), so it does
    // not follow a change of the base default.
    webrtc::PeerConnection* peerConnection() const override {
        return script.peerConnection ? script.peerConnection() : nullptr;
    }
    bool hasPeerConnection() const override {
        return script.hasPeerConnection ? script.hasPeerConnection()
                                        : HostSessionView::hasPeerConnection();
    }
    SessionRole role() const override { return script.role ? script.role() : SessionRole::none; }
    SessionPhase phase() const override {
        return script.phase ? script.phase() : SessionPhase::idle;
    }
    QualityPreset quality() const override {
        return script.quality ? script.quality() : HostSessionView::quality();
    }
    // Does not feed quality(): to read a new preset back, a test has to let both slots share a
    // variable.
    void setQuality(QualityPreset preset) override {
        if (script.setQuality) script.setQuality(preset);
    }
    // Control counts as allowed when unscripted, so a test of refused control must script false.
    bool hostAllowControl() const override {
        return script.hostAllowControl ? script.hostAllowControl() : true;
    }
    int hostMonitorIndex() const override {
        return script.hostMonitorIndex ? script.hostMonitorIndex() : 0;
    }
    // && stops at an empty slot, which gives false without calling it.
    bool hostShowCursor() const override {
        return script.hostShowCursor && script.hostShowCursor();
    }
    void recaptureCurrentDisplay() override {
        if (script.recaptureCurrentDisplay) script.recaptureCurrentDisplay();
    }
    void sendControlText(std::string text) override {
        if (script.sendControlText) script.sendControlText(std::move(text));
    }
    void setFileTransferAllowed(bool allowed) override {
        if (script.setFileTransferAllowed) script.setFileTransferAllowed(allowed);
    }
    void notify() override {
        if (script.notify) script.notify();
    }
};

}  // namespace pellora::test_support
