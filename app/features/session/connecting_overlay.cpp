#include "features/session/connecting_overlay.h"

#include "features/session/session_screen_texts.h"
#include "protocol/input_protocol.h"
#include "services/session_texts.h"

namespace pellora {

ConnectingOverlayState connectingOverlayState(bool connected, bool awaitingPassword,
                                              const QString& statusText, const QString& peerName,
                                              const QString& lastError, int attemptsLeft) {
    using View = ConnectingOverlayState::View;
    if (connected) return {};
    if (awaitingPassword) {
        // A lockout ends the attempt, so a prompt only ever follows a plain wrong password.
        QString notice;
        if (lastError.startsWith(session_text::kInvalidPassword)) {
            notice = session_text::kWrongPasswordRetry;
            if (attemptsLeft > 0) {
                notice +=
                    QLatin1Char(' ') + session_screen_text::attemptsBeforeLockout(attemptsLeft);
            }
        }
        return {View::password,
                {},
                session_screen_text::kPasswordFor +
                    (peerName.isEmpty() ? session_screen_text::kRemoteDesk : peerName),
                notice};
    }
    return {
        View::progress, statusText.isEmpty() ? session_screen_text::kConnecting : statusText, {}};
}

std::optional<PasswordPromptForm::Submission> PasswordPromptForm::submit(
    const QString& text) const {
    if (text.isEmpty()) return std::nullopt;
    return Submission{text, remember};
}

std::optional<std::string> quickTypeMessage(const QString& text, bool connected) {
    if (text.isEmpty() || !connected) return std::nullopt;
    return InputProtocol::encodeTypeText(text.toStdString());
}

}  // namespace pellora
