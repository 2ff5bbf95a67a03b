#pragma once
// The stage of a benchmark of whole programs: a directory of its own, an Xvfb display for the
// host and one for the client, and a local pellora-signal that both desks register with.
// Thread: the Qt main thread.

#include <QString>
#include <QTemporaryDir>
#include <cstdio>

#include "services/testing/signal_server_process.h"
#include "test_support/xvfb_server.h"

namespace pellora::bench {

struct DeskStage {
    DeskStage(int width, int height)
        : hostScreen(width, height),
          clientScreen(width, height),
          server(QStringLiteral(PELLORA_SIGNAL_BINARY), dir.path()) {}

    // Starts the signaling server; false, having said what failed, when the displays or the
    // server do not run.
    bool start() {
        if (!hostScreen.running() || !clientScreen.running()) {
            std::fprintf(stderr, "Xvfb did not start\n");
            return false;
        }
        if (!server.start()) {
            std::fprintf(stderr, "pellora-signal did not start:\n%s\n", qPrintable(server.log()));
            return false;
        }
        return true;
    }

    QTemporaryDir dir;
    test_support::XvfbServer hostScreen;
    test_support::XvfbServer clientScreen;
    test_support::SignalServerProcess server;
};

}  // namespace pellora::bench
