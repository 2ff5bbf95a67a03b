#pragma once
// What the connect card says about the desk ID being typed, before anything is sent: the ID
// is read the way every ID is (white space dropped) and must then be 9 digits not starting
// with 0, and not this desk's own.
//
// Pure values and functions.

#include <QString>

namespace pellora {

struct DeskIdInputCheck {
    bool valid = false;  // "Connect" may send it
    // What the field says under it: a hint while the ID is still being typed ("7 of 9
    // digits"), an error when it cannot become a desk ID, "" when valid or empty.
    QString message;
    bool isError = false;
    bool operator==(const DeskIdInputCheck&) const = default;
};

// `ownId`: this desk's ID (any spacing; empty when it has none yet).
DeskIdInputCheck checkDeskIdInput(const QString& text, const QString& ownId);

}  // namespace pellora
