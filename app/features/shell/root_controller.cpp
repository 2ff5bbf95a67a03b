/*
 * Gives QML a small view of the session manager: getters read its current state on each call and
 * the actions pass straight to it. Nothing is cached here, so the manager's single change signal,
 * forwarded as this object's own, is enough for the bound properties to be read again.
 */
#include "features/shell/root_controller.h"

#include <QQmlEngine>

#include "features/session/screen/session_screen_controller.h"
#include "features/shell/file_offer_prompt_controller.h"
#include "services/web_rtc_session_manager.h"

namespace pellora {

RootController::RootController(WebRtcSessionManager& sessionManager, QObject* parent)
    : QObject(parent), _session(sessionManager) {
    connect(&_session, &WebRtcSessionManager::changed, this, &RootController::changed);
}

// Both conditions matter: a host in a connected session gives false, and so does a client once its
// phase is back to idle.
bool RootController::showSession() const {
    return _session.role() == SessionRole::client && _session.phase() != SessionPhase::idle;
}

QString RootController::connectingText() const {
    const QString status = _session.statusTextOrEmpty();
    return status.isEmpty() ? QStringLiteral("Connecting...") : status;
}

bool RootController::awaitingPassword() const {
    return _session.awaitingPassword();
}

QString RootController::passwordTitle() const {
    const QString peer = _session.peerNameText();
    return QStringLiteral("Password for ") +
           (peer.isEmpty() ? QStringLiteral("Remote Desk") : peer);
}

void RootController::cancel() {
    _session.endSessionByUser();
}

void RootController::submitPassword(const QString& password, bool remember) {
    if (password.isEmpty()) return;
    _session.submitPasswordText(password, remember);
}

void RootController::cancelPassword() {
    _session.cancelPasswordPrompt();
}

QObject* RootController::createSessionScreen(QObject* fileOfferPrompt, QObject* parent) {
    auto* prompt = qobject_cast<FileOfferPromptController*>(fileOfferPrompt);
    // The cast gives null for a null or foreign object. Without a parent nothing would delete the
    // new controller, so none is made.
    if (!prompt || !parent) return nullptr;
    auto* controller = new SessionScreenController(_session, prompt->service(), parent);
    // The screen's item owns it, not the JavaScript collector.
    QQmlEngine::setObjectOwnership(controller, QQmlEngine::CppOwnership);
    return controller;
}

}  // namespace pellora
