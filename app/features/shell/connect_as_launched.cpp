#include "features/shell/connect_as_launched.h"

#include "core/app_settings.h"
#include "services/web_rtc_session_manager.h"

namespace pellora {

QCoro::Task<> connectAsLaunched(AppSettings& settings, WebRtcSessionManager& sessionManager,
                                QString deskId, std::optional<QString> password) {
    std::optional<QString> name;
    if (const std::optional<SavedDesk> known = settings.findSavedDesk(deskId)) {
        name = known->alias;
        if (!password) password = known->savedPassword;
    }
    // Not a coroutine itself: the task it hands back owns its arguments.
    return sessionManager.connectToDesk(std::move(name), std::move(deskId), std::move(password));
}

}  // namespace pellora
