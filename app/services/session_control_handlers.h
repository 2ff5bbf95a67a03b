#pragma once
// SessionControlHandlers: the control-message dispatch's view of one session attempt. The host's
// requests go to the host parts; what the host reports goes into the client's attempt.
//
// Thread: the Qt main thread. Made for one dispatched message; when the attempt goes away while
// the message is being handled, the rest of it does nothing.

#include <QPointer>

#include "services/control_message_dispatch.h"
#include "services/session_attempt.h"

namespace pellora {

class SessionControlHandlers final : public ControlMessageHandlers {
  public:
    explicit SessionControlHandlers(SessionAttempt& attempt);

    SessionRole role() const override;
    SessionPhase phase() const override;
    bool hostAllowControl() const override;

    QCoro::Task<> onClipboardText(std::string text) override;
    QCoro::Task<> onSwitchMonitor(int index) override;
    QCoro::Task<> onQualityMode(std::string mode) override;
    QCoro::Task<> onCursorOption(bool show) override;
    QCoro::Task<> onAudioMute(bool mute) override;
    QCoro::Task<> onResolutionAdapt(bool enabled, std::optional<int> width,
                                    std::optional<int> height) override;

    void onMonitorList(std::vector<RemoteMonitorInfo> monitors, int active) override;
    void onHostPlatform(std::string platform) override;
    void onHostAllowsControl(bool allow) override;
    void onResumeTicket(std::string ticket) override;
    void onVideoAdaptation(bool adapting, int kbps, int fps) override;

    QCoro::Task<> sendControlText(std::string text) override;
    void onPong() override;
    QCoro::Task<> onFileTransferMessage(nlohmann::ordered_json message) override;

  private:
    QPointer<SessionAttempt> _attempt;
};

}  // namespace pellora
