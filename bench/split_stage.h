#pragma once
// The stage of a benchmark whose client is on a network of its own: a split network (see
// tests/e2e/split_network.h) that forwards the stage's signaling server to the client's side,
// the desk stage, and a client screen the client's programs reach through its socket file (the
// stage's own client screen, in this namespace, is left idle). Thread: the Qt main thread.

#include <QString>
#include <cstdio>
#include <memory>

#include "desk_stage.h"
#include "split_network.h"
#include "test_support/xvfb_server.h"

namespace pellora::bench {

struct SplitStage {
    // Starts all three; false, having said what failed, when one does not.
    bool start(int width, int height) {
        QString whyNot;
        network = e2e::SplitNetwork::create(&whyNot);
        if (!network) {
            std::fprintf(stderr, "no split network: %s\n", qPrintable(whyNot));
            return false;
        }
        stage = std::make_unique<DeskStage>(width, height);
        if (!stage->start()) return false;
        if (!network->forwardToLoopback(stage->server.port())) {
            std::fprintf(stderr, "%s\n", qPrintable(network->error()));
            return false;
        }
        clientScreen = e2e::SplitNetwork::startClientScreen(width, height, &whyNot);
        if (!clientScreen) {
            std::fprintf(stderr, "%s\n", qPrintable(whyNot));
            return false;
        }
        return true;
    }

    std::unique_ptr<e2e::SplitNetwork> network;
    std::unique_ptr<DeskStage> stage;
    std::unique_ptr<test_support::XvfbServer> clientScreen;
};

}  // namespace pellora::bench
