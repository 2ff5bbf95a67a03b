// The binding of a session to its encrypted link, between two whole session managers over real
// webrtcbin peers: directly through pellora-signal, and through a relay that puts two WebRTC
// endpoints of its own between the desks (InterceptingRelay).

#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>
#include <chrono>
#include <memory>

#include "core/app_settings.h"
#include "core/testing/run_task.h"
#include "protocol/input_protocol.h"
#include "services/session_texts.h"
#include "services/testing/session_test_desk.h"
#include "services/testing/wait_until.h"
#include "services/web_rtc_session_manager.h"
#include "session_loopback_fixture.h"

namespace pellora {
namespace {

using namespace std::chrono_literals;
using test_support::Desk;
using test_support::kLinkLimit;
using test_support::runTask;
using test_support::spinFor;
using test_support::waitUntil;

const QString kPassword = QStringLiteral("correct horse battery");

// The intercepting relay (tests/intercepting_relay.h), run as a program of its own so that its
// endpoints have a DTLS certificate of their own.
class RelayProcess {
  public:
    explicit RelayProcess(bool dropBindings = false) {
        _process.setProgram(QStringLiteral(INTERCEPTING_RELAY_BINARY));
        if (dropBindings) _process.setArguments({QStringLiteral("--drop-bindings")});
        _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&_process, &QProcess::readyReadStandardOutput, &_process,
                         [this] { _read(); });
        _process.start();
        waitUntil([this] { return !_url.isEmpty(); }, 10s);
    }
    ~RelayProcess() {
        _process.kill();
        _process.waitForFinished(3000);
    }
    QUrl url() const { return _url; }
    // Data-channel messages it forwarded, bindings it dropped, whether both of its WebRTC
    // endpoints were connected at some point.
    int forwarded() const { return _forwarded; }
    int droppedBindings() const { return _dropped; }
    bool legsWereConnected() const { return _legsConnected; }

  private:
    void _read() {
        while (_process.canReadLine()) {
            const QList<QByteArray> words = _process.readLine().trimmed().split(' ');
            if (words.size() == 2 && words[0] == "url") _url = QUrl(QString::fromUtf8(words[1]));
            if (words.size() == 4 && words[0] == "stats") {
                _forwarded = words[1].toInt();
                _dropped = words[2].toInt();
                _legsConnected = _legsConnected || words[3] == "1";
            }
        }
    }

    QProcess _process;
    QUrl _url;
    int _forwarded = 0;
    int _dropped = 0;
    bool _legsConnected = false;
};

// Remembers whether a desk's session ever reached `connected`.
struct ConnectedWatch {
    bool reached = false;
    explicit ConnectedWatch(Desk& desk) {
        QObject::connect(desk.manager.get(), &WebRtcSessionManager::changed, desk.manager.get(),
                         [this, &desk] { reached = reached || desk.connected(); });
    }
};

class SessionBindingTest : public test_support::SessionLoopbackFixture {
  protected:
    static SessionTiming timing(std::chrono::milliseconds bindingTimeout = 5s) {
        SessionTiming timing = test_support::loopbackSessionTiming();
        timing.bindingTimeout = bindingTimeout;
        return timing;
    }

    Desk& deskOn(const QUrl& url, SessionTiming timing) {
        desks.push_back(test_support::startSessionTestDesk(url.toString(), timing));
        EXPECT_TRUE(desks.back()->registered());
        return *desks.back();
    }

    static void setVerification(Desk& desk, bool requireVerified, bool allowUnverifiedHosts) {
        ServerConfig config = desk.desk->settings().serverConfig();
        config.requireVerifiedConnections = requireVerified;
        config.allowUnverifiedHosts = allowUnverifiedHosts;
        runTask(desk.desk->settings().updateServerConfig(config));
    }

    static int hostLogCount(const QString& line) {
        return static_cast<int>(fakeHost->log.count(line));
    }
};

TEST_F(SessionBindingTest, ADirectUnattendedSessionVerifiesBothEndsAndThenTakesInput) {
    Desk& host = makeDesk(timing());
    Desk& client = makeDesk(timing());
    enableUnattended(host, kPassword);
    runTask(client->connectToDesk(QStringLiteral("Office"), host.id(), kPassword));
    ASSERT_TRUE(reachVideo(client, host));
    ASSERT_TRUE(waitUntil([&] { return client->linkVerified() && host->linkVerified(); }))
        << "client " << client->linkVerified() << ", host " << host->linkVerified();
    // The password proved both ends: there is no code for anyone to compare.
    EXPECT_EQ(client->linkCode(), QString());
    EXPECT_EQ(host->linkCode(), QString());
    EXPECT_EQ(client->statusTextOrEmpty(), session_text::kConnected);

    const QString typed = QStringLiteral("text verified");
    client->sendReliableInputMessage(InputProtocol::encodeTypeText("verified"));
    EXPECT_TRUE(waitUntil([&] { return hostLogCount(typed) == 1; }));

    runTask(client->endSession());
    EXPECT_TRUE(waitUntil([&] { return host.idle(); }));
}

TEST_F(SessionBindingTest, ARelayWithItsOwnEndpointsInTheMiddleEndsTheSessionOnBothSides) {
    RelayProcess relay;
    ASSERT_FALSE(relay.url().isEmpty());
    Desk& host = deskOn(relay.url(), timing());
    Desk& client = deskOn(relay.url(), timing());
    enableUnattended(host, kPassword);
    const ConnectedWatch clientConnected(client);
    const ConnectedWatch hostConnected(host);

    runTask(client->connectToDesk(QStringLiteral("Office"), host.id(), kPassword));
    // The sign-in passes through the relay and each desk gets its DTLS link, with the relay.
    ASSERT_TRUE(
        waitUntil([&] { return clientConnected.reached && hostConnected.reached; }, kLinkLimit))
        << client->lastErrorOrEmpty().toStdString() << " / "
        << host->lastErrorOrEmpty().toStdString();
    ASSERT_TRUE(waitUntil([&] { return client.idle() && host.idle(); }, kLinkLimit));
    // Its figures come every 50 ms, and may come after the desks ended.
    EXPECT_TRUE(waitUntil([&] { return relay.legsWereConnected(); }, 2s))
        << "the relay's endpoints were never connected together";
    EXPECT_TRUE(waitUntil([&] { return relay.forwarded() > 0; }, 2s))
        << "the relay carried nothing";
    EXPECT_EQ(client->lastErrorOrEmpty(), session_text::kLinkBindingMismatch);
    EXPECT_EQ(host->lastErrorOrEmpty(), session_text::kLinkBindingMismatch);
    EXPECT_FALSE(client->linkVerified());
}

TEST_F(SessionBindingTest, AnAttendedSessionShowsOneCodeOnBothDesksAndARelayChangesIt) {
    // Directly: the same six digits on both desks.
    {
        Desk& host = makeDesk(timing());
        Desk& client = makeDesk(timing());
        host.acceptRequestsAutomatically();
        runTask(client->connectToDesk(QStringLiteral("Office"), host.id()));
        ASSERT_TRUE(reachVideo(client, host));
        ASSERT_TRUE(waitUntil([&] { return !client->linkCode().isEmpty(); }));
        EXPECT_EQ(client->linkCode().size(), 6);
        EXPECT_EQ(client->linkCode(), host->linkCode());
        EXPECT_FALSE(client->linkVerified()) << "nothing was verified without a secret";
        // A person approved the session: its input is applied at once.
        client->sendReliableInputMessage(InputProtocol::encodeTypeText("attended"));
        EXPECT_TRUE(waitUntil([&] { return hostLogCount(QStringLiteral("text attended")) == 1; }));
        runTask(client->endSession());
        ASSERT_TRUE(waitUntil([&] { return host.idle(); }));
    }
    // Through the relay each desk's code is made with the relay's certificate: they differ,
    // which is what the two people on the phone would notice.
    RelayProcess relay;
    Desk& host = deskOn(relay.url(), timing());
    Desk& client = deskOn(relay.url(), timing());
    host.acceptRequestsAutomatically();
    runTask(client->connectToDesk(QStringLiteral("Office"), host.id()));
    ASSERT_TRUE(waitUntil([&] { return client.connected() && host.connected(); }, kLinkLimit));
    ASSERT_TRUE(
        waitUntil([&] { return !client->linkCode().isEmpty() && !host->linkCode().isEmpty(); }));
    EXPECT_NE(client->linkCode(), host->linkCode());
    runTask(client->endSession());
}

TEST_F(SessionBindingTest, APeerThatSendsNoBindingIsEndedAfterTheWaitUnlessTheSettingsAllowIt) {
    struct Case {
        const char* what;
        bool hostRequires;
        bool clientAllows;
        bool sessionGoesOn;
    };
    const Case cases[] = {
        {"defaults: both sides end it", true, false, false},
        {"both sides let it go on", false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The relay drops the bindings: to each desk the other looks like an older program.
        RelayProcess relay(true);
        Desk& host = deskOn(relay.url(), timing(1500ms));
        Desk& client = deskOn(relay.url(), timing(1500ms));
        enableUnattended(host, kPassword);
        setVerification(host, c.hostRequires, false);
        setVerification(client, true, c.clientAllows);
        const int typedBefore = hostLogCount(QStringLiteral("text early"));

        runTask(client->connectToDesk(QStringLiteral("Office"), host.id(), kPassword));
        ASSERT_TRUE(waitUntil([&] { return client.connected() && host.connected(); }, kLinkLimit))
            << client->lastErrorOrEmpty().toStdString();
        // Before the wait is over the host applies nothing the client sends.
        ASSERT_TRUE(waitUntil([&] { return relay.droppedBindings() >= 2; }));
        client->sendReliableInputMessage(InputProtocol::encodeTypeText("early"));
        spinFor(300ms);
        EXPECT_EQ(hostLogCount(QStringLiteral("text early")), typedBefore);

        if (c.sessionGoesOn) {
            spinFor(2500ms);
            EXPECT_TRUE(client.connected() && host.connected());
            EXPECT_FALSE(client->linkVerified());
            EXPECT_FALSE(host->linkVerified());
            client->sendReliableInputMessage(InputProtocol::encodeTypeText("later"));
            EXPECT_TRUE(waitUntil([&] { return hostLogCount(QStringLiteral("text later")) > 0; }));
            runTask(client->endSession());
            ASSERT_TRUE(waitUntil([&] { return host.idle(); }));
        } else {
            ASSERT_TRUE(waitUntil([&] { return client.idle() && host.idle(); }, 10s));
            EXPECT_EQ(client->lastErrorOrEmpty(), session_text::kLinkBindingMissing);
            // Both waits start within milliseconds of each other: a host that hears the
            // client's "session_end" first ends without an error of its own ("session_end"
            // carries no reason yet).
            const QString hostError = host->lastErrorOrEmpty();
            EXPECT_TRUE(hostError.isEmpty() || hostError == session_text::kLinkBindingMissing)
                << hostError.toStdString();
        }
        desks.clear();
        spinFor(200ms);
    }
}

}  // namespace
}  // namespace pellora
