// WebRtcSessionManager's handshake, authentication and session end: managers on desks of
// their own, each with its own settings and SignalingService, talking through the real
// pellora-signal on loopback. Some tests play one side by hand with a bare desk (a
// SignalingService without a manager) to send what a well-behaved manager never would.
// The host bridge answers through an in-process handler on its channel that records calls.

#include "services/web_rtc_session_manager.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/app_settings.h"
#include "core/utf8.h"
#include "host_bridge/host_bridge.h"
#include "host_bridge/method_channel.h"
#include "protocol/device_id.h"
#include "protocol/signaling_messages.h"
#include "services/file_transfer_service.h"
#include "services/session_texts.h"
#include "services/testing/session_x_display.h"
#include "services/testing/signal_server_process.h"
#include "services/testing/test_desk.h"
#include "services/testing/wait_until.h"

namespace pellora {
namespace {

using namespace std::chrono_literals;
using test_support::runTask;
using test_support::SignalServerProcess;
using test_support::spinFor;
using test_support::TestDesk;
using test_support::TestDeskOptions;
using test_support::waitUntil;

// Long enough never to fire by accident on a loaded machine, short enough for a test run.
SessionTiming relaxedTiming() {
    // Just these two limits are named; the other fields of SessionTiming keep their own defaults.
    // Tests that need another field short start from this value and overwrite it, as the approval
    // notice test does with approvalNoticeDelay.
    return {.handshakeTimeout = 20s, .approvalTimeout = 20s};
}
// Short, but longer than starting a host session's capture takes (which is several times
// slower in the sanitizer run).
SessionTiming quickTiming() {
    // The scale stretches the limit where the machine is slow: a factor of 4 would make both
    // limits 1200 ms. Both share one value, so a test using this timing cannot tell from the delay
    // alone which limit fired; it checks the error text for that.
    const auto limit = 300ms * test_support::waitScale();
    return {.handshakeTimeout = limit, .approvalTimeout = limit};
}

// A desk with a session manager, plus the statuses it showed.
struct SessionDesk {
    // The manager is built from references to the desk's parts and to the transfer service, so it
    // is declared after both. Members are destroyed in reverse order, which makes the manager go
    // first. Keep this order when adding members that the manager uses.
    std::unique_ptr<TestDesk> desk;
    std::unique_ptr<FileTransferService> transfers;
    std::unique_ptr<WebRtcSessionManager> manager;
    // Successive equal texts are stored once, and an absent status is stored as an empty string. A
    // text can still occur several times with others in between, so tests look for a text with
    // contains() or lastIndexOf() and do not rely on fixed positions.
    QStringList statuses;
    // Counts each `changed` signal, including those that leave the status text as it was. Tests
    // compare it with an earlier reading to prove that listeners were told, or that they were not.
    int changes = 0;
};

// `->` reaches the manager; the desk's own parts have named accessors.
class DeskHandle {
  public:
    // The SessionDesk lives on the heap and keeps its address when the handle is moved. The
    // listener connected in sessionDesk() holds a raw pointer to it, so storing the SessionDesk by
    // value here would leave that pointer dangling after a move.
    explicit DeskHandle(std::unique_ptr<SessionDesk> desk) : _desk(std::move(desk)) {}
    // Some tests reset the manager to play a host that vanished. Until a new one is put in its
    // place this returns null, so `->` and idle() must not be used in between; desk(), id() and
    // the recorded statuses still work.
    WebRtcSessionManager* operator->() { return _desk->manager.get(); }
    SessionDesk& operator*() { return *_desk; }
    TestDesk* desk() { return _desk->desk.get(); }
    // The plain form of the ID, without the spaces formatDeviceId() adds. The manager reports
    // peers in this form too, whichever form was typed.
    QString id() { return _desk->desk->settings().deviceId(); }
    bool idle() { return _desk->manager->phase() == SessionPhase::idle; }
    const QStringList& statuses() { return _desk->statuses; }
    int changes() { return _desk->changes; }

  private:
    std::unique_ptr<SessionDesk> _desk;
};

struct BridgeCall {
    QString method;
    QVariant arguments;
};

// Each test gets its own server process and its own temporary directory. The bridge handler,
// however, is registered once under the channel name, so bridgeCalls mixes the calls of every
// manager in the test. The exact list comparisons work because the client side makes no bridge
// calls in those tests.
class SessionManagerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A failed ASSERT here makes GoogleTest skip the test body, but TearDown still runs.
        // TearDown therefore must not depend on the server having been started.
        ASSERT_TRUE(_dir.isValid());
        // Hosts capture their screen before they accept.
        const QString display = test_support::ensureSessionXDisplay();
        // The helper returns an error text, empty when the display is ready, so the text itself
        // serves as the failure message.
        ASSERT_TRUE(display.isEmpty()) << display.toStdString();
        _server = std::make_unique<SignalServerProcess>(QStringLiteral(PELLORA_SIGNAL_BINARY),
                                                        _dir.path());
        ASSERT_TRUE(_server->start()) << _server->log().toStdString();
        ChannelMessenger::instance().setHandler(
            ChannelSide::platform, QString::fromLatin1(HostBridge::kChannelName),
            [this](const QString& method, const QVariant& args, const MethodReply& reply) {
                // Recorded before the reply is chosen, so calls that fail or are held back appear
                // in the list as well, in the order they arrived.
                bridgeCalls.push_back({method, args});
                if (method == QStringLiteral("checkScreenCapturePermission")) {
                    // The flag is read at the moment of the call, not when the handler is
                    // installed. A test can set it at any time before a host accepts.
                    reply.answer(MethodResponse::success(screenGranted));
                } else if (method == QStringLiteral("restoreDisplayResolution") && holdRestore) {
                    // The reply is kept and not answered, so the caller stays suspended until the
                    // test answers heldReply. There is room for one: a second restore call while
                    // holdRestore is set would replace the first reply, which then could no longer
                    // be answered.
                    heldReply = reply;
                } else if (method == QStringLiteral("stopAudioCapture") && failAudioStop) {
                    reply.answer(MethodResponse::error(QStringLiteral("audio_failed")));
                } else {
                    // Every other method succeeds without a value. A test for a bridge call whose
                    // result matters needs its own branch above this one.
                    reply.answer(MethodResponse::success());
                }
            });
    }

    void TearDown() override {
        // The messenger is a process-wide instance and outlives the fixture, while the handler has
        // captured `this`. Left installed, it would write into a destroyed fixture as soon as a
        // later call came in on the channel.
        ChannelMessenger::instance().setHandler(ChannelSide::platform,
                                                QString::fromLatin1(HostBridge::kChannelName), {});
    }

    // Starts a desk on this test's server and returns once its link is up, so a caller can send or
    // be addressed at once. EXPECT is used because ASSERT needs a function returning void: after a
    // failure the desk is still returned, and the test goes on with the failure recorded.
    std::unique_ptr<TestDesk> bareDesk() {
        TestDeskOptions options;
        options.signalingUrl = _server->url().toString();
        auto desk = std::make_unique<TestDesk>(std::move(options));
        desk->service().connect();
        EXPECT_TRUE(waitUntil([&] { return desk->service().state() == SignalingState::connected; }))
            << _server->log().toStdString();
        return desk;
    }

    // Builds on bareDesk(), so signaling is connected before the manager exists. The listener is
    // attached after the manager's constructor has run; anything announced during construction is
    // therefore not part of `statuses` or `changes`.
    DeskHandle sessionDesk(SessionTiming timing = relaxedTiming()) {
        auto result = std::make_unique<SessionDesk>();
        result->desk = bareDesk();
        result->transfers = std::make_unique<FileTransferService>();
        result->manager = std::make_unique<WebRtcSessionManager>(
            *result->transfers, result->desk->settings(), result->desk->service(), timing);
        // The lambda needs a pointer that survives the move of `result` into the handle below. The
        // connection belongs to the manager as sender, so it ends with that manager; a replacement
        // put in by a test is not listened to, and the statuses stay as they were.
        SessionDesk* raw = result.get();
        QObject::connect(raw->manager.get(), &WebRtcSessionManager::changed, [raw] {
            ++raw->changes;
            const QString status = raw->manager->statusTextOrEmpty();
            // Compares with the last entry alone, which collapses repeats but keeps the order: A,
            // A, B, A is stored as A, B, A.
            if (raw->statuses.isEmpty() || raw->statuses.back() != status) {
                raw->statuses.append(status);
            }
        });
        return DeskHandle(std::move(result));
    }

    // Sets the unattended password on `desk` (PBKDF2, version 2).
    static void enableUnattended(DeskHandle& desk, const QString& password) {
        // runTask drives the coroutine until it has finished, so the password is in place when a
        // client connects. The ASSERT below leaves just this helper on failure; the calling test
        // carries on.
        runTask(desk.desk()->settings().setUnattendedPassword(password, true));
        ASSERT_TRUE(desk.desk()->settings().unattendedEnabled());
    }

    // The last envelope of `type` a bare desk received.
    static std::optional<SignalingEnvelope> last(TestDesk& desk, const std::string& type) {
        // Searches from the newest message backwards and returns a copy, which stays valid while
        // further messages are appended to the desk's list. The result is empty when no such
        // message has arrived, so wait for the count first where the test dereferences it at once.
        const auto& all = desk.messages();
        const auto it = std::find_if(all.rbegin(), all.rend(),
                                     [&](const SignalingEnvelope& m) { return m.type == type; });
        if (it == all.rend()) return std::nullopt;
        return *it;
    }

    // Counts what this desk received, not what it sent. To learn how many "session_end" messages a
    // client sent, ask the host's desk. Messages the server produces itself are part of the count.
    static int countType(DeskHandle& desk, const std::string& type) {
        return desk.desk()->countOfType(type);
    }

    // Reduces the calls to their names so that a test can compare the whole sequence at once,
    // which catches missing, extra and reordered calls alike.
    std::vector<QString> bridgeMethods() const {
        std::vector<QString> methods;
        for (const BridgeCall& call : bridgeCalls) methods.push_back(call.method);
        return methods;
    }

    // Client asks host; both reach negotiating after the host's user accepts.
    void reachNegotiatingAttended(DeskHandle& client, DeskHandle& host) {
        // The host enters negotiating while it accepts, and the client does so when the acceptance
        // arrives. Waiting for the client is thus enough, and the host is checked without another
        // wait. A failed ASSERT returns from this helper alone, not from the test that called it.
        runTask(client->connectToDesk(QStringLiteral("Office"), host.id()));
        ASSERT_TRUE(waitUntil([&] { return host->hasPendingRequest(); }));
        runTask(host->acceptIncomingRequest(*host->pendingRequest()));
        ASSERT_TRUE(waitUntil([&] { return client->phase() == SessionPhase::negotiating; }));
        ASSERT_EQ(host->phase(), SessionPhase::negotiating);
    }

    // The plug-in's wake-from-sleep event.
    static void sendSystemResumed() {
        // Opens the same channel from the platform side, so the call travels towards the app as
        // the plug-in's own would. Waiting for the answer means the event has been handled when
        // this returns, and a test can check its effect directly.
        MethodChannel plugin(QString::fromLatin1(HostBridge::kChannelName), ChannelSide::platform);
        bool answered = false;
        plugin.invokeMethod(QStringLiteral("onSystemResumed"), QVariant(),
                            [&answered](const MethodResponse&) { answered = true; });
        ASSERT_TRUE(waitUntil([&] { return answered; }));
    }

    // Declared before the server, and so destroyed after it: the process is gone before the
    // directory it was started with is removed.
    QTemporaryDir _dir;
    std::unique_ptr<SignalServerProcess> _server;
    // Tests clear this just before the step they examine, so that the calls made while the session
    // was set up do not count.
    std::vector<BridgeCall> bridgeCalls;
    bool screenGranted = true;
    bool failAudioStop = false;
    // Keeps "restoreDisplayResolution" unanswered (in heldReply) to hold a tear-down open.
    bool holdRestore = false;
    // Empty until a held restore call arrives, which lets a test wait for has_value() as the sign
    // that the tear-down has reached that step.
    std::optional<MethodReply> heldReply;
};

// ---- Attended ----------------------------------------------------------------------------

TEST_F(SessionManagerTest, AttendedAcceptNegotiatesAndClientEndRestoresHost) {
    auto host = sessionDesk();
    auto client = sessionDesk();
    // Both choices are stored before connecting because the request carries them. The checks on
    // requestedShowCursor() and requestedQuality() below show them arriving at the host.
    runTask(client.desk()->settings().setShowRemoteCursor(true));
    runTask(client.desk()->settings().setQualityPreset(QualityPreset::speed));

    const QString spaced = fromUtf8(formatDeviceId(host.id().toStdString()));
    // Without a name the typed text becomes the peer's name, spaces included, while the ID is
    // reduced to its plain form. That is why peerId() and peerName() are compared with different
    // strings below.
    runTask(client->connectToDesk(std::nullopt, spaced));
    EXPECT_EQ(client->role(), SessionRole::client);
    EXPECT_EQ(client->phase(), SessionPhase::requesting);
    EXPECT_EQ(client->peerId(), host.id());
    EXPECT_EQ(client->peerName(), spaced);
    EXPECT_EQ(client->statusText(),
              QStringLiteral("Connecting to ") + spaced + QStringLiteral("..."));
    ASSERT_TRUE(client->sessionId().has_value());
    EXPECT_EQ(client->sessionId()->size(), 32);

    ASSERT_TRUE(waitUntil([&] { return host->hasPendingRequest(); }));
    // Copied, because accepting clears the manager's pending request and the copy is still needed
    // as the argument of that call.
    const IncomingConnectionRequest request = *host->pendingRequest();
    EXPECT_EQ(host->role(), SessionRole::host);
    EXPECT_EQ(host->phase(), SessionPhase::waitingApproval);
    EXPECT_EQ(request.sessionId, *client->sessionId());
    EXPECT_EQ(request.fromId, client.id());
    EXPECT_EQ(request.name, QStringLiteral("Test Desk"));
    EXPECT_EQ(request.platform, QStringLiteral("linux"));
    EXPECT_EQ(host->requestedQuality(), QualityPreset::speed);
    EXPECT_TRUE(host->requestedShowCursor());

    // The call returns after the capture has been prepared and the client answered, so the host's
    // new state can be checked without waiting.
    runTask(host->acceptIncomingRequest(request));
    EXPECT_FALSE(host->hasPendingRequest());
    EXPECT_EQ(host->phase(), SessionPhase::negotiating);
    EXPECT_EQ(host->statusText(), QStringLiteral("Preparing screen capture..."));
    EXPECT_EQ(host->quality(), QualityPreset::speed);
    // The order matters: permission is checked before anything on the host's machine is changed.
    // The cursor call is there because this client asked for a visible remote cursor, and its
    // argument is checked in the next step.
    ASSERT_EQ(bridgeMethods(), (std::vector<QString>{QStringLiteral("checkScreenCapturePermission"),
                                                     QStringLiteral("setCursorVisible")}));
    EXPECT_EQ(bridgeCalls[1].arguments.toMap().value(QStringLiteral("visible")), QVariant(true));

    ASSERT_TRUE(waitUntil([&] { return client->phase() == SessionPhase::negotiating; }));
    EXPECT_EQ(client->statusText(), QStringLiteral("Establishing encrypted P2P stream..."));
    EXPECT_EQ(client->peerPlatform(), QStringLiteral("linux"));
    // Reconnecting is armed by the host's acceptance. An attempt that was declined or refused
    // leaves it unarmed, as other tests here check.
    EXPECT_TRUE(client->autoReconnectArmed());
    EXPECT_EQ(client->reconnectPeerId(), host.id());

    // The user ends: exactly one "session_end" reaches the host, which gives its machine back.
    bridgeCalls.clear();
    runTask(client->endSession());
    EXPECT_TRUE(client.idle());
    EXPECT_EQ(client->role(), SessionRole::none);
    EXPECT_FALSE(client->lastError().has_value());
    EXPECT_FALSE(client->autoReconnectArmed());
    // Idle alone would be too early a sign: the phase changes while the bridge calls of the
    // tear-down are still running. The count of four covers stopping audio, the cursor, releasing
    // input and restoring the resolution.
    ASSERT_TRUE(waitUntil([&] { return host.idle() && bridgeCalls.size() == 4; }));
    EXPECT_EQ(host->statusText(), QStringLiteral("Remote peer disconnected"));
    EXPECT_FALSE(host->lastError().has_value());
    EXPECT_EQ(bridgeMethods(),
              (std::vector<QString>{
                  QStringLiteral("stopAudioCapture"), QStringLiteral("setCursorVisible"),
                  QStringLiteral("releaseAll"), QStringLiteral("restoreDisplayResolution")}));
    EXPECT_EQ(bridgeCalls[1].arguments.toMap().value(QStringLiteral("visible")), QVariant(true));
    // A duplicate would arrive slightly later than the first message, so the count is taken after
    // a pause. Checked at once, it could be 1 even if a second one were on its way.
    spinFor(100ms);
    EXPECT_EQ(countType(host, "session_end"), 1);
}

// Tear-down steps are independent of each other: an error from stopping audio must not keep the
// cursor, the held input or the resolution from being restored. Ending also looks different from
// each side. A client whose host ends gets an error text, while a host whose client ends, as in
// the test before, gets none.
TEST_F(SessionManagerTest, HostEndRestoresMachineEvenWhenAudioStopFails) {
    auto host = sessionDesk();
    auto client = sessionDesk();
    reachNegotiatingAttended(client, host);
    failAudioStop = true;
    bridgeCalls.clear();
    // The task finishes after the last bridge call, so the list is complete here and needs no
    // wait.
    runTask(host->endSession());
    EXPECT_EQ(bridgeMethods(),
              (std::vector<QString>{
                  QStringLiteral("stopAudioCapture"), QStringLiteral("setCursorVisible"),
                  QStringLiteral("releaseAll"), QStringLiteral("restoreDisplayResolution")}));
    ASSERT_TRUE(waitUntil([&] { return client.idle(); }));
    EXPECT_EQ(client->lastError(), QStringLiteral("Remote desk ended the session"));
    EXPECT_EQ(client->statusText(), QStringLiteral("Remote peer disconnected"));
}

TEST_F(SessionManagerTest, DeclinedRequestEndsBothSides) {
    auto host = sessionDesk();
    auto client = sessionDesk();
    runTask(client->connectToDesk(QStringLiteral("Office"), host.id()));
    ASSERT_TRUE(waitUntil([&] { return host->hasPendingRequest(); }));
    // Rejecting answers with a rejection in place of an end message. The client takes its error
    // text from that answer, and the absence of "session_end" on both sides is checked at the
    // bottom.
    runTask(host->rejectIncomingRequest(*host->pendingRequest()));
    EXPECT_TRUE(host.idle());
    EXPECT_FALSE(host->hasPendingRequest());
    ASSERT_TRUE(waitUntil([&] { return client.idle(); }));
    EXPECT_EQ(client->lastError(), QStringLiteral("Connection declined by host"));
    EXPECT_FALSE(client->autoReconnectArmed());
    // Nothing on the host machine was touched, so nothing is restored: the host is free for
    // the next request at once.
    EXPECT_TRUE(bridgeCalls.empty());
    EXPECT_FALSE(host->isEnding());
    // The host declined: nobody sends "session_end".
    spinFor(100ms);
    EXPECT_EQ(countType(host, "session_end"), 0);
    EXPECT_EQ(countType(client, "session_end"), 0);
}

TEST_F(SessionManagerTest, StaleOrForeignRequestIsNotAccepted) {
    auto host = sessionDesk();
    auto client = sessionDesk();
    runTask(client->connectToDesk(QStringLiteral("Office"), host.id()));
    ASSERT_TRUE(waitUntil([&] { return host->hasPendingRequest(); }));
    IncomingConnectionRequest other = *host->pendingRequest();
    // Everything but the session ID still matches the pending request. This isolates the rule
    // under test: an answer counts when it names the session that is pending now, so a prompt left
    // over from an earlier request cannot accept or reject a newer one.
    other.sessionId = QStringLiteral("another-session");
    runTask(host->acceptIncomingRequest(other));
    runTask(host->rejectIncomingRequest(other));
    EXPECT_EQ(host->phase(), SessionPhase::waitingApproval);
    EXPECT_TRUE(host->hasPendingRequest());
    EXPECT_TRUE(bridgeCalls.empty());
}

TEST_F(SessionManagerTest, BusyHostAnswersAndKeepsItsSession) {
    auto host = sessionDesk();
    auto first = sessionDesk();
    auto second = sessionDesk();
    runTask(first->connectToDesk(QStringLiteral("Office"), host.id()));
    ASSERT_TRUE(waitUntil([&] { return host->hasPendingRequest(); }));
    // The complete request is kept and compared afterwards, which shows that the second caller
    // changed neither the pending session nor any field shown to the host's user.
    const IncomingConnectionRequest pending = *host->pendingRequest();

    runTask(second->connectToDesk(QStringLiteral("Office"), host.id()));
    ASSERT_TRUE(waitUntil([&] { return second.idle(); }));
    EXPECT_EQ(second->lastError(), QStringLiteral("Host is busy in another session"));
    EXPECT_EQ(host->phase(), SessionPhase::waitingApproval);
    EXPECT_EQ(host->pendingRequest(), pending);
    // The first client must not notice the second one: it is still waiting for the host's user,
    // not rejected or restarted.
    EXPECT_EQ(first->phase(), SessionPhase::requesting);
}

// The host alone has the short limit. The client's 20 seconds cannot run out first, so its end
// must come from the message the host sends on expiry.
TEST_F(SessionManagerTest, UnansweredRequestExpires) {
    auto host = sessionDesk(quickTiming());
    auto client = sessionDesk();
    runTask(client->connectToDesk(QStringLiteral("Office"), host.id()));
    ASSERT_TRUE(waitUntil([&] { return host->hasPendingRequest(); }));
    ASSERT_TRUE(waitUntil([&] { return host.idle(); }));
    EXPECT_EQ(host->lastError(), QStringLiteral("Connection request expired."));
    EXPECT_FALSE(host->hasPendingRequest());
    // The client hears about it.
    ASSERT_TRUE(waitUntil([&] { return client.idle(); }));
    EXPECT_EQ(client->lastError(), QStringLiteral("Remote desk ended the session"));
    EXPECT_EQ(countType(client, "session_end"), 1);
}

// A missing permission turns the acceptance into a rejection. The host's user did agree, so both
// sides get the same text naming the cause, and the permission is requested from the system
// exactly once.
TEST_F(SessionManagerTest, MissingScreenPermissionRejectsWithUnsupported) {
    screenGranted = false;
    auto host = sessionDesk();
    auto client = sessionDesk();
    runTask(client->connectToDesk(QStringLiteral("Office"), host.id()));
    ASSERT_TRUE(waitUntil([&] { return host->hasPendingRequest(); }));
    runTask(host->acceptIncomingRequest(*host->pendingRequest()));
    EXPECT_TRUE(host.idle());
    EXPECT_EQ(host->lastError(), session_text::kScreenPermissionMissing);
    ASSERT_TRUE(waitUntil([&] { return client.idle(); }));
    EXPECT_EQ(client->lastError(), session_text::kScreenPermissionMissing);
    const auto rejection = last(*client.desk(), "session_rejected");
    ASSERT_TRUE(rejection.has_value());
    EXPECT_EQ(rejection->payloadString("code"), "unsupported");
    EXPECT_TRUE(std::count_if(bridgeCalls.begin(), bridgeCalls.end(), [](const BridgeCall& c) {
                    return c.method == QStringLiteral("requestScreenCapturePermission");
                }) == 1);
}

// ---- Unattended ----------------------------------------------------------------------------

TEST_F(SessionManagerTest, UnattendedRightPasswordIsAcceptedWithoutPrompt) {
    auto host = sessionDesk();
    auto client = sessionDesk();
    enableUnattended(host, QStringLiteral("correct horse"));

    // Passing the password with the connect call lets the client answer the host's challenge
    // itself. The status checks below prove the route: verifying was shown, the password prompt
    // was not, and the host verified without asking its user.
    runTask(client->connectToDesk(QStringLiteral("Office"), host.id(),
                                  QStringLiteral("correct horse")));
    ASSERT_TRUE(waitUntil([&] { return client->phase() == SessionPhase::negotiating; }));
    EXPECT_EQ(host->phase(), SessionPhase::negotiating);
    EXPECT_FALSE(host->hasPendingRequest());
    EXPECT_TRUE(
        client.statuses().contains(QStringLiteral("Verifying unattended access password...")));
    EXPECT_FALSE(client.statuses().contains(QStringLiteral("Enter unattended access password")));
    EXPECT_TRUE(host.statuses().contains(QStringLiteral("Verifying Test Desk...")));
    // Signing in with the right password leaves no lock behind for this client's ID.
    EXPECT_FALSE(host->lockout().lockedFor(client.id().toStdString()).has_value());
}

TEST_F(SessionManagerTest, WrongTypedPasswordPromptsAgainThenRightOneIsAccepted) {
    auto host = sessionDesk();
    auto client = sessionDesk();
    enableUnattended(host, QStringLiteral("correct horse"));

    // No password is given, so the challenge from the host opens the prompt. The attempt stays in
    // the authenticating phase until submitPassword() supplies an answer.
    runTask(client->connectToDesk(QStringLiteral("Office"), host.id()));
    ASSERT_TRUE(waitUntil([&] { return client->awaitingPassword(); }));
    EXPECT_EQ(client->phase(), SessionPhase::authenticating);
    EXPECT_EQ(client->statusText(), QStringLiteral("Enter unattended access password"));
    // Each retry runs under a new session ID. Keeping the first one lets the wait below tell the
    // reopened prompt from the one that was just answered.
    const QString firstSession = *client->sessionId();

    client->submitPassword(QStringLiteral("wrong"), /*remember=*/true);
    EXPECT_FALSE(client->awaitingPassword());
    // A new attempt with a fresh session opens the prompt again.
    ASSERT_TRUE(waitUntil([&] {
        return client->awaitingPassword() && client->sessionId() != firstSession;
    })) << client->lastErrorOrEmpty().toStdString()
        << " / " << client.statuses().join(QStringLiteral(" | ")).toStdString();
    EXPECT_EQ(client->lastError(), QStringLiteral("Invalid unattended password"));
    // Five failures cause a lock, and one has been used: 5 - 1 = 4. The figure tells the user how
    // many tries remain.
    EXPECT_EQ(client->passwordAttemptsLeft(), 4);
    EXPECT_TRUE(client.statuses().contains(QStringLiteral("Wrong password. Please try again.")));
    // The wrong password was not remembered.
    EXPECT_FALSE(client.desk()->settings().findSavedDesk(host.id()).has_value());

    client->submitPassword(QStringLiteral("correct horse"), /*remember=*/true);
    // The password is saved after the host has accepted, and storing it is a separate step.
    // Reaching negotiating does not mean it is on record yet, hence the second wait below.
    ASSERT_TRUE(waitUntil([&] { return client->phase() == SessionPhase::negotiating; }));
    EXPECT_EQ(host->phase(), SessionPhase::negotiating);
    // Remembered once the host accepted.
    ASSERT_TRUE(
        waitUntil([&] { return client.desk()->settings().findSavedDesk(host.id()).has_value(); }));
    EXPECT_EQ(client.desk()->settings().findSavedDesk(host.id())->savedPassword,
              QStringLiteral("correct horse"));
}

TEST_F(SessionManagerTest, WrongSavedPasswordIsRemovedAndPromptOpens) {
    auto host = sessionDesk();
    auto client = sessionDesk();
    enableUnattended(host, QStringLiteral("correct horse"));
    // Stored as an earlier session would have left it. The same password is then passed to the
    // connect call, as it has to be for the manager to use it.
    runTask(client.desk()->settings().rememberDeskPassword(host.id(), QStringLiteral("stale"),
                                                           QStringLiteral("Office")));

    runTask(client->connectToDesk(QStringLiteral("Office"), host.id(), QStringLiteral("stale")));
    ASSERT_TRUE(waitUntil([&] { return client->awaitingPassword(); }));
    EXPECT_EQ(client->lastError(), QStringLiteral("Invalid unattended password"));
    EXPECT_EQ(client->peerName(), QStringLiteral("Office"));
    const auto desk = client.desk()->settings().findSavedDesk(host.id());
    // The entry for the desk stays, and just its password goes. The user keeps the desk in the
    // list, and the next connection asks for a password without first failing on the old one.
    ASSERT_TRUE(desk.has_value());
    EXPECT_FALSE(desk->savedPassword.has_value());

    // Cancelling the prompt ends the attempt and tells the host.
    client->submitPassword(std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return client.idle() && host.idle(); }));
    // A lower bound is enough: the earlier attempt with the wrong password belongs to the same
    // count, and the point is that the host hears of the cancellation.
    EXPECT_GE(countType(host, "session_end"), 1);
}

TEST_F(SessionManagerTest, FiveWrongPasswordsLockTheClientOut) {
    auto host = sessionDesk();
    auto client = sessionDesk();
    enableUnattended(host, QStringLiteral("correct horse"));

    runTask(client->connectToDesk(QStringLiteral("Office"), host.id()));
    // Attempts 1 to 4 reopen the prompt with 4, 3, 2 and 1 tries left, computed as 5 - attempt.
    // Attempt 5 opens no further prompt; it ends the session with the lockout text checked after
    // the loop.
    for (int attempt = 1; attempt <= 5; ++attempt) {
        ASSERT_TRUE(waitUntil([&] { return client->awaitingPassword(); })) << "attempt " << attempt;
        client->submitPassword(QStringLiteral("guess %1").arg(attempt));
        // Seeing the prompt close first matters: otherwise the wait that follows could be
        // satisfied by the prompt that was just answered, and the loop would run ahead of the
        // host.
        ASSERT_TRUE(waitUntil([&] { return !client->awaitingPassword(); }));
        if (attempt < 5) {
            ASSERT_TRUE(waitUntil([&] { return client->awaitingPassword(); }, 20s))
                << "attempt " << attempt;
            // The host counts down the tries before its lock.
            EXPECT_EQ(client->passwordAttemptsLeft(), 5 - attempt);
        }
    }
    ASSERT_TRUE(waitUntil(
        [&] {
            return client.idle() && client->lastError().has_value() &&
                   client->lastError()->contains(QStringLiteral("Too many"));
        },
        20s));
    EXPECT_TRUE(client->lastError()->startsWith(
        QStringLiteral("Invalid unattended password. Too many failed password attempts")))
        << client->lastError()->toStdString();
    EXPECT_FALSE(client->awaitingPassword());
    EXPECT_TRUE(host->lockout().lockedFor(client.id().toStdString()).has_value());

    // The next request is refused at once, before any challenge.
    const int challenges = countType(client, "auth_challenge");
    runTask(client->connectToDesk(QStringLiteral("Office"), host.id(),
                                  QStringLiteral("correct horse")));
    ASSERT_TRUE(waitUntil([&] { return client.idle(); }));
    // Just the beginning is compared, since the text goes on after this fixed part.
    EXPECT_TRUE(client->lastError()->startsWith(fromUtf8(std::string(kTooManyFailedAttempts))));
    EXPECT_EQ(last(*client.desk(), "session_rejected")->payloadString("code"), "locked");
    EXPECT_EQ(countType(client, "auth_challenge"), challenges);
    EXPECT_TRUE(host.idle());
}

// One unacceptable set of challenge fields. `extra` is merged into a payload that already holds a
// nonce and a salt, so a row lists nothing but what it varies.
struct BadChallenge {
    const char* label;
    nlohmann::ordered_json extra;
};

TEST_F(SessionManagerTest, UnsupportedChallengeParametersEndTheAttempt) {
    // Each row breaks one rule and keeps the rest valid, so a failure points at that rule. 99999
    // is one below the 100000 iterations the host itself sends, and the row with the unknown kdf
    // uses 100000 so that its iteration count cannot be the reason for the refusal.
    const std::vector<BadChallenge> cases = {
        {"iterations below the floor", {{"v", 2}, {"kdf", "pbkdf2-sha256"}, {"iter", 99999}}},
        {"iterations above the ceiling", {{"v", 2}, {"kdf", "pbkdf2-sha256"}, {"iter", 2000001}}},
        {"unknown kdf", {{"v", 2}, {"kdf", "scrypt"}, {"iter", 100000}}},
    };
    auto host = bareDesk();
    auto client = sessionDesk();
    for (const BadChallenge& c : cases) {
        SCOPED_TRACE(c.label);
        // The same two desks serve all rows, so messages add up from round to round. Each round
        // compares with the count at its own start: the second expects requests to go from 1 to 2.
        const int requests = host->countOfType("connect_request");
        const int ends = host->countOfType("session_end");
        runTask(client->connectToDesk(QStringLiteral("Office"), host->settings().deviceId(),
                                      QStringLiteral("secret")));
        ASSERT_TRUE(
            waitUntil([&] { return host->countOfType("connect_request") == requests + 1; }));
        nlohmann::ordered_json payload = {{"nonce", std::string(48, 'a')}, {"salt", "s"}};
        for (const auto& [key, value] : c.extra.items()) payload[key] = value;
        // The session ID is taken from the client's own request. An answer under another ID would
        // be ignored as belonging to a different attempt, and the parameters would not be
        // examined.
        host->service().sendRelay(fromUtf8(*last(*host, "connect_request")->sessionId), client.id(),
                                  QStringLiteral("auth_challenge"), payload);
        ASSERT_TRUE(waitUntil([&] { return client.idle(); }));
        EXPECT_EQ(client->lastError(),
                  QStringLiteral("Remote desk requested unsupported authentication parameters."));
        ASSERT_TRUE(waitUntil([&] { return host->countOfType("session_end") == ends + 1; }));
        // Checked as zero and not as a difference: over all rounds so far the client must not have
        // sent a proof computed with parameters it refuses.
        EXPECT_EQ(host->countOfType("auth_response"), 0);
    }
}

// Anyone on the relay path can strip "v" from a challenge and crack the version-1 proof it
// gets back offline: a client answers one only when its user allowed it, and never for a desk
// that was accepted with version 2 before.
TEST_F(SessionManagerTest, VersionOneChallengeIsRefusedUnlessAllowedAndNeverAsADowngrade) {
    auto host = bareDesk();
    auto client = sessionDesk();
    AppSettings& settings = client.desk()->settings();
    const QString hostId = host->settings().deviceId();
    // Plays one complete attempt by hand: wait for the request, answer with a challenge that has a
    // nonce and a salt but no "v", "kdf" or "iter", and wait until the client gives up. The
    // missing "v" is what makes it a version-1 challenge.
    const auto challengeOnce = [&] {
        const int requests = host->countOfType("connect_request");
        runTask(client->connectToDesk(QStringLiteral("Office"), hostId, QStringLiteral("secret")));
        EXPECT_TRUE(
            waitUntil([&] { return host->countOfType("connect_request") == requests + 1; }));
        host->service().sendRelay(
            fromUtf8(*last(*host, "connect_request")->sessionId), client.id(),
            QStringLiteral("auth_challenge"),
            nlohmann::ordered_json{{"nonce", std::string(48, 'c')}, {"salt", "pepper"}});
        EXPECT_TRUE(waitUntil([&] { return client.idle(); }));
    };

    // First run with the settings untouched: legacy sign-in is not allowed by default, and the
    // client says so in its error.
    challengeOnce();
    EXPECT_EQ(client->lastError(), session_text::kLegacySignInRefused);
    ASSERT_TRUE(waitUntil([&] { return host->countOfType("session_end") == 1; }));

    ServerConfig config = settings.serverConfig();
    config.allowLegacySignIn = true;
    runTask(settings.updateServerConfig(config));
    SavedDesk saved;
    saved.deviceId = hostId;
    saved.alias = QStringLiteral("Office");
    // The saved desk now records that version 2 was used with it. Legacy sign-in has just been
    // allowed, so the refusal that follows can come from nothing but this record: the general
    // permission does not override what is known about a particular desk.
    saved.signInVersion = 2;
    runTask(settings.upsertSavedDesk(saved));
    challengeOnce();
    EXPECT_EQ(client->lastError(), session_text::kSignInDowngrade);
    // The total over both runs. A refusal that came after the proof had been sent would be too
    // late, as the proof is what must not leave the client.
    EXPECT_EQ(host->countOfType("auth_response"), 0);
    EXPECT_FALSE(client->autoReconnectArmed());
}

TEST_F(SessionManagerTest, VersionOneChallengeGetsVersionOneProofAndItsOwnTimeout) {
    auto host = bareDesk();
    // The short limits serve the second half of the test, where the host stays silent after the
    // proof. The first half has to be over within them too, as they already apply to the wait for
    // the challenge.
    auto client = sessionDesk(quickTiming());
    ServerConfig config = client.desk()->settings().serverConfig();
    config.allowLegacySignIn = true;
    runTask(client.desk()->settings().updateServerConfig(config));
    runTask(client->connectToDesk(QStringLiteral("Office"), host->settings().deviceId(),
                                  QStringLiteral("secret")));
    ASSERT_TRUE(waitUntil([&] { return host->countOfType("connect_request") == 1; }));
    const QString sessionId = fromUtf8(*last(*host, "connect_request")->sessionId);
    const std::string nonce(48, 'b');
    host->service().sendRelay(sessionId, client.id(), QStringLiteral("auth_challenge"),
                              nlohmann::ordered_json{{"nonce", nonce}, {"salt", "pepper"}});
    ASSERT_TRUE(waitUntil([&] { return host->countOfType("auth_response") == 1; }));
    const auto response = last(*host, "auth_response");
    EXPECT_EQ(response->payloadInteger("v"), 1);
    // The expected value is rebuilt in two steps: a key from salt and password, then a proof from
    // that key and the nonce. Salt and nonce are the ones sent above, so a client that mixed up
    // its inputs would produce a different text.
    const QString expected = AppSettings::computeAuthProof(
        AppSettings::deriveUnattendedKey(QStringLiteral("pepper"), QStringLiteral("secret")),
        fromUtf8(nonce));
    EXPECT_EQ(response->payloadString("proof"), expected.toStdString());

    // The host never answers.
    ASSERT_TRUE(waitUntil([&] { return client.idle(); }));
    // This text differs from the one for a request that got no answer at all, so the user can tell
    // that the host was reached and went silent after the password.
    EXPECT_EQ(client->lastError(),
              QStringLiteral("Host did not respond after password verification."));
    ASSERT_TRUE(waitUntil([&] { return host->countOfType("session_end") == 1; }));
}

TEST_F(SessionManagerTest, HostChallengesVersionTwoAndTimesOutASilentClient) {
    auto host = sessionDesk(quickTiming());
    enableUnattended(host, QStringLiteral("correct horse"));
    auto client = bareDesk();
    const QString sessionId = QStringLiteral("c0ffee");
    // A bare desk sends the request by hand because a manager would answer the challenge. The host
    // has unattended access enabled, so it challenges at once without asking its user.
    client->service().sendRelay(sessionId, host.id(), QStringLiteral("connect_request"),
                                connectRequestPayload(false, "balanced", false));
    ASSERT_TRUE(waitUntil([&] { return client->countOfType("auth_challenge") == 1; }));
    const auto challenge = last(*client, "auth_challenge");
    EXPECT_EQ(challenge->payloadInteger("v"), 2);
    EXPECT_EQ(challenge->payloadString("kdf"), "pbkdf2-sha256");
    EXPECT_EQ(challenge->payloadInteger("iter"), 100000);
    // The host's own challenge has to pass the checks a client makes: version 2, a known kdf and
    // an iteration count that is not below the floor.
    EXPECT_EQ(challenge->payloadString("nonce")->size(), 48u);
    EXPECT_EQ(host->phase(), SessionPhase::authenticating);

    ASSERT_TRUE(waitUntil([&] { return host.idle(); }));
    EXPECT_EQ(host->lastError(), QStringLiteral("Client did not finish authentication."));
    ASSERT_TRUE(waitUntil([&] { return client->countOfType("session_end") == 1; }));
    // A challenge nobody answers counts as a wrong password.
    EXPECT_EQ(host->lockout().attemptsBeforeLock(client->settings().deviceId().toStdString()), 4);
    // Two tallies grow with one failure: the one for this ID, which has 4 of 5 tries left, and the
    // one over all IDs, which is now 1. The overall one matters in the next test.
    EXPECT_EQ(host->lockout().recentFailures(), 1);
}

// Requests under fresh IDs that never answer, or 20 wrong passwords from strangers, must not
// keep out a desk that signed in with the right password before.
TEST_F(SessionManagerTest, ADeskThatSignedInBeforeGetsPastStrangers) {
    auto host = sessionDesk();
    enableUnattended(host, QStringLiteral("correct horse"));
    auto owner = sessionDesk();
    // One full sign-in and sign-off. It waits until the host is idle again, so each run starts
    // with a free host. The ASSERTs leave the lambda alone, so a failure here does not stop the
    // rest of the test.
    const auto ownerSignsIn = [&] {
        runTask(owner->connectToDesk(QStringLiteral("Office"), host.id(),
                                     QStringLiteral("correct horse")));
        ASSERT_TRUE(waitUntil([&] { return owner->phase() == SessionPhase::negotiating; }))
            << owner->lastErrorOrEmpty().toStdString();
        runTask(owner->endSession({.notifyPeer = true}));
        ASSERT_TRUE(waitUntil([&] { return host.idle(); }));
    };
    // This first success is what marks the owner's ID as known. The two later runs depend on it.
    ownerSignsIn();

    // A stranger is challenged and never answers: the owner's request takes its place.
    auto stranger = bareDesk();
    stranger->service().sendRelay(QStringLiteral("5712a9"), host.id(),
                                  QStringLiteral("connect_request"),
                                  connectRequestPayload(false, "balanced", false));
    ASSERT_TRUE(waitUntil([&] { return host->phase() == SessionPhase::authenticating; }));
    // The host is occupied by the stranger's open challenge, yet the owner is not told "busy". The
    // challenge is dropped, the stranger gets "session_end", and the drop counts as a failure,
    // which leaves the stranger 4 of 5 tries.
    ownerSignsIn();
    EXPECT_EQ(stranger->countOfType("session_end"), 1);
    EXPECT_EQ(host->lockout().attemptsBeforeLock(stranger->settings().deviceId().toStdString()), 4);

    // Twenty failures lock strangers out, not the owner.
    for (int i = 0; i < 20; ++i) host->lockout().recordFailure("fresh id " + std::to_string(i));
    const int rejected = stranger->countOfType("session_rejected");
    stranger->service().sendRelay(QStringLiteral("5712aa"), host.id(),
                                  QStringLiteral("connect_request"),
                                  connectRequestPayload(false, "balanced", false));
    ASSERT_TRUE(
        waitUntil([&] { return stranger->countOfType("session_rejected") == rejected + 1; }));
    EXPECT_EQ(last(*stranger, "session_rejected")->payloadString("code"), "locked");
    ownerSignsIn();
}

TEST_F(SessionManagerTest, TheLockoutOutlivesTheProgram) {
    auto host = sessionDesk();
    for (int i = 0; i < 5; ++i) host->lockout().recordFailure("stranger");
    host->lockout().recordSuccess("owner");
    // A second manager on the same settings stands for a restarted program. It shares no memory
    // with the first one's lockout, so what it knows must have gone through the settings.
    WebRtcSessionManager restarted(*(*host).transfers, host.desk()->settings(),
                                   host.desk()->service(), relaxedTiming());
    const auto remaining = restarted.lockout().lockedFor("stranger");
    ASSERT_TRUE(remaining.has_value());
    // The time that is left is carried over as well, not just the fact of the lock: a restart
    // neither lifts it nor shortens it noticeably.
    EXPECT_GT(*remaining, AuthLockout::Duration(50s));
    EXPECT_TRUE(restarted.lockout().isTrusted("owner"));
}

// ---- Offline, stale answers, time-outs, refusals ---------------------------------------------

TEST_F(SessionManagerTest, OfflineTargetEndsWithTargetOffline) {
    auto client = sessionDesk();
    // The ID has nine digits and could belong to a desk, but no such desk is connected. That
    // separates this case from the next test, where the ID itself is impossible.
    runTask(client->connectToDesk(QStringLiteral("Nowhere"), QStringLiteral("123 456 789")));
    ASSERT_TRUE(waitUntil([&] { return client.idle(); }));
    EXPECT_EQ(client->lastError(), QStringLiteral("Target desk is offline"));
}

// The server refuses a request for an ID no desk can have at once, and so does the client: it
// does not wait for its time-out.
TEST_F(SessionManagerTest, RequestTheServerRefusesEndsAtOnceWithAClearText) {
    struct Case {
        const char* id;
        const char* error;
    };
    // Eight digits, ten digits, and nine digits that start with a zero. The error repeats the ID
    // as typed, so the third text keeps its spaces.
    const Case cases[] = {
        {"12345678", "There is no desk with the ID 12345678. Check the number and try again."},
        {"1234567890", "There is no desk with the ID 1234567890. Check the number and try again."},
        {"012 345 678",
         "There is no desk with the ID 012 345 678. Check the number and try again."},
    };
    auto client = sessionDesk(relaxedTiming());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        runTask(client->connectToDesk(std::nullopt, QString::fromUtf8(c.id)));
        // Five seconds is well below the 20-second limits of this client, so a mere time-out could
        // not satisfy this wait.
        ASSERT_TRUE(waitUntil([&] { return client.idle(); }, 5s));
        EXPECT_EQ(client->lastError(), QString::fromUtf8(c.error));
        EXPECT_FALSE(client->autoReconnectArmed());
    }
}

TEST_F(SessionManagerTest, AttendedRequestSaysTheHostIsBeingAskedUntilItAnswers) {
    SessionTiming timing = relaxedTiming();
    // Shortened so that the notice shows up soon after the request. The approval limit itself
    // stays at 20 seconds, which is the upper bound for the number read below.
    timing.approvalNoticeDelay = 50ms;
    auto host = sessionDesk(timing);
    auto client = sessionDesk(timing);
    runTask(client->connectToDesk(QStringLiteral("Office"), host.id()));
    ASSERT_TRUE(waitUntil([&] { return host->hasPendingRequest(); }));
    ASSERT_TRUE(waitUntil([&] {
        return client->statusTextOrEmpty().startsWith(
            QStringLiteral("Asking Office to accept the connection... ("));
    }));
    // Takes what follows the first "(" and then the first word of that: "... (19 s" gives "19".
    // toInt() yields 0 for anything that is not a number, so the check for more than 0 also
    // catches a change in the wording.
    const int secondsLeft =
        client->statusTextOrEmpty().section(u'(', 1).section(u' ', 0, 0).toInt();
    EXPECT_GT(secondsLeft, 0);
    EXPECT_LE(secondsLeft, 20);
    // The client waits as long as the host's user may take, not only a handshake step.
    EXPECT_EQ(client->phase(), SessionPhase::requesting);

    runTask(host->acceptIncomingRequest(*host->pendingRequest()));
    ASSERT_TRUE(waitUntil([&] { return client->phase() == SessionPhase::negotiating; }));
    // The last occurrence is used as the starting point. Everything recorded from there on was
    // shown after the acceptance, whatever was shown before it.
    const qsizetype accepted =
        client.statuses().lastIndexOf(QStringLiteral("Establishing encrypted P2P stream..."));
    ASSERT_GE(accepted, 0);
    spinFor(1200ms);  // the ticker has stopped: no waiting status after the acceptance
    for (const QString& status : client.statuses().mid(accepted)) {
        EXPECT_FALSE(status.startsWith(QStringLiteral("Asking "))) << status.toStdString();
    }
}

TEST_F(SessionManagerTest, AnswerForAnEarlierAttemptIsIgnored) {
    auto host = bareDesk();
    auto client = sessionDesk();
    const QString hostId = host->settings().deviceId();
    runTask(client->connectToDesk(QStringLiteral("Office"), hostId));
    ASSERT_TRUE(waitUntil([&] { return host->countOfType("connect_request") == 1; }));
    const QString oldSession = fromUtf8(*last(*host, "connect_request")->sessionId);

    // Connecting again while an attempt is open replaces it: the client ends the old session with
    // the host and asks under a new ID. From here on, answers that carry the old ID must have no
    // effect.
    runTask(client->connectToDesk(QStringLiteral("Office"), hostId));
    ASSERT_TRUE(waitUntil([&] { return host->countOfType("connect_request") == 2; }));
    const QString newSession = fromUtf8(*last(*host, "connect_request")->sessionId);
    ASSERT_NE(oldSession, newSession);
    EXPECT_EQ(host->countOfType("session_end"), 1);  // the replaced attempt was ended

    const auto accepted = sessionAcceptedPayload(kLocalPlatform);
    host->service().sendRelay(oldSession, client.id(), QStringLiteral("session_accepted"),
                              accepted);
    // Both kinds of stale answer are sent, since each could do harm: the acceptance would start
    // negotiating too early, and the rejection would end the new attempt with an error.
    host->service().sendRelay(oldSession, client.id(), QStringLiteral("session_rejected"),
                              sessionRejectedPayload("old", std::nullopt));
    // Sent after the stale ones, so once it is handled they have been handled too.
    host->service().sendRelay(newSession, client.id(), QStringLiteral("session_accepted"),
                              accepted);
    ASSERT_TRUE(waitUntil([&] { return client->phase() == SessionPhase::negotiating; }));
    EXPECT_EQ(client->sessionId(), newSession);
    EXPECT_FALSE(client->lastError().has_value());
}

struct HandshakeTimeoutCase {
    const char* label;
    // The two rows stop the handshake at different stages. With nullptr the client is still
    // requesting when its time runs out; with an acceptance it has moved on to negotiating and its
    // offer gets no answer, so the text is another one.
    const char* answer;  // what the bare host answers to the request, or nullptr
    const char* error;
};

TEST_F(SessionManagerTest, ClientHandshakeTimeoutsEndWithOneSessionEnd) {
    const std::vector<HandshakeTimeoutCase> cases = {
        {"no answer", nullptr, "No response from remote desk (timed out)."},
        {"accepted, no offer answer", "session_accepted", "WebRTC connection timed out."},
    };
    auto host = bareDesk();
    auto client = sessionDesk(quickTiming());
    for (const HandshakeTimeoutCase& c : cases) {
        SCOPED_TRACE(c.label);
        const int requests = host->countOfType("connect_request");
        const int ends = host->countOfType("session_end");
        runTask(client->connectToDesk(QStringLiteral("Office"), host->settings().deviceId()));
        ASSERT_TRUE(
            waitUntil([&] { return host->countOfType("connect_request") == requests + 1; }));
        if (c.answer) {
            host->service().sendRelay(fromUtf8(*last(*host, "connect_request")->sessionId),
                                      client.id(), QString::fromLatin1(c.answer),
                                      sessionAcceptedPayload(kLocalPlatform));
        }
        ASSERT_TRUE(waitUntil([&] { return client.idle(); }));
        EXPECT_EQ(client->lastError(), QString::fromLatin1(c.error));
        ASSERT_TRUE(waitUntil([&] { return host->countOfType("session_end") == ends + 1; }));
        // Both the expiry and the clean-up after it could send an end message. The pause lets a
        // second one arrive before the count is checked again.
        spinFor(50ms);
        EXPECT_EQ(host->countOfType("session_end"), ends + 1);
    }
}

TEST_F(SessionManagerTest, HostNegotiationTimesOut) {
    auto host = sessionDesk(quickTiming());
    auto client = bareDesk();
    // Played by hand so that nothing follows the acceptance: a real client would now send its
    // offer. The host must give up by itself, as it would otherwise stay occupied and turn others
    // away.
    client->service().sendRelay(QStringLiteral("beef"), host.id(),
                                QStringLiteral("connect_request"),
                                connectRequestPayload(false, "quality", false));
    ASSERT_TRUE(waitUntil([&] { return host->hasPendingRequest(); }));
    runTask(host->acceptIncomingRequest(*host->pendingRequest()));
    ASSERT_TRUE(waitUntil([&] { return client->countOfType("session_accepted") == 1; }));
    EXPECT_EQ(last(*client, "session_accepted")->payloadString("platform"), "linux");
    ASSERT_TRUE(waitUntil([&] { return host.idle(); }));
    EXPECT_EQ(host->lastError(), QStringLiteral("Client did not finish connecting (timed out)."));
}

TEST_F(SessionManagerTest, MalformedRequestsGetNoAnswer) {
    auto host = sessionDesk();
    auto client = bareDesk();
    // Session IDs may have up to 128 characters, and this one has 129. The one after it has
    // exactly 128 and is accepted, which pins the limit from both sides.
    client->service().sendRelay(QString(129, QLatin1Char('x')), host.id(),
                                QStringLiteral("connect_request"),
                                connectRequestPayload(false, "balanced", false));
    // A well-formed request sent afterwards is handled after the oversized one.
    client->service().sendRelay(QString(128, QLatin1Char('y')), host.id(),
                                QStringLiteral("connect_request"),
                                connectRequestPayload(false, "balanced", false));
    ASSERT_TRUE(waitUntil([&] { return host->hasPendingRequest(); }));
    EXPECT_EQ(host->pendingRequest()->sessionId, QString(128, QLatin1Char('y')));
    // The oversized request is dropped in silence, without a rejection. The valid one came later
    // on the same link, so any answer to the first would have had its turn already.
    EXPECT_EQ(client->countOfType("session_rejected"), 0);
}

TEST_F(SessionManagerTest, RefusedConnectsSendNothing) {
    auto client = sessionDesk();
    // Blank input counts as nothing typed: no error, no session and no notification.
    runTask(client->connectToDesk(std::nullopt, QStringLiteral("   ")));
    EXPECT_FALSE(client->lastError().has_value());
    EXPECT_EQ(client.changes(), 0);

    // The client's own ID is given in its spaced form, so the comparison has to be made on the
    // plain number, not on the typed text.
    runTask(
        client->connectToDesk(std::nullopt, fromUtf8(formatDeviceId(client.id().toStdString()))));
    EXPECT_EQ(client->lastError(),
              QStringLiteral("Cannot connect a device to its own Pellora ID."));
    EXPECT_TRUE(client.idle());
    EXPECT_FALSE(client->sessionId().has_value());

    const int changes = client.changes();
    client->clearError();
    EXPECT_FALSE(client->lastError().has_value());
    EXPECT_EQ(client.changes(), changes + 1);
    client->clearError();  // nothing to clear: nobody is told
    EXPECT_EQ(client.changes(), changes + 1);
}

// ---- Control requests outside a session ---------------------------------------------------

TEST_F(SessionManagerTest, ControlRequestsOutsideASessionOnlyStoreTheirChoices) {
    auto client = sessionDesk();
    AppSettings& settings = client.desk()->settings();

    // With no session there is nobody to send these to, but they are not lost: each is kept in the
    // settings and takes part in the next request.
    runTask(client->setQualityMode(QualityPreset::quality));
    runTask(client->setShowRemoteCursor(true));
    runTask(client->setAdaptMobileResolution(true, 720, 1280));
    EXPECT_EQ(client->quality(), QualityPreset::quality);
    EXPECT_EQ(settings.qualityPreset(), QualityPreset::quality);
    EXPECT_TRUE(client->showRemoteCursor());
    EXPECT_TRUE(settings.showRemoteCursor());
    EXPECT_TRUE(settings.adaptMobileResolution());

    const int changes = client.changes();
    // Unlike the three choices above, the monitor index belongs to a session. It is kept by the
    // manager, and ending the session sets it back to 0, as checked at the end.
    runTask(client->switchRemoteMonitor(2));
    EXPECT_EQ(client->hostMonitorIndex(), 2);
    EXPECT_EQ(client.changes(), changes + 1);

    // No control channel: nothing goes out, whatever the clipboard holds.
    EXPECT_FALSE(runTask(client->syncLocalClipboardToRemote(QString())));
    EXPECT_FALSE(runTask(client->syncLocalClipboardToRemote(QStringLiteral("text"))));
    // The clipboard can now be read, yet the result stays false: what is missing is the control
    // channel, not the text. The write function is left empty because nothing is received here.
    client->setClipboard({.readText = [] { return QStringLiteral("held"); }, .writeText = {}});
    EXPECT_FALSE(runTask(client->syncLocalClipboardToRemote()));

    // The switches reach the file transfer service; a session's end allows both again.
    client->setHostAllowFileTransfer(false);
    client->setHostAllowControl(false);
    EXPECT_FALSE(client->hostAllowFileTransfer());
    EXPECT_FALSE(client->hostAllowControl());
    EXPECT_FALSE((*client).transfers->enabled());
    // There is no session to end, but the call still resets what applies to one: both permissions
    // return to allowed, the monitor index to 0 and the monitor list to empty.
    runTask(client->endSession());
    EXPECT_TRUE(client->hostAllowFileTransfer());
    EXPECT_TRUE(client->hostAllowControl());
    EXPECT_EQ(client->hostMonitorIndex(), 0);
    EXPECT_TRUE(client->monitors().empty());
}

// ---- endSession ----------------------------------------------------------------------------

TEST_F(SessionManagerTest, ConcurrentEndSessionsRunOneTearDownAndKeepTheError) {
    // The short approval limit is needed to get an error on the host. It applies to the second
    // request as well, which is why the test accepts that one as soon as it is pending.
    auto host = sessionDesk({.handshakeTimeout = 20s, .approvalTimeout = 300ms});
    auto client = sessionDesk(relaxedTiming());
    // An expired request leaves an error on the host ...
    runTask(client->connectToDesk(QStringLiteral("Office"), host.id()));
    ASSERT_TRUE(waitUntil([&] { return host->lastError().has_value(); }));
    ASSERT_TRUE(waitUntil([&] { return client.idle(); }));
    // ... which a new request does not clear.
    runTask(client->connectToDesk(QStringLiteral("Office"), host.id()));
    ASSERT_TRUE(waitUntil([&] { return host->hasPendingRequest(); }));
    runTask(host->acceptIncomingRequest(*host->pendingRequest()));
    ASSERT_TRUE(waitUntil([&] { return client->phase() == SessionPhase::negotiating; }));
    // The client already received an end message for the expired request, so the final check looks
    // for exactly one more than this.
    const int endsBefore = countType(client, "session_end");
    bridgeCalls.clear();

    holdRestore = true;
    // A QCoro task starts running when it is called, so the tear-down is under way before the
    // second call is made. The two calls disagree: the first would clear the error, the second
    // asks to keep it. The error is still there at the end, so one request to keep it is enough.
    QCoro::Task<> first = host->endSession();
    QCoro::Task<> second = host->endSession({.notifyPeer = true, .keepError = true});
    ASSERT_TRUE(waitUntil([&] { return heldReply.has_value(); }));
    // Idle and still ending at the same time: the phase is reset early, while the host's machine
    // is being given back. Code that needs to know whether a new session can start must look at
    // isEnding() too.
    EXPECT_TRUE(host->isEnding());
    EXPECT_TRUE(host.idle());
    // A request arriving while the tear-down still runs is answered "busy".
    auto third = bareDesk();
    third->service().sendRelay(QStringLiteral("late"), host.id(), QStringLiteral("connect_request"),
                               connectRequestPayload(false, "balanced", false));
    ASSERT_TRUE(waitUntil([&] { return third->countOfType("session_rejected") == 1; }));
    EXPECT_EQ(last(*third, "session_rejected")->payloadString("code"), "busy");
    // Releases the one tear-down both calls are waiting for. Afterwards both tasks must finish;
    // they are run in reverse order to show that neither depends on the other being awaited first.
    heldReply->answer(MethodResponse::success());
    runTask(std::move(second));
    runTask(std::move(first));
    EXPECT_FALSE(host->isEnding());
    EXPECT_TRUE(host.idle());
    EXPECT_EQ(host->lastError(), QStringLiteral("Connection request expired."));
    EXPECT_EQ(std::count_if(bridgeCalls.begin(), bridgeCalls.end(),
                            [](const BridgeCall& c) {
                                return c.method == QStringLiteral("restoreDisplayResolution");
                            }),
              1);
    ASSERT_TRUE(waitUntil([&] { return client.idle(); }));
    spinFor(100ms);
    EXPECT_EQ(countType(client, "session_end"), endsBefore + 1);

    // In idle with no peer: nothing is sent, the error goes, listeners still hear of it.
    const int changes = host.changes();
    runTask(host->endSession());
    EXPECT_FALSE(host->lastError().has_value());
    EXPECT_GT(host.changes(), changes);
}

// ---- Resume -------------------------------------------------------------------------------

// Each run of onAppResumed revives a signaling link that is down: with a server that refuses
// and no retry of its own, every run shows as one more connection attempt. The system-resume
// event of the host bridge is one more way in.
TEST_F(SessionManagerTest, ResumeIsDebouncedAndRevivesSignaling) {
    SignalingTiming signalingTiming;
    // An hour between retries rules them out for the length of the test. Each further "connecting"
    // state is then the work of a resume.
    signalingTiming.reconnectDelay = [](int) { return std::chrono::milliseconds(1h); };
    TestDeskOptions options;
    // Nothing listens on port 1.
    options.signalingUrl = QStringLiteral("ws://127.0.0.1:1");
    // Created directly and not through bareDesk(), which would connect and wait. The link has to
    // be down and untouched at the start, as the check for 0 attempts confirms.
    TestDesk desk(std::move(options), signalingTiming);
    FileTransferService transfers;
    const auto debounce = 1500ms;
    WebRtcSessionManager manager(transfers, desk.settings(), desk.service(),
                                 {.resumeDebounce = debounce});
    const auto attempts = [&] {
        return std::count(desk.states().begin(), desk.states().end(), SignalingState::connecting);
    };
    const auto settled = [&] { return desk.service().state() == SignalingState::disconnected; };
    ASSERT_EQ(attempts(), 0);

    // Read just before the first call, so the time measured from here is slightly longer than what
    // the manager measures. The extra 50 ms further down make up for that.
    const auto first = std::chrono::steady_clock::now();
    manager.onAppResumed();
    EXPECT_EQ(attempts(), 1);
    ASSERT_TRUE(waitUntil(settled));
    // Resumed and shown, 100 ms apart: the second call does nothing.
    spinFor(100ms);
    manager.onAppResumed();
    sendSystemResumed();
    spinFor(100ms);
    // Guards the meaning of the next check: if more than the debounce had gone by, a second
    // attempt would be correct and the count of 1 would say nothing.
    ASSERT_LT(std::chrono::steady_clock::now() - first, debounce)
        << "the machine is too slow for this debounce";
    EXPECT_EQ(attempts(), 1);

    // Past the debounce, the wake event of the host bridge runs it again.
    spinFor(std::chrono::duration_cast<std::chrono::milliseconds>(
                debounce - (std::chrono::steady_clock::now() - first)) +
            50ms);
    sendSystemResumed();
    EXPECT_EQ(attempts(), 2);
    ASSERT_TRUE(waitUntil(settled));

    // A client with no session stops after reviving signaling: its state is untouched.
    EXPECT_EQ(manager.phase(), SessionPhase::idle);
    EXPECT_FALSE(manager.statusText().has_value());
}

// A connected client's resume probe: a live link answers the "ping" and nothing else happens;
// a dead one (the host vanished without a word) gets ICE restart offers on the schedule and,
// with nobody answering them, the session ends.
TEST_F(SessionManagerTest, ResumeProbesTheLinkAndRestartsIceWhenItIsDead) {
    SessionTiming timing = relaxedTiming();
    // Switched off because this test resumes twice and wants each call to act. The other two
    // values are kept small so that the six restarts together take about a second.
    timing.resumeDebounce = 0ms;
    timing.resumeProbeWindow = 400ms;
    timing.iceRestartInterval = 150ms;
    auto host = sessionDesk();
    auto client = sessionDesk(timing);
    // No resume ticket either: nothing to reconnect with but the restarts.
    host->setResumeTicketsOffered(false);
    reachNegotiatingAttended(client, host);
    // The host's display list arrives once the control channel is open.
    ASSERT_TRUE(waitUntil(
        [&] {
            // The phase alone does not show that the control channel works. A display list from
            // the host does, and the ping below travels over that link.
            return client->phase() == SessionPhase::connected &&
                   host->phase() == SessionPhase::connected && !client->monitors().empty();
        },
        20s))
        << client->statusTextOrEmpty().toStdString();
    ASSERT_EQ(countType(host, "webrtc_offer"), 1);

    const int pongs = client->pongCount();
    client->onAppResumed();
    ASSERT_TRUE(waitUntil([&] { return client->pongCount() > pongs; }));
    // 600 ms is longer than the 400 ms window, so a probe that had wrongly been taken as failed
    // would have led to a second offer by now.
    spinFor(600ms);  // past the probe window
    EXPECT_EQ(countType(host, "webrtc_offer"), 1);
    EXPECT_EQ(client->statusText(), session_text::kConnected);
    EXPECT_TRUE(client->linkUp());

    // The host goes silently: no "session_end", no more answers on the link.
    (*host).manager.reset();
    // The host's desk stays connected to the signaling server although its manager is gone. The
    // restart offers therefore still arrive there and can be counted, but nobody answers them.
    client->onAppResumed();
    ASSERT_TRUE(waitUntil([&] { return client.idle(); }, 15s))
        << client->statusTextOrEmpty().toStdString();
    EXPECT_EQ(client->lastError(), QStringLiteral("Connection lost and could not be restored."));
    // The one offer that set up the session plus six restarts, in line with the "attempt 1 of 6"
    // to "attempt 6 of 6" statuses. The restarts carry the "restart" flag, which the last offer is
    // checked for.
    EXPECT_EQ(countType(host, "webrtc_offer"), 1 + 6);
    const auto restart = last(*host.desk(), "webrtc_offer");
    ASSERT_TRUE(restart.has_value());
    EXPECT_TRUE(restart->payloadFlag("restart"));
    EXPECT_TRUE(client.statuses().contains(QStringLiteral("Reconnecting (attempt 1 of 6)...")));
    EXPECT_TRUE(client.statuses().contains(QStringLiteral("Reconnecting (attempt 6 of 6)...")));
}

// ---- Reconnect button ------------------------------------------------------------------------

// The "session_end" messages `desk` received that a peer sent itself (the server's own
// notice that a peer's signaling link closed does not count).
int peerSentEnds(const TestDesk& desk) {
    const auto& all = desk.messages();
    return static_cast<int>(std::count_if(all.begin(), all.end(), [](const SignalingEnvelope& m) {
        // A message without a reason counts as sent by the peer, since a missing value differs
        // from the compared text too.
        return m.type == "session_end" && m.payloadString("reason") != "peer_disconnected";
    }));
}

// The host vanished without a word and came back as a fresh manager on the same desk: the
// client's "Reconnect" restarts its signaling link and asks the same desk again under a new
// session ID with the password of the accepted session, which the host's proof check takes
// without a prompt. The client does not end the old session with the host itself (only the
// server reports its closed signaling link).
TEST_F(SessionManagerTest, ForceReconnectAsksTheSameDeskWithTheRememberedPassword) {
    auto host = sessionDesk();
    auto client = sessionDesk();
    enableUnattended(host, QStringLiteral("correct horse"));
    runTask(client->connectToDesk(QStringLiteral("Office"), host.id(),
                                  QStringLiteral("correct horse")));
    ASSERT_TRUE(waitUntil([&] {
        return client->phase() == SessionPhase::negotiating &&
               host->phase() == SessionPhase::negotiating;
    }));
    ASSERT_TRUE(client->autoReconnectArmed());
    const QString firstSession = *client->sessionId();

    (*host).manager.reset();
    (*host).manager = std::make_unique<WebRtcSessionManager>(
        *(*host).transfers, host.desk()->settings(), host.desk()->service(), relaxedTiming());
    const auto signalingAttempts = [&] {
        const auto& states = client.desk()->states();
        return std::count(states.begin(), states.end(), SignalingState::connecting);
    };
    const auto attemptsBefore = signalingAttempts();
    // Restarting the client's link makes the server send its own notice to the host, so a plain
    // count of "session_end" would rise even with a correct client. This count leaves the notice
    // out.
    const int endsBefore = peerSentEnds(*host.desk());
    const int requestsBefore = countType(host, "connect_request");

    runTask(client->forceReconnectCurrentSession());
    EXPECT_GT(signalingAttempts(), attemptsBefore);
    EXPECT_EQ(client->role(), SessionRole::client);
    ASSERT_TRUE(client->sessionId().has_value());
    EXPECT_NE(*client->sessionId(), firstSession);
    EXPECT_EQ(client->peerId(), host.id());
    EXPECT_EQ(client->peerName(), QStringLiteral("Office"));

    ASSERT_TRUE(waitUntil([&] {
        // Both phases are checked together, as the client is already negotiating when the host's
        // fresh manager may still be settling. The match of the session IDs below shows that they
        // are in the same new session.
        return client->phase() == SessionPhase::negotiating &&
               host->phase() == SessionPhase::negotiating;
    })) << client->lastErrorOrEmpty().toStdString();
    EXPECT_FALSE(client.statuses().contains(QStringLiteral("Enter unattended access password")));
    EXPECT_EQ(host->sessionId(), client->sessionId());
    // One press makes one request. The restarted link and the reconnect must not each send their
    // own.
    EXPECT_EQ(countType(host, "connect_request"), requestsBefore + 1);
    const auto request = last(*host.desk(), "connect_request");
    ASSERT_TRUE(request.has_value());
    EXPECT_TRUE(request->payloadFlag("hasPassword"));
    // Still armed for the next outage.
    EXPECT_TRUE(client->autoReconnectArmed());
    spinFor(100ms);
    EXPECT_EQ(peerSentEnds(*host.desk()), endsBefore);
}

// Before any host accepted nothing is armed: the current peer and the password saved for
// that desk are used.
TEST_F(SessionManagerTest, ForceReconnectFallsBackToThePeerAndItsSavedPassword) {
    auto target = bareDesk();
    const QString targetId = target->settings().deviceId();
    auto client = sessionDesk();
    runTask(client.desk()->settings().rememberDeskPassword(targetId, QStringLiteral("saved"),
                                                           QStringLiteral("Lab")));
    runTask(client->connectToDesk(QStringLiteral("Lab"), targetId));
    ASSERT_TRUE(waitUntil([&] { return target->countOfType("connect_request") == 1; }));
    // A saved password is not looked up by the connect call: without one passed in, the request
    // says there is none. This makes the change in the second request attributable to the
    // reconnect.
    EXPECT_FALSE(last(*target, "connect_request")->payloadFlag("hasPassword"));
    ASSERT_FALSE(client->autoReconnectArmed());
    const QString firstSession = *client->sessionId();

    runTask(client->forceReconnectCurrentSession());
    ASSERT_TRUE(waitUntil([&] { return target->countOfType("connect_request") == 2; }));
    const auto request = last(*target, "connect_request");
    EXPECT_TRUE(request->payloadFlag("hasPassword"));
    ASSERT_TRUE(request->sessionId.has_value());
    EXPECT_EQ(fromUtf8(*request->sessionId), client->sessionIdText());
    EXPECT_NE(client->sessionIdText(), firstSession);
    EXPECT_EQ(client->peerName(), QStringLiteral("Lab"));
    // The target is a bare desk that does not answer, so the new attempt stays at its first step
    // and can be examined at leisure.
    EXPECT_EQ(client->phase(), SessionPhase::requesting);
    spinFor(100ms);
    EXPECT_EQ(peerSentEnds(*target), 0);
}

// A host, and a desk without a session, have nothing to reconnect: their signaling link is
// left alone and nothing is sent.
TEST_F(SessionManagerTest, ForceReconnectDoesNothingOutsideAClientSession) {
    auto host = sessionDesk();
    auto client = sessionDesk();
    runTask(client->connectToDesk(QStringLiteral("Office"), host.id()));
    ASSERT_TRUE(waitUntil([&] { return host->hasPendingRequest(); }));
    const int requestsBefore = countType(host, "connect_request");

    // The host goes first, while the client's request is still pending there. The client's turn
    // begins by ending its session, which also ends the host's, so the reverse order would leave
    // the host with no session to test.
    for (DeskHandle* desk : {&host, &client}) {
        if (desk == &client) {
            runTask(client->endSession());
            ASSERT_TRUE(client.idle());
        }
        // The number of recorded link states is compared, so even a short disconnect and reconnect
        // that ended in the same state would show.
        const auto statesBefore = desk->desk()->states().size();
        const std::optional<QString> sessionBefore = (*desk)->sessionId();
        const SessionPhase phaseBefore = (*desk)->phase();
        runTask((*desk)->forceReconnectCurrentSession());
        spinFor(100ms);
        EXPECT_EQ(desk->desk()->states().size(), statesBefore);
        EXPECT_EQ((*desk)->sessionId(), sessionBefore);
        EXPECT_EQ((*desk)->phase(), phaseBefore);
    }
    EXPECT_EQ(countType(host, "connect_request"), requestsBefore);
}

// ---- Session screen settings ------------------------------------------------------------------

TEST_F(SessionManagerTest, ShowTopBarIsStoredAndAnnouncedOnce) {
    auto client = sessionDesk();
    EXPECT_TRUE(client->showTopBar());
    const int changes = client.changes();
    runTask(client->setShowTopBar(false));
    EXPECT_FALSE(client->showTopBar());
    EXPECT_FALSE(client.desk()->settings().showTopBar());
    // One notification for one change, although the value is both shown and stored.
    EXPECT_EQ(client.changes(), changes + 1);
    runTask(client->setShowTopBar(true));
    EXPECT_TRUE(client.desk()->settings().showTopBar());
}

}  // namespace
}  // namespace pellora
