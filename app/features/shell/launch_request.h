#pragma once
// LaunchRequest: what a launch of the program asks of the program that already runs for the
// same installation (SingleInstance carries it across): show the window, connect to a desk
// (--connect, with the password read from standard input if one was), or ask the user whether
// to connect to a desk (a pellora:// link).
//
// On the local socket a request is one short message, ended by the sender closing the
// connection, at most kMaxLaunchRequestBytes long:
//   "show\n"
//   "connect ID\n", optionally followed by "password TEXT\n"
//   "link ID\n"
// ID is a desk ID as normalizeDeviceId leaves it (9 digits, the first not 0); TEXT is UTF-8
// without a line break. The receiver treats the message as outside input: anything else is
// refused whole.

#include <QByteArray>
#include <QString>
#include <optional>

namespace pellora {

inline constexpr qsizetype kMaxLaunchRequestBytes = 4096;

struct LaunchRequest {
    enum class Kind {
        show,     // only bring the window forward
        connect,  // connect to deskId at once
        link,     // ask whether to connect to deskId
    };
    Kind kind = Kind::show;
    QString deskId;                   // connect and link: a valid desk ID
    std::optional<QString> password;  // connect only: the desk's unattended password

    bool operator==(const LaunchRequest&) const = default;
};

// The message for `request`; empty when it cannot be sent (an invalid desk ID, a password
// with a line break or one that makes the message too long).
QByteArray encodeLaunchRequest(const LaunchRequest& request);

// The request in `message`, or nothing when it is not exactly one of the forms above.
std::optional<LaunchRequest> decodeLaunchRequest(const QByteArray& message);

}  // namespace pellora
