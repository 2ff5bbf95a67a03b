#pragma once
// LaunchRequestHandler carries out what launches of the program ask for: this launch's own
// command line and the requests of later launches that SingleInstance receives. A connect
// request connects at once (connectAsLaunched: the user typed the ID); a link request only
// asks (DeskLinkPromptController). Requests that arrive while the services are still being
// made wait for attach() and are then carried out in order.
//
// Thread and lifetime: the Qt main thread only. The services and the prompt given to attach()
// must outlive the handler.

#include <QList>
#include <functional>

#include "features/shell/launch_request.h"

namespace pellora {

class AppServices;
class DeskLinkPromptController;

class LaunchRequestHandler {
  public:
    // `showWindow` brings the main window forward (shown, raised, not minimised).
    explicit LaunchRequestHandler(std::function<void()> showWindow);

    // The services are ready: carries out what waited for them.
    void attach(AppServices& services, DeskLinkPromptController& prompt);

    // This launch's own request. The window stays as the command line left it (--tray).
    void handleOwn(const LaunchRequest& request);
    // A later launch's request: the window is shown first, whatever was asked.
    void handleAnother(const LaunchRequest& request);

  private:
    void _carryOut(const LaunchRequest& request);

    std::function<void()> _showWindow;
    AppServices* _services = nullptr;
    DeskLinkPromptController* _prompt = nullptr;
    QList<LaunchRequest> _waiting;
};

}  // namespace pellora
