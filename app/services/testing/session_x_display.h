#pragma once
// Test support: a private Xvfb server for session tests whose host captures its screen. It is
// started once per test program (the first call of ensureSessionXDisplay) and $DISPLAY points
// at it; the server dies with the program.

#include <sys/prctl.h>

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <csignal>

namespace pellora::test_support {

// Starts the server when none runs yet and sets $DISPLAY. Returns an empty string on
// success, else why it could not start.
inline QString ensureSessionXDisplay() {
    // Never deleted: the server must outlive every test, and it ends with the program.
    static QProcess* server = nullptr;
    static QString error;
    if (server) return error;
    server = new QProcess;
    server->setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
    // -displayfd 1: the server picks a free display and writes its number to standard output.
    server->start(QStringLiteral("Xvfb"),
                  {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                   QStringLiteral("0"), QStringLiteral("1280x720x24"), QStringLiteral("-nolisten"),
                   QStringLiteral("tcp"), QStringLiteral("+extension"), QStringLiteral("RANDR"),
                   QStringLiteral("-noreset")});
    if (!server->waitForStarted(5000)) {
        error = QStringLiteral("cannot run Xvfb: ") + server->errorString();
        return error;
    }
    QByteArray number;
    while (!number.contains('\n') && server->waitForReadyRead(10000)) {
        number += server->readAllStandardOutput();
    }
    number = number.trimmed();
    if (number.isEmpty()) {
        error = QStringLiteral("Xvfb did not report a display");
        return error;
    }
    qputenv("DISPLAY", QByteArrayLiteral(":") + number);
    return error;
}

}  // namespace pellora::test_support
