#pragma once
// The dispatch of "pel-control" messages, for both roles: which message is handled in which
// role and state, what its members mean, and which handler gets it. The handlers (the
// session manager, with the host capture and file transfer services behind it) do the work.
//
// Rules:
//  - "cb" (host, connected, control allowed): a non-empty text goes to onClipboardText;
//  - "ra" (host, connected, control allowed): the display-mode request, which changes the
//    host's screen and so counts as control;
//  - "ml", "hp" (client): the monitor list; whether the host lets the client control it, and a
//    non-empty platform name;
//  - "rt" (client): the host's resume ticket, as sent;
//  - "va" (client): whether the host's video is held below its preset by the link, at what
//    bit rate (kbit/s) and frame rate;
//  - "sm", "qm", "cur", "am" (host): the display, preset name, drawn-pointer option and
//    audio mute;
//  - "ping" (either): answered with {"t":"pong"}; "pong" (either): onPong;
//  - "fm", "fa", "fc", "fd", "fx" (either): the whole object to onFileTransferMessage;
//  - anything else, and every message whose role condition does not hold, is ignored
//    without an answer.
// A message of a handled type whose members have the wrong JSON type fails with
// std::invalid_argument ("malformed \"<t>\" message"), which the control binding logs as
// "Pellora: control message failed: ..."; the next message is handled normally.
//
// Thread: the Qt main thread (the handlers' thread). The handlers must outlive the returned
// task.

#include <QCoroTask>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "protocol/remote_monitor_info.h"
#include "services/session_model.h"

namespace pellora {

class ControlMessageHandlers {
  public:
    virtual ~ControlMessageHandlers() = default;

    // The session as it is when the message arrives.
    virtual SessionRole role() const = 0;
    virtual SessionPhase phase() const = 0;
    virtual bool hostAllowControl() const = 0;

    // Host.
    virtual QCoro::Task<> onClipboardText(std::string text) = 0;
    virtual QCoro::Task<> onSwitchMonitor(int index) = 0;
    virtual QCoro::Task<> onQualityMode(std::string mode) = 0;
    virtual QCoro::Task<> onCursorOption(bool show) = 0;
    virtual QCoro::Task<> onAudioMute(bool mute) = 0;
    // Absent sizes stay absent (the default size is the handler's business).
    virtual QCoro::Task<> onResolutionAdapt(bool enabled, std::optional<int> width,
                                            std::optional<int> height) = 0;

    // Client.
    virtual void onMonitorList(std::vector<RemoteMonitorInfo> monitors, int active) = 0;
    virtual void onHostPlatform(std::string platform) = 0;
    virtual void onHostAllowsControl(bool allow) = 0;
    virtual void onResumeTicket(std::string ticket) = 0;
    virtual void onVideoAdaptation(bool adapting, int kbps, int fps) = 0;

    // Either role.
    virtual QCoro::Task<> sendControlText(std::string text) = 0;
    virtual void onPong() = 0;
    virtual QCoro::Task<> onFileTransferMessage(nlohmann::ordered_json message) = 0;
};

// Handles one decoded control message (a JSON object; anything else is ignored).
QCoro::Task<> dispatchControlMessage(ControlMessageHandlers& handlers,
                                     nlohmann::ordered_json message);

}  // namespace pellora
