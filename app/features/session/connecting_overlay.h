#pragma once
// The connecting overlay that stands in for the remote video until the session is
// connected, as a state function of the session manager's values, plus the password
// prompt's form rules and the quick-type dialog's rule.
//
// Pure values and functions; the form is a plain value owned by the overlay's view.

#include <QString>
#include <optional>
#include <string>

namespace pellora {

struct ConnectingOverlayState {
    enum class View {
        none,      // connected: the video is shown
        progress,  // spinner, status line, "Cancel" (ends the session)
        password,  // the unattended password prompt
    };
    View view = View::none;
    QString statusLine;     // progress: the status text, or "Connecting..."
    QString passwordTitle;  // password: "Password for " + peer name, or "Remote Desk"
    // password: why the prompt is back ("Wrong password. Please try again."), or "" the first
    // time. The manager's status moves on to the prompt's own text when the host challenges
    // again, so the notice follows the attempt's error, which stays until the next request.
    QString passwordNotice;
    bool operator==(const ConnectingOverlayState&) const = default;
};

// `connected`: the phase is connected. `awaitingPassword`, `statusText`, `peerName` and
// `lastError` are the session manager's properties of the same names ("" when it has none);
// `attemptsLeft` its passwordAttemptsLeft (-1: the host did not say).
ConnectingOverlayState connectingOverlayState(bool connected, bool awaitingPassword,
                                              const QString& statusText, const QString& peerName,
                                              const QString& lastError = {}, int attemptsLeft = -1);

// The password prompt's form; a fresh one for every overlay, so both flags start true.
struct PasswordPromptForm {
    bool remember = true;  // "Remember password for this desk"
    bool obscure = true;   // the text shows as dots

    struct Submission {
        std::optional<QString> password;  // nothing: cancelled
        bool remember = false;
        bool operator==(const Submission&) const = default;
    };
    // "Connect" or Enter: nothing while the field is empty (the prompt stays), else the
    // password with the remember choice (the session manager's submitPassword).
    std::optional<Submission> submit(const QString& text) const;
    // "Cancel": submitPassword with no password, which ends the attempt.
    static Submission cancel() { return {}; }
};

// The quick-type dialog's result: one "tt" with the whole text when it is not empty and the
// session is connected; nothing otherwise.
std::optional<std::string> quickTypeMessage(const QString& text, bool connected);

}  // namespace pellora
