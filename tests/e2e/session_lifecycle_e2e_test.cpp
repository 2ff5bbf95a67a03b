// Sessions begun and ended through the programs' windows, and the signaling service around
// them: ending from either side, a server restarted while the desks are idle, and two desks
// registered on different nodes of one Redis-backed service.

#include <gtest/gtest.h>

#include <QProcess>
#include <QTcpServer>

#include "e2e_fixture.h"
#include "services/testing/wait_until.h"

namespace pellora::e2e {
namespace {

using namespace std::chrono_literals;

// The host's screen as X reports it, to see that a session leaves it as it found it.
QString screenMode(const QString& display) {
    return runOnDisplay(display, QStringLiteral("xrandr"), {QStringLiteral("--current")})
        .value_or(QString())
        .section(QLatin1Char('\n'), 0, 0);
}

TEST_F(E2eTest, EndingFromEitherSideReturnsBothToTheDashboard) {
    const QString url = _server->url().toString();
    const QString modeBefore = screenMode(_host->display());
    connectClientToHost(url);
    if (HasFatalFailure()) return;

    // The client's "End".
    ASSERT_TRUE(_client->clickItem(QStringLiteral("endButton")));
    expectBothIdle();
    EXPECT_EQ(screenMode(_host->display()), modeBefore);

    // A second session from the client's dashboard, ended by the host's "Disconnect".
    connectFromDashboard();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(_host->clickItem(QStringLiteral("Disconnect")));
    expectBothIdle();
    EXPECT_EQ(screenMode(_host->display()), modeBefore);
}

TEST_F(E2eTest, AfterTheServerRestartsWhileIdleBothDesksRegisterAgainAndConnect) {
    const QString url = _server->url().toString();
    startHost(url);
    if (HasFatalFailure()) return;
    startClient(url);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(_client->waitForState(QStringLiteral("signaling"), QStringLiteral("state"),
                                      QStringLiteral("connected")));

    const quint16 port = _server->port();
    _server->kill();
    EXPECT_TRUE(_client->waitForState(QStringLiteral("signaling"), QStringLiteral("state"),
                                      QStringLiteral("disconnected"), 10s));
    ASSERT_TRUE(_server->start(port)) << _server->log().toStdString();
    EXPECT_TRUE(_host->waitForState(QStringLiteral("signaling"), QStringLiteral("state"),
                                    QStringLiteral("connected"), 30s));
    EXPECT_TRUE(_client->waitForState(QStringLiteral("signaling"), QStringLiteral("state"),
                                      QStringLiteral("connected"), 30s));

    connectFromDashboard();
}

// A real redis-server on a free loopback port, without persistence.
class RedisProcess {
  public:
    explicit RedisProcess(const QString& dir) {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        _port = probe.serverPort();
        probe.close();
        _process.setWorkingDirectory(dir);
        _process.start(QStringLiteral("redis-server"),
                       {QStringLiteral("--port"), QString::number(_port), QStringLiteral("--bind"),
                        QStringLiteral("127.0.0.1"), QStringLiteral("--save"), QString(),
                        QStringLiteral("--appendonly"), QStringLiteral("no")});
    }
    ~RedisProcess() {
        _process.terminate();
        _process.waitForFinished(5'000);
    }
    bool ready() {
        return test_support::waitUntil(
            [this] {
                QProcess ping;
                ping.start(QStringLiteral("redis-cli"),
                           {QStringLiteral("-p"), QString::number(_port), QStringLiteral("ping")});
                return ping.waitForFinished(2'000) &&
                       ping.readAllStandardOutput().trimmed() == "PONG";
            },
            10s);
    }
    QString url() const { return QStringLiteral("redis://127.0.0.1:%1").arg(_port); }

  private:
    QProcess _process;
    quint16 _port = 0;
};

TEST_F(E2eTest, DesksOnTwoNodesOfOneRedisBackedServiceConnect) {
    RedisProcess redis(_dir.path());
    ASSERT_TRUE(redis.ready());
    const QStringList cluster = {QStringLiteral("--redis"), redis.url(),
                                 QStringLiteral("--node-heartbeat-ms"), QStringLiteral("200")};
    auto nodeA = startServer(QStringLiteral("node-a"), cluster);
    auto nodeB = startServer(QStringLiteral("node-b"), cluster);
    ASSERT_TRUE(nodeA && nodeB);

    startHost(nodeA->url().toString());
    if (HasFatalFailure()) return;
    startClient(nodeB->url().toString(),
                {QStringLiteral("--connect"), _hostId, QStringLiteral("--password-stdin")},
                kHostPassword.toUtf8() + '\n');
    if (HasFatalFailure()) return;
    waitForSession();
}

}  // namespace
}  // namespace pellora::e2e
