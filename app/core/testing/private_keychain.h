#pragma once
// Test support: a keychain of the test process's own.
//
// The keychain tests talk to a real Secret Service: gnome-keyring-daemon on a private
// D-Bus session bus (dbus-run-session), with its keyring in a fresh temporary home,
// unlocked with a test password. Nothing touches the developer's own session or keyring.
// The bus and the daemon end with the test process (they wait on a pipe it holds open).

#include <QString>

namespace pellora::test_support {

// Starts the private Secret Service once per process and points the process at it
// (DBUS_SESSION_BUS_ADDRESS). Call it before anything in the process uses D-Bus. Returns
// "" when the service runs, else what failed (missing programs are named).
QString ensurePrivateSecretService();

// Points the process at a session bus that does not exist, so that every keychain call
// fails at once. Call it before anything in the process uses D-Bus. With `forGood`, a
// later ensurePrivateSecretService() refuses to start one.
void disableSecretService(bool forGood = false);

}  // namespace pellora::test_support
