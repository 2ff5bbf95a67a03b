#pragma once
// The scene of the multi-process tests: a local pellora-signal, a host desk and a client desk,
// each `pellora` on an Xvfb display of its own with its own installation directory.

#include <gtest/gtest.h>

#include <QImage>
#include <QPointF>
#include <QTemporaryDir>
#include <chrono>
#include <memory>

#include "desk_process.h"
#include "services/testing/signal_server_process.h"
#include "test_support/xvfb_server.h"

namespace pellora::e2e {

inline const QString kHostPassword = QStringLiteral("e2e host password");
constexpr int kHostWidth = 1280;
constexpr int kHostHeight = 720;

class E2eTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    // The client desk's X server (1280x800); a fixture whose client runs elsewhere gives one
    // it can reach there.
    virtual std::unique_ptr<test_support::XvfbServer> startClientScreen();

    // A signaling server in `dataDir` (a sub-directory of the test's directory).
    std::unique_ptr<test_support::SignalServerProcess> startServer(const QString& dataDir,
                                                                   QStringList extraArgs = {});
    // Starts the host desk (unattended access with kHostPassword) against `url` and waits until
    // it is registered; its ID is in _hostId.
    void startHost(const QString& url);
    // Starts the client desk against `url` with `arguments`, `input` on its standard input.
    void startClient(const QString& url, const QStringList& arguments = {},
                     const QByteArray& input = {});
    // Starts the client connecting to the host by --connect and --password-stdin and waits
    // until the session is connected on both sides and video arrives. The client reaches the
    // server at `clientUrl` when it is given (it sits on another network than the host).
    void connectClientToHost(const QString& url, const QString& clientUrl = {});
    // Connects the running client to the host from its dashboard: the ID typed into the
    // connect card, then the password typed into the prompt; waits until video arrives.
    void connectFromDashboard();
    // Waits until the session is connected on both sides and the client's video has the
    // host's full screen size.
    void waitForSession();
    // Whether both desks are back without a session, the client on its dashboard.
    void expectBothIdle();
    // Whether the client's window shows `expected` (the host's screen) in its video box
    // within `limit`: the mean colours of a grid of cells match.
    void expectClientShows(const QImage& expected,
                           std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Whether the client's window shows `expected` now (see expectClientShows); `report`
    // gets the colours compared.
    bool clientShows(const QImage& expected, QString* report = nullptr);
    // Moves the pointer over the client's video box to the fraction `at` of its size and
    // whether the host's pointer arrives at the same fraction of the host's screen within
    // `limit`.
    void expectPointerMoveReachesHost(const QPointF& at,
                                      std::chrono::milliseconds limit = std::chrono::seconds(5));

    QTemporaryDir _dir;
    std::unique_ptr<test_support::XvfbServer> _hostScreen;
    std::unique_ptr<test_support::XvfbServer> _clientScreen;
    std::unique_ptr<test_support::SignalServerProcess> _server;
    std::unique_ptr<DeskProcess> _host;
    std::unique_ptr<DeskProcess> _client;
    QString _hostId;
};

}  // namespace pellora::e2e
