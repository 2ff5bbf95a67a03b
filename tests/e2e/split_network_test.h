#pragma once
// Whole-program tests whose client is on a network of its own (SplitNetwork): the client's
// programs run in its namespace and reach the signaling server over the veth pair, on a screen
// they reach through its socket file. A failing test prints where each side's session stood,
// beside the programs' logs. Skipped where no split network can be made (not root).

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QString>
#include <cstdio>
#include <memory>

#include "e2e_fixture.h"
#include "split_network.h"

namespace pellora::e2e {

class SplitNetworkTest : public E2eTest {
  protected:
    void SetUp() override {
        QString whyNot;
        _network = SplitNetwork::create(&whyNot);
        if (!_network) GTEST_SKIP() << whyNot.toStdString();
        E2eTest::SetUp();
        if (HasFatalFailure()) return;
        _client->setNetworkNamespace(_network->clientNamespace());
        ASSERT_TRUE(_network->forwardToLoopback(_server->port()))
            << _network->error().toStdString();
    }

    std::unique_ptr<test_support::XvfbServer> startClientScreen() override {
        QString error;
        auto screen = SplitNetwork::startClientScreen(1280, 800, &error);
        if (!screen) ADD_FAILURE() << error.toStdString();
        return screen;
    }

    void TearDown() override {
        if (HasFailure()) {
            for (DeskProcess* desk : {_host.get(), _client.get()}) {
                if (!desk) continue;
                std::fprintf(stderr, "---- %s session state\n%s\n", qPrintable(desk->name()),
                             QJsonDocument(desk->state(QStringLiteral("session")))
                                 .toJson(QJsonDocument::Indented)
                                 .constData());
            }
        }
        E2eTest::TearDown();
        _network.reset();
    }

    // The signaling server as the client reaches it, over the veth pair.
    QString clientUrl() const {
        return QStringLiteral("ws://%1:%2/ws").arg(_network->hostAddress()).arg(_server->port());
    }

    std::unique_ptr<SplitNetwork> _network;
};

}  // namespace pellora::e2e
