#pragma once
// The session's vocabulary: which side this desk plays (SessionRole), how far a session has
// come (SessionPhase) and the host's record of a request waiting for the local user's
// decision (IncomingConnectionRequest). Plain values; the enumerations are readable from QML.

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QVariantMap>

namespace pellora {

namespace session_enums {
Q_NAMESPACE

enum class SessionRole {
    none,    // no session
    client,  // this desk asked another desk for its screen
    host,    // this desk shares its screen with a client
};
Q_ENUM_NS(SessionRole)

enum class SessionPhase {
    idle,             // no session
    requesting,       // client: "connect_request" sent, waiting for the host
    waitingApproval,  // host: a request waits for the local user's decision
    authenticating,   // client: challenged, password prompt or proof out; host: challenge out
    negotiating,      // accepted; peer connection being set up, waiting for the link
    connected,        // the peer link came up
};
Q_ENUM_NS(SessionPhase)

}  // namespace session_enums

using session_enums::SessionPhase;
using session_enums::SessionRole;

// "none", "client", "host" / "idle", "requesting", ... (the enumerators' names).
QString sessionRoleName(SessionRole role);
QString sessionPhaseName(SessionPhase phase);

// Host side: a connection request shown in the approval dialog. Immutable once made.
struct IncomingConnectionRequest {
    QString sessionId;  // the client's session ID
    QString fromId;     // the client's device ID as received
    QString name;       // the client's name from the message, else its formatted ID
    QString platform;   // the client's platform from the message, else "unknown"

    // {"sessionId", "fromId", "name", "platform"} for the dialog.
    QVariantMap toVariantMap() const;

    bool operator==(const IncomingConnectionRequest&) const = default;
};

}  // namespace pellora
