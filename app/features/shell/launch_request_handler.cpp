/*
 * Routes a launch request to the window, the link prompt or a new connection. handleOwn and
 * handleAnother both end in _carryOut, which keeps connect and link requests in _waiting until
 * attach has stored the services. Connecting runs as a detached task, so the handler does not wait
 * for its outcome.
 */
#include "features/shell/launch_request_handler.h"

#include "core/detached_task.h"
#include "features/shell/app_services.h"
#include "features/shell/connect_as_launched.h"
#include "features/shell/desk_link_prompt_controller.h"

namespace pellora {

LaunchRequestHandler::LaunchRequestHandler(std::function<void()> showWindow)
    : _showWindow(std::move(showWindow)) {}

void LaunchRequestHandler::attach(AppServices& services, DeskLinkPromptController& prompt) {
    _services = &services;
    _prompt = &prompt;
    // The list is emptied before the loop and _services is already set, so _carryOut acts on each
    // request and does not queue it again.
    for (const LaunchRequest& request : std::exchange(_waiting, {})) _carryOut(request);
}

void LaunchRequestHandler::handleOwn(const LaunchRequest& request) {
    _carryOut(request);
}

void LaunchRequestHandler::handleAnother(const LaunchRequest& request) {
    _showWindow();
    _carryOut(request);
}

void LaunchRequestHandler::_carryOut(const LaunchRequest& request) {
    if (request.kind == LaunchRequest::Kind::show) return;
    if (!_services) {
        _waiting.append(request);
        return;
    }
    if (request.kind == LaunchRequest::Kind::link) {
        _prompt->ask(request.deskId);
        return;
    }
    startDetached(connectAsLaunched(_services->settings(), _services->sessionManager(),
                                    request.deskId, request.password),
                  QStringLiteral("connect"));
}

}  // namespace pellora
