// How a program in a session ends when it is told to from outside: a termination signal (a
// desktop's log-out, a service manager, kill) and an X server that goes away under the host.

#include <gtest/gtest.h>

#include <csignal>

#include "core/testing/run_task.h"
#include "e2e_fixture.h"
#include "protocol/input_protocol.h"
#include "screen_modes.h"
#include "services/session_texts.h"
#include "services/testing/session_test_desk.h"
#include "services/testing/wait_until.h"

namespace pellora::e2e {
namespace {

using namespace std::chrono_literals;
using test_support::runTask;
using test_support::waitUntil;

// The host is ended by a signal while a client has switched its display to another mode. The
// client is a desk in this process: a desktop client asks for a mode only from a touch screen.
TEST_F(E2eTest, TerminatingTheHostEndsTheSessionForTheClientAndRestoresItsDisplay) {
    ScreenModes modes(_hostScreen->displayName(), {QSize(800, 600)});
    const QSize sizeBefore = modes.currentSize();
    ASSERT_EQ(sizeBefore, QSize(kHostWidth, kHostHeight));
    const QString url = _server->url().toString();
    startHost(url);
    if (HasFatalFailure()) return;
    auto client = test_support::startSessionTestDesk(url, test_support::loopbackSessionTiming());
    ASSERT_TRUE(client->registered());
    runTask(client->manager->connectToDesk(std::nullopt, _hostId, kHostPassword));
    ASSERT_TRUE(waitUntil([&] { return client->connected(); }, 30s));
    ASSERT_TRUE(_host->waitForState(QStringLiteral("session"), QStringLiteral("phase"),
                                    QStringLiteral("connected")));
    // Asked again until the mode switches: the host takes the request only once its side of
    // the session is up, which can be a little after the client's.
    ASSERT_TRUE(waitUntil(
        [&] {
            runTask(client->manager->sendControlMessage(
                InputProtocol::encodeResolutionAdapt(true, 600, 800)));
            return waitUntil([&] { return modes.currentSize() == QSize(800, 600); }, 1s);
        },
        15s));

    ASSERT_TRUE(_host->sendSignal(SIGTERM));
    EXPECT_TRUE(
        waitUntil([&] { return client->manager->lastError() == session_text::kRemoteEnded; }, 2s))
        << client->manager->lastError().value_or(QStringLiteral("(no error)")).toStdString();
    const std::optional<DeskProcess::Ending> ending = _host->waitForEnd(5s);
    ASSERT_TRUE(ending) << "the host still runs";
    EXPECT_FALSE(ending->bySignal) << "the host was ended by signal " << ending->code;
    EXPECT_EQ(ending->code, 0);
    EXPECT_EQ(modes.currentSize(), sizeBefore);
}

TEST_F(E2eTest, TerminatingTheClientReturnsTheHostToIdleReadyForTheNextSession) {
    const QString url = _server->url().toString();
    connectClientToHost(url);
    if (HasFatalFailure()) return;

    ASSERT_TRUE(_client->sendSignal(SIGTERM));
    EXPECT_TRUE(_host->waitForState(QStringLiteral("session"), QStringLiteral("phase"),
                                    QStringLiteral("idle"), 2s));
    const std::optional<DeskProcess::Ending> ending = _client->waitForEnd(5s);
    ASSERT_TRUE(ending) << "the client still runs";
    EXPECT_FALSE(ending->bySignal) << "the client was ended by signal " << ending->code;
    EXPECT_EQ(ending->code, 0);

    startClient(url, {QStringLiteral("--connect"), _hostId, QStringLiteral("--password-stdin")},
                kHostPassword.toUtf8() + '\n');
    if (HasFatalFailure()) return;
    waitForSession();
}

TEST_F(E2eTest, TheHostsXServerGoingAwayEndsTheSessionWithoutACrash) {
    connectClientToHost(_server->url().toString());
    if (HasFatalFailure()) return;

    ASSERT_EQ(::kill(_hostScreen->processId(), SIGKILL), 0);
    const std::optional<DeskProcess::Ending> ending = _host->waitForEnd(20s);
    ASSERT_TRUE(ending) << "the host still runs without its X server";
    EXPECT_FALSE(ending->bySignal) << "the host was ended by signal " << ending->code;
    EXPECT_NE(ending->code, 0);
    // Told by the host: its link supervision alone would take far longer.
    EXPECT_TRUE(_client->waitForState(QStringLiteral("session"), QStringLiteral("phase"),
                                      QStringLiteral("idle"), 5s));
}

}  // namespace
}  // namespace pellora::e2e
