#pragma once
// The connection a launch asks for (--connect at start-up or from a second launch, a desk link
// once the user confirmed it), made the same way every time.

#include <QCoroTask>
#include <QString>
#include <optional>

namespace pellora {

class AppSettings;
class WebRtcSessionManager;

// Connects to `deskId` under the saved desk's name when the address book has it, trying
// `password` first, else the password remembered for that desk. The settings and the session
// manager must outlive the task.
QCoro::Task<> connectAsLaunched(AppSettings& settings, WebRtcSessionManager& sessionManager,
                                QString deskId, std::optional<QString> password);

}  // namespace pellora
