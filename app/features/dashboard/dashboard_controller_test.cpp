// The dashboard's rules, on desks of their own (settings in a temporary directory, a real
// SignalingService and session manager) talking through the real pellora-signal on loopback.
// The host bridge is played by a recorder on the in-process channel.

#include "features/dashboard/dashboard_controller.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <memory>

#include "core/app_settings.h"
#include "core/fake_secret_backend.h"
#include "features/dashboard/desk_dialog_controller.h"
#include "features/shell/testing/bridge_recorder.h"
#include "protocol/device_id.h"
#include "services/file_transfer_service.h"
#include "services/session_texts.h"
#include "services/signaling_service.h"
#include "services/testing/file_transfer_link.h"
#include "services/testing/session_x_display.h"
#include "services/testing/signal_server_process.h"
#include "services/testing/test_desk.h"
#include "services/testing/wait_until.h"
#include "services/web_rtc_session_manager.h"

namespace pellora {
namespace {

using namespace std::chrono_literals;
using test_support::BridgeRecorder;
using test_support::runTask;
using test_support::SignalServerProcess;
using test_support::spinFor;
using test_support::TestDesk;
using test_support::TestDeskOptions;
using test_support::waitUntil;

QString formatted(const QString& id) {
    return QString::fromStdString(formatDeviceId(id.toStdString()));
}

// A desk with its session manager and a dashboard on it.
struct DashboardDesk {
    std::unique_ptr<TestDesk> desk;
    std::unique_ptr<FileTransferService> transfers;
    std::unique_ptr<WebRtcSessionManager> manager;
    std::unique_ptr<DashboardController> dashboard;
    std::vector<std::tuple<QString, QString, int>> snacks;

    AppSettings& settings() { return desk->settings(); }
    QString id() { return desk->settings().deviceId(); }
};

class DashboardTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(_dir.isValid());
        _server = std::make_unique<SignalServerProcess>(QStringLiteral(PELLORA_SIGNAL_BINARY),
                                                        _dir.path());
        ASSERT_TRUE(_server->start()) << _server->log().toStdString();
    }

    std::unique_ptr<DashboardDesk> desk(TestDeskOptions options = {}, bool connect = true) {
        auto result = std::make_unique<DashboardDesk>();
        options.signalingUrl = _server->url().toString();
        result->desk = std::make_unique<TestDesk>(std::move(options));
        // Received files stay inside the test's directory.
        const QString files = _dir.filePath(QStringLiteral("files-%1").arg(++_desks));
        ReceivedFileLocations locations;
        locations.downloadsDir = [files] { return files + QStringLiteral("/Downloads"); };
        locations.documentsDir = [files] { return files + QStringLiteral("/Documents"); };
        result->transfers = std::make_unique<FileTransferService>(FileTransferTiming{}, locations);
        result->manager = std::make_unique<WebRtcSessionManager>(
            *result->transfers, result->desk->settings(), result->desk->service(),
            SessionTiming{.handshakeTimeout = 20s, .approvalTimeout = 20s});
        result->dashboard = std::make_unique<DashboardController>(
            result->desk->settings(), result->desk->service(), *result->manager, 20s);
        result->dashboard->setFileTransfer(result->transfers.get());
        DashboardDesk* raw = result.get();
        QObject::connect(raw->dashboard.get(), &DashboardController::snackRequested,
                         [raw](const QString& text, const QString& tone, int seconds) {
                             raw->snacks.emplace_back(text, tone, seconds);
                         });
        if (connect) {
            result->desk->service().connect();
            EXPECT_TRUE(waitUntil(
                [&] { return result->desk->service().state() == SignalingState::connected; }));
        }
        return result;
    }

    QTemporaryDir _dir;
    std::unique_ptr<SignalServerProcess> _server;
    int _desks = 0;
    BridgeRecorder bridge;  // also grants the host's screen capture
};

// ---- Connect card ------------------------------------------------------------------------

TEST_F(DashboardTest, TypedIdWithBlanksBecomesNewDeskAndConnectsWithoutPassword) {
    const QString display = test_support::ensureSessionXDisplay();  // the host captures it
    ASSERT_TRUE(display.isEmpty()) << display.toStdString();
    auto host = desk();
    auto client = desk();
    client->dashboard->attach();

    runTask(client->dashboard->connectFromInput(QStringLiteral("  ") + formatted(host->id())));

    EXPECT_EQ(client->manager->role(), SessionRole::client);
    EXPECT_EQ(client->manager->peerId(), host->id());
    EXPECT_EQ(client->manager->peerName(), formatted(host->id()));
    // A desk goes into the address book once it answered, not when it is asked.
    EXPECT_TRUE(client->settings().savedDesks().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return host->manager->hasPendingRequest(); }));
    runTask(host->manager->acceptIncomingRequest(*host->manager->pendingRequest()));
    ASSERT_TRUE(waitUntil([&] { return client->settings().savedDesks().size() == 1; }));
    const SavedDesk stored = client->settings().savedDesks().first();
    EXPECT_EQ(stored.deviceId, host->id());
    EXPECT_EQ(stored.alias, QStringLiteral("Test Desk"));  // as the host calls itself
    EXPECT_FALSE(stored.savedPassword.has_value());
    EXPECT_TRUE(stored.lastConnected.has_value());
}

// IDs that reach no desk are never sent or saved: those that cannot be IDs stay in the field,
// and those the server does not know end the attempt at once with a clear text.
TEST_F(DashboardTest, AnIdThatReachesNoDeskIsNotSaved) {
    auto client = desk();
    client->dashboard->attach();
    const auto lastSnack = [&] { return std::get<0>(client->snacks.back()); };

    runTask(client->dashboard->connectFromInput(QStringLiteral("453 506 44")));
    EXPECT_EQ(client->manager->phase(), SessionPhase::idle);
    ASSERT_TRUE(waitUntil([&] { return client->snacks.size() == 1; }));
    EXPECT_EQ(lastSnack(), QStringLiteral("A desk ID has 9 digits; this one has 8."));

    // Well-formed, but no desk has registered it.
    runTask(client->dashboard->connectFromInput(QStringLiteral("123 456 789")));
    ASSERT_TRUE(waitUntil([&] { return client->manager->phase() == SessionPhase::idle; }));
    ASSERT_TRUE(waitUntil([&] { return client->snacks.size() == 2; }));
    EXPECT_EQ(lastSnack(), QStringLiteral("Target desk is offline"));
    EXPECT_TRUE(client->settings().savedDesks().isEmpty());
}

// A desk that never chose a name registers without one; the host names it by its ID once.
TEST_F(DashboardTest, HostBarNamesAPeerKnownByItsIdOnce) {
    const QString display = test_support::ensureSessionXDisplay();  // the host captures it
    ASSERT_TRUE(display.isEmpty()) << display.toStdString();
    auto host = desk();
    TestDeskOptions unnamed;
    unnamed.deviceName = QString();
    auto client = desk(unnamed);
    host->dashboard->attach();
    runTask(client->manager->connectToDesk(std::nullopt, host->id()));
    ASSERT_TRUE(waitUntil([&] { return host->dashboard->requestDialogOpen(); }));
    host->dashboard->acceptRequest();
    ASSERT_TRUE(waitUntil([&] { return host->manager->phase() == SessionPhase::negotiating; }));
    EXPECT_EQ(
        host->dashboard->hostBarText(),
        host->manager->statusTextOrEmpty() + QStringLiteral(" \u2014 ") + formatted(client->id()));
    // The client keeps the host in its address book under the host's own name.
    ASSERT_TRUE(
        waitUntil([&] { return client->settings().findSavedDesk(host->id()).has_value(); }));
    EXPECT_EQ(client->settings().findSavedDesk(host->id())->alias, QStringLiteral("Test Desk"));
    host->dashboard->endHostSession();
    ASSERT_TRUE(waitUntil([&] { return client->manager->phase() == SessionPhase::idle; }));
}

// While the host verifies a client's password its status names the client already.
TEST_F(DashboardTest, HostBarNamesTheClientOnceWhileVerifying) {
    auto host = desk();
    runTask(host->settings().setUnattendedPassword(QStringLiteral("correct horse"), true));
    host->desk->service().sendRegistration();
    auto client = desk();
    host->dashboard->attach();
    runTask(client->manager->connectToDesk(std::nullopt, host->id()));
    // The client's prompt stays open, so the host waits in "Verifying Test Desk...".
    ASSERT_TRUE(waitUntil([&] { return client->manager->awaitingPassword(); }));
    ASSERT_TRUE(host->dashboard->hostBarVisible());
    EXPECT_EQ(host->dashboard->hostBarText(),
              QStringLiteral("Verifying Test Desk... \u2014 ") + formatted(client->id()));
    runTask(client->manager->endSession());
    ASSERT_TRUE(waitUntil([&] { return host->manager->phase() == SessionPhase::idle; }));
}

// The desk's user sees wrong passwords (and challenges nobody answered) and the lock.
TEST_F(DashboardTest, FailedPasswordAttemptsAndTheLockAreShownOnThisDesk) {
    auto host = desk();
    EXPECT_EQ(host->dashboard->signInNotice(), QString());
    runTask(host->settings().setUnattendedPassword(QStringLiteral("correct horse"), true));
    host->desk->service().sendRegistration();
    auto client = desk();
    runTask(client->manager->connectToDesk(std::nullopt, host->id()));
    ASSERT_TRUE(waitUntil([&] { return client->manager->awaitingPassword(); }));
    client->manager->submitPassword(QStringLiteral("wrong"));
    ASSERT_TRUE(waitUntil([&] { return client->manager->awaitingPassword(); }));
    client->manager->submitPassword(std::nullopt);  // gives up: the challenge goes unanswered
    ASSERT_TRUE(waitUntil([&] {
        return host->dashboard->signInNotice() ==
               QStringLiteral("2 failed password attempts in the last 10 minutes");
    })) << host->dashboard->signInNotice().toStdString();

    for (int i = 0; i < 18; ++i) host->manager->lockout().recordFailure("x" + std::to_string(i));
    ASSERT_TRUE(waitUntil([&] {
        return host->dashboard->signInNotice().startsWith(
            QStringLiteral("Password access locked for 10 min"));
    })) << host->dashboard->signInNotice().toStdString();
}

TEST_F(DashboardTest, EmptyInputDoesNothing) {
    auto client = desk();
    runTask(client->dashboard->connectFromInput(QStringLiteral(" \t ")));
    EXPECT_TRUE(client->settings().savedDesks().isEmpty());
    EXPECT_EQ(client->manager->phase(), SessionPhase::idle);
}

TEST_F(DashboardTest, SavedDeskPasswordIsUsedSoNoPromptAppears) {
    auto host = desk();
    runTask(host->settings().setUnattendedPassword(QStringLiteral("correct horse"), true));
    host->desk->service().sendRegistration();
    auto client = desk();
    SavedDesk saved;
    saved.deviceId = host->id();
    saved.alias = QStringLiteral("Office");
    saved.savedPassword = QStringLiteral("correct horse");
    runTask(client->settings().upsertSavedDesk(saved));
    bool prompted = false;
    QObject::connect(client->manager.get(), &WebRtcSessionManager::changed,
                     [&] { prompted = prompted || client->manager->awaitingPassword(); });

    runTask(client->dashboard->connectFromInput(host->id()));

    EXPECT_EQ(client->manager->peerName(), QStringLiteral("Office"));
    // The host's challenge is answered with the saved password at once.
    ASSERT_TRUE(waitUntil([&] {
        return client->manager->statusText() == session_text::kVerifyingPassword;
    })) << client->manager->statusTextOrEmpty().toStdString();
    EXPECT_FALSE(prompted);
    // Connecting again by ID keeps the desk's alias and password.
    const SavedDesk after = *client->settings().findSavedDesk(host->id());
    EXPECT_EQ(after.alias, QStringLiteral("Office"));
    EXPECT_EQ(after.savedPassword, QStringLiteral("correct horse"));
}

TEST_F(DashboardTest, ReceivingModeAndCursorAreStoredForTheNextConnection) {
    auto client = desk({}, false);
    int changes = 0;
    QObject::connect(client->dashboard.get(), &DashboardController::changed, [&] { ++changes; });
    client->dashboard->setQualityMode(QStringLiteral("quality"));
    client->dashboard->setShowRemoteCursor(true);
    ASSERT_TRUE(waitUntil([&] { return client->settings().showRemoteCursor(); }));
    EXPECT_EQ(client->settings().qualityPreset(), QualityPreset::quality);
    EXPECT_EQ(client->dashboard->qualityPreset(), QStringLiteral("quality"));
    EXPECT_EQ(client->dashboard->qualityDescription(),
              QStringLiteral("Ultra-sharp 1:1 text \u2022 60 FPS \u2022 up to 15 Mbps"));
    EXPECT_GE(changes, 2);
}

// ---- Status, notices, errors -------------------------------------------------------------

TEST_F(DashboardTest, StatusChipFollowsTheSignalingState) {
    auto client = desk({}, false);
    EXPECT_EQ(client->dashboard->statusChipText(), QStringLiteral("Offline"));
    EXPECT_EQ(client->dashboard->statusChipTone(), QStringLiteral("error"));
    client->dashboard->reconnectNow();
    EXPECT_EQ(client->dashboard->statusChipText(), QStringLiteral("Connecting..."));
    EXPECT_EQ(client->dashboard->statusChipTone(), QStringLiteral("warning"));
    ASSERT_TRUE(
        waitUntil([&] { return client->dashboard->statusChipText() == QStringLiteral("Ready"); }));
    EXPECT_EQ(client->dashboard->statusChipTone(), QStringLiteral("ok"));
    EXPECT_FALSE(client->dashboard->replaced());
}

TEST_F(DashboardTest, SessionErrorShowsOnceAsRedSnackAndIsCleared) {
    auto client = desk();
    client->dashboard->attach();
    spinFor(50ms);
    runTask(client->manager->connectToDesk(std::nullopt, client->id()));  // its own ID
    ASSERT_TRUE(waitUntil([&] { return !client->snacks.empty(); }));
    spinFor(100ms);
    ASSERT_EQ(client->snacks.size(), 1u);
    EXPECT_EQ(std::get<0>(client->snacks[0]), session_text::kOwnId);
    EXPECT_EQ(std::get<1>(client->snacks[0]), QStringLiteral("error"));
    EXPECT_EQ(std::get<2>(client->snacks[0]), 5);
    EXPECT_FALSE(client->manager->lastError().has_value());
}

TEST_F(DashboardTest, ErrorsWaitWhileTheDashboardIsNotShown) {
    auto client = desk();
    runTask(client->manager->connectToDesk(std::nullopt, client->id()));
    spinFor(50ms);
    EXPECT_TRUE(client->snacks.empty());
    EXPECT_TRUE(client->manager->lastError().has_value());
    client->dashboard->attach();  // the first run of the handlers shows it
    ASSERT_TRUE(waitUntil([&] { return client->snacks.size() == 1; }));
}

TEST_F(DashboardTest, IdChangeNoticeShowsOnceAsAmberSnack) {
    // A desk claims an ID that the server already gave to another secret: it takes a new ID
    // and leaves a notice for the user.
    auto owner = desk();
    TestDeskOptions options;
    options.deviceId = owner->id();
    auto newcomer = desk(options, false);
    newcomer->dashboard->attach();
    newcomer->desk->service().connect();
    ASSERT_TRUE(waitUntil([&] { return !newcomer->snacks.empty(); }));
    ASSERT_TRUE(
        waitUntil([&] { return newcomer->desk->service().state() == SignalingState::connected; }));
    spinFor(200ms);
    ASSERT_EQ(newcomer->snacks.size(), 1u);
    EXPECT_EQ(std::get<1>(newcomer->snacks[0]), QStringLiteral("warning"));
    EXPECT_EQ(std::get<2>(newcomer->snacks[0]), 12);
    EXPECT_TRUE(
        std::get<0>(newcomer->snacks[0]).contains(newcomer->settings().formattedDeviceId()));
    EXPECT_NE(newcomer->id(), owner->id());
    EXPECT_FALSE(newcomer->desk->service().hasNotice());
}

TEST_F(DashboardTest, PresenceOfSavedDesksIsShown) {
    auto other = desk();
    TestDeskOptions options;
    options.savedDeskIds = {other->id()};
    auto watcher = desk(options);
    ASSERT_EQ(watcher->dashboard->savedDesks().size(), 1);
    watcher->desk->service().queryPresence();
    ASSERT_TRUE(waitUntil([&] {
        return watcher->dashboard->savedDesks()
            .first()
            .toMap()
            .value(QStringLiteral("isOnline"))
            .toBool();
    }));
    const QVariantMap shown = watcher->dashboard->savedDesks().first().toMap();
    EXPECT_EQ(shown.value(QStringLiteral("formattedId")).toString(), formatted(other->id()));
    EXPECT_EQ(shown.value(QStringLiteral("alias")).toString(),
              QStringLiteral("Desk ") + other->id());

    other.reset();  // goes offline
    ASSERT_TRUE(waitUntil([&] {
        watcher->desk->service().queryPresence();
        return !watcher->dashboard->savedDesks()
                    .first()
                    .toMap()
                    .value(QStringLiteral("isOnline"))
                    .toBool();
    }));
}

// ---- Approval dialog ---------------------------------------------------------------------

TEST_F(DashboardTest, ApprovalDialogOpensWithRequestAndClosesWhenWithdrawn) {
    auto host = desk();
    auto client = desk();
    host->dashboard->attach();
    runTask(client->manager->connectToDesk(std::nullopt, host->id()));

    ASSERT_TRUE(waitUntil([&] { return host->dashboard->requestDialogOpen(); }));
    EXPECT_EQ(host->dashboard->requestDialogText(),
              QStringLiteral("Test Desk (") + formatted(client->id()) +
                  QStringLiteral(", LINUX) wants to view and control this desk."));
    EXPECT_EQ(host->dashboard->requestSecondsTotal(), 20);
    EXPECT_GT(host->dashboard->requestSecondsLeft(), 15);
    EXPECT_LE(host->dashboard->requestSecondsLeft(), 20);
    ASSERT_TRUE(waitUntil([&] { return bridge.count(QStringLiteral("showWindow")) == 1; }));
    EXPECT_FALSE(host->dashboard->hostBarVisible());  // waiting for approval: no bar yet

    runTask(client->manager->endSession());
    ASSERT_TRUE(waitUntil([&] { return !host->dashboard->requestDialogOpen(); }));
    EXPECT_EQ(host->manager->phase(), SessionPhase::idle);
    EXPECT_TRUE(host->dashboard->requestDialogText().isEmpty());
}

TEST_F(DashboardTest, AcceptClosesTheDialogAndShowsTheHostBar) {
    auto host = desk();
    auto client = desk();
    host->dashboard->attach();
    runTask(client->manager->connectToDesk(std::nullopt, host->id()));
    ASSERT_TRUE(waitUntil([&] { return host->dashboard->requestDialogOpen(); }));

    host->dashboard->acceptRequest();
    EXPECT_FALSE(host->dashboard->requestDialogOpen());
    ASSERT_TRUE(waitUntil([&] { return host->manager->phase() == SessionPhase::negotiating; }));
    EXPECT_TRUE(host->dashboard->hostBarVisible());
    EXPECT_FALSE(host->dashboard->hostBarConnected());
    EXPECT_EQ(host->dashboard->hostBarText(), host->manager->statusTextOrEmpty() +
                                                  QStringLiteral(" \u2014 Test Desk (") +
                                                  formatted(client->id()) + QStringLiteral(")"));
    EXPECT_EQ(host->dashboard->hostQualityChip(), QStringLiteral("Quality: Balanced"));

    host->dashboard->endHostSession();
    ASSERT_TRUE(waitUntil([&] { return !host->dashboard->hostBarVisible(); }));
    ASSERT_TRUE(waitUntil([&] { return client->manager->phase() == SessionPhase::idle; }));
}

TEST_F(DashboardTest, DeclineRejectsTheRequest) {
    auto host = desk();
    auto client = desk();
    host->dashboard->attach();
    runTask(client->manager->connectToDesk(std::nullopt, host->id()));
    ASSERT_TRUE(waitUntil([&] { return host->dashboard->requestDialogOpen(); }));
    host->dashboard->declineRequest();
    EXPECT_FALSE(host->dashboard->requestDialogOpen());
    ASSERT_TRUE(waitUntil([&] { return client->manager->phase() == SessionPhase::idle; }));
    EXPECT_EQ(host->manager->phase(), SessionPhase::idle);
}

// ---- Sending files from the host bar ------------------------------------------------------

// What both sides have of their transfers, and the snacks shown, for a failure message.
std::string describe(const DashboardDesk& sender, const FileTransferService& receiver) {
    QString text = QStringLiteral("snacks:");
    for (const auto& snack : sender.snacks) {
        text += QStringLiteral(" [") + std::get<0>(snack) + QStringLiteral("]");
    }
    for (const FileTransferService* side :
         {static_cast<const FileTransferService*>(sender.transfers.get()), &receiver}) {
        text += side == &receiver ? QStringLiteral("\nreceiver:") : QStringLiteral("\nsender:");
        for (const FileTransferItem& item : side->transfers()) {
            text += QStringLiteral(" [%1 %2 %3]")
                        .arg(item.name)
                        .arg(static_cast<int>(item.status))
                        .arg(item.reason);
        }
    }
    return text.toStdString();
}

TEST_F(DashboardTest, SendFilesReachTheClientOfAConnectedHostSession) {
    const QString display = test_support::ensureSessionXDisplay();  // the host captures it
    ASSERT_TRUE(display.isEmpty()) << display.toStdString();
    auto host = desk();
    auto client = desk();
    host->dashboard->attach();
    // The client's user accepts every file.
    FileTransferService& received = *client->transfers;
    QObject::connect(&received, &FileTransferService::changed, &received, [&received] {
        for (const FileOffer& offer : received.pendingOffers()) {
            test_support::start(received.acceptOffer(offer.id));
        }
    });
    runTask(client->manager->connectToDesk(std::nullopt, host->id()));
    ASSERT_TRUE(waitUntil([&] { return host->dashboard->requestDialogOpen(); }));
    host->dashboard->acceptRequest();
    ASSERT_TRUE(waitUntil(
        [&] {
            return host->dashboard->hostBarConnected() &&
                   client->manager->phase() == SessionPhase::connected;
        },
        20s))
        << host->manager->statusTextOrEmpty().toStdString();
    ASSERT_TRUE(host->dashboard->hostAllowFileTransfer());
    // The host sends its display list as soon as its control channel opens.
    ASSERT_TRUE(waitUntil([&] { return !client->manager->monitors().empty(); }));

    const QString present = _dir.filePath(QStringLiteral("agenda.txt"));
    {
        QFile file(present);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("9:00 stand-up\n");
    }
    const QList<QUrl> urls = {QUrl::fromLocalFile(_dir.filePath(QStringLiteral("missing.txt"))),
                              QUrl::fromLocalFile(present)};
    host->dashboard->sendFiles(urls);

    // The missing file is reported and the next one still arrives whole.
    ASSERT_TRUE(waitUntil([&] {
        const QList<FileTransferItem> items = received.transfers();
        return !host->snacks.empty() && !items.isEmpty() &&
               items.first().status != TransferStatus::active;
    })) << describe(*host, received);
    ASSERT_EQ(host->snacks.size(), 1u);
    EXPECT_EQ(std::get<0>(host->snacks[0]),
              QStringLiteral("Failed to send \"missing.txt\": No such file or directory"));
    EXPECT_EQ(std::get<1>(host->snacks[0]), QStringLiteral("error"));
    ASSERT_EQ(received.transfers().size(), 1);
    const FileTransferItem arrived = received.transfers().first();
    EXPECT_EQ(arrived.status, TransferStatus::completed) << arrived.reason.toStdString();
    EXPECT_EQ(arrived.name, QStringLiteral("agenda.txt"));
    QFile saved(arrived.savedPath);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly)) << arrived.savedPath.toStdString();
    EXPECT_EQ(saved.readAll(), QByteArray("9:00 stand-up\n"));
    EXPECT_TRUE(arrived.savedPath.startsWith(_dir.path()));

    // The host's bar shows its transfers as the client's panel does: what it sent and how
    // that ended, and where a file it received was saved.
    const auto hostRow = [&](const QString& name) {
        for (const QVariant& row : host->dashboard->hostTransfers()) {
            if (row.toMap().value(QStringLiteral("name")) == name) return row.toMap();
        }
        return QVariantMap();
    };
    const QString agenda = QStringLiteral("agenda.txt");
    ASSERT_TRUE(waitUntil([&] {
        return hostRow(agenda).value(QStringLiteral("statusText")) == QStringLiteral("COMPLETED");
    })) << describe(*host, received);
    EXPECT_EQ(hostRow(agenda).value(QStringLiteral("sending")), true);
    EXPECT_EQ(hostRow(agenda).value(QStringLiteral("progress")).toDouble(), 1.0);
    FileTransferService& hostTransfers = *host->transfers;
    QObject::connect(&hostTransfers, &FileTransferService::changed, &hostTransfers,
                     [&hostTransfers] {
                         for (const FileOffer& offer : hostTransfers.pendingOffers()) {
                             test_support::start(hostTransfers.acceptOffer(offer.id));
                         }
                     });
    runTask(client->manager->sendFileBytes(QStringLiteral("reply.txt"), QByteArray("noted\n")));
    const QString reply = QStringLiteral("reply.txt");
    ASSERT_TRUE(waitUntil([&] { return hostRow(reply).value(QStringLiteral("active")) == false; }))
        << describe(*host, received);
    EXPECT_EQ(hostRow(reply).value(QStringLiteral("sending")), false);
    const QString savedAt = hostRow(reply).value(QStringLiteral("statusText")).toString();
    EXPECT_TRUE(savedAt.startsWith(_dir.path()) && savedAt.endsWith(reply))
        << savedAt.toStdString();
    EXPECT_EQ(QFile(savedAt).size(), 6);

    // With file transfer switched off on the host nothing goes out.
    host->dashboard->setHostAllowFileTransfer(false);
    const qsizetype sentBefore = host->transfers->transfers().size();
    host->dashboard->sendFiles(urls);
    spinFor(200ms);
    EXPECT_EQ(host->transfers->transfers().size(), sentBefore);
    EXPECT_EQ(received.transfers().size(), 2);  // agenda.txt, and reply.txt it sent
    EXPECT_EQ(host->snacks.size(), 1u);

    host->dashboard->endHostSession();
    ASSERT_TRUE(waitUntil([&] { return client->manager->phase() == SessionPhase::idle; }));
}

// ---- This desk -----------------------------------------------------------------------------

TEST_F(DashboardTest, LoginItemIsStoredOnlyWhenTheSystemTookIt) {
    auto client = desk({}, false);
    const bool minimized = client->settings().startMinimized();

    bridge.answer(QStringLiteral("setLaunchAtStartup"), false);
    client->dashboard->setLaunchAtStartup(true);
    ASSERT_TRUE(waitUntil([&] { return bridge.count(QStringLiteral("setLaunchAtStartup")) == 1; }));
    spinFor(50ms);
    EXPECT_FALSE(client->settings().launchAtStartup());

    bridge.answer(QStringLiteral("setLaunchAtStartup"), true);
    client->dashboard->setLaunchAtStartup(true);
    ASSERT_TRUE(waitUntil([&] { return client->settings().launchAtStartup(); }));
    const auto calls = bridge.callsOf(QStringLiteral("setLaunchAtStartup"));
    EXPECT_EQ(calls.back().arguments.value(QStringLiteral("enabled")).toBool(), true);
    EXPECT_EQ(calls.back().arguments.value(QStringLiteral("startMinimized")).toBool(), minimized);
}

TEST_F(DashboardTest, RunInBackgroundIsStoredAndConfiguredWithTheTooltip) {
    auto client = desk({}, false);
    client->dashboard->setRunInBackground(false);
    ASSERT_TRUE(
        waitUntil([&] { return bridge.count(QStringLiteral("configureBackgroundService")) == 1; }));
    EXPECT_FALSE(client->settings().runInBackground());
    const auto call = bridge.callsOf(QStringLiteral("configureBackgroundService")).front();
    EXPECT_EQ(call.arguments.value(QStringLiteral("runInBackground")).toBool(), false);
    EXPECT_EQ(call.arguments.value(QStringLiteral("tooltip")).toString(),
              QStringLiteral("Pellora \u2014 ") + client->settings().formattedDeviceId());
}

TEST_F(DashboardTest, PermissionWarningsFollowTheChecks) {
    auto client = desk({}, false);
    bridge.answer(QStringLiteral("checkAccessibilityPermission"), false);
    bridge.answer(QStringLiteral("checkScreenCapturePermission"), true);
    client->dashboard->attach();
    ASSERT_TRUE(waitUntil([&] { return !client->dashboard->accessibilityGranted(); }));
    EXPECT_TRUE(client->dashboard->screenCaptureGranted());

    // "Grant Access": the request goes out, then the checks run again.
    bridge.answer(QStringLiteral("checkAccessibilityPermission"), true);
    client->dashboard->grantAccessibility();
    ASSERT_TRUE(waitUntil([&] { return client->dashboard->accessibilityGranted(); }));
    EXPECT_EQ(bridge.count(QStringLiteral("requestAccessibilityPermission")), 1);
}

TEST_F(DashboardTest, ADesktopNoBackendServesSaysWhyInsteadOfAskingForPermissions) {
    auto client = desk({}, false);
    EXPECT_EQ(client->dashboard->hostUnavailableText(), QString());
    bridge.answer(QStringLiteral("checkAccessibilityPermission"), false);
    bridge.answer(QStringLiteral("checkScreenCapturePermission"), false);
    bridge.answer(QStringLiteral("hostUnavailableReason"),
                  QStringLiteral("no X display reachable; input injection and screen capture "
                                 "are unavailable"));
    client->dashboard->attach();
    ASSERT_TRUE(waitUntil([&] { return !client->dashboard->hostUnavailableText().isEmpty(); }));
    EXPECT_EQ(client->dashboard->hostUnavailableText(),
              QStringLiteral("This desktop cannot be shared: no X display reachable; input "
                             "injection and screen capture are unavailable."));
}

TEST_F(DashboardTest, RemoveDeskAsksWithAliasAndId) {
    auto client = desk({}, false);
    SavedDesk saved;
    saved.deviceId = QStringLiteral("123456789");
    saved.alias = QStringLiteral("Office");
    runTask(client->settings().upsertSavedDesk(saved));
    EXPECT_EQ(client->dashboard->removeDeskText(QStringLiteral("123 456 789")),
              QStringLiteral("Remove \"Office\" (123 456 789) and any saved password from this "
                             "device?"));
    client->dashboard->removeDesk(QStringLiteral("123456789"));
    ASSERT_TRUE(waitUntil([&] { return client->settings().savedDesks().isEmpty(); }));
}

TEST(DashboardFormatDuration, WritesMinutesAndSecondsAndHoursWhenThereAreAny) {
    const struct {
        int seconds;
        const char* text;
    } cases[] = {{0, "00:00"},      {65, "01:05"},     {3599, "59:59"},
                 {3600, "1:00:00"}, {3725, "1:02:05"}, {36000 + 61, "10:01:01"}};
    for (const auto& c : cases) {
        EXPECT_EQ(DashboardController::formatDuration(std::chrono::seconds(c.seconds)),
                  QString::fromLatin1(c.text))
            << c.seconds;
    }
}

}  // namespace
}  // namespace pellora
