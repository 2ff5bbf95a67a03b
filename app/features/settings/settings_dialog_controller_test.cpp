// The settings dialog's rules: the private copy, validation, what Save stores (through the
// host bridge and the settings), and when the signaling service re-registers or reconnects.

#include "features/settings/settings_dialog_controller.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <memory>

#include "core/app_settings.h"
#include "core/fake_secret_backend.h"
#include "core/testing/settings_test_bed.h"
#include "features/shell/testing/bridge_recorder.h"
#include "services/signaling_service.h"
#include "services/testing/signal_server_process.h"
#include "services/testing/test_desk.h"
#include "services/testing/wait_until.h"

namespace pellora {
namespace {

using namespace std::chrono_literals;
using test_support::BridgeRecorder;
using test_support::runTask;
using test_support::SettingsTestBed;
using test_support::spinFor;
using test_support::waitUntil;

// Runs the dialog on settings from a test bed, with a fake secret store and a recorder for the
// host bridge calls. GoogleTest builds a new fixture for each test, so nothing stored in one test
// reaches the next.
class SettingsDialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        settings = bed.load([](const QString&) { return std::make_unique<FakeSecretBackend>(); });
        signaling = std::make_unique<SignalingService>(*settings);
        // No touch screen answer is given here, so the controller asks Qt's devices. The test that
        // depends on the answer makes its own controllers with a fixed one.
        dialog = std::make_unique<SettingsDialogController>(*settings, *signaling);
    }

    // The order of the members matters: they are destroyed from the last to the first, so the
    // dialog goes before the signaling service and the settings that it refers to.
    SettingsTestBed bed;
    BridgeRecorder bridge;
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<SignalingService> signaling;
    std::unique_ptr<SettingsDialogController> dialog;
};

TEST_F(SettingsDialogTest, OpensWithTheStoredValuesAndCancelStoresNothing) {
    // Stores a preset before opening, so that the checks below can tell a value read from the
    // settings from a field that was simply left empty.
    runTask(settings->setQualityPreset(QualityPreset::speed));
    dialog->openDialog();
    EXPECT_TRUE(dialog->isOpen());
    EXPECT_EQ(dialog->property("deviceName").toString(), settings->deviceName());
    EXPECT_EQ(dialog->property("signalingUrl").toString(), settings->signalingUrl());
    EXPECT_EQ(dialog->property("quality").toString(), QStringLiteral("speed"));
    EXPECT_EQ(dialog->qualityDescription(),
              QStringLiteral("Ultra-fast 60 FPS \u2022 sharp 80% scale \u2022 low latency"));
    EXPECT_EQ(dialog->unattendedSubtitle(),
              QStringLiteral("Set a permanent password below to allow unattended logins"));
    EXPECT_EQ(dialog->passwordLabel(), QStringLiteral("Set Permanent Unattended Password"));

    // These fields are MEMBER properties without a C++ setter, so the test edits them by name
    // through the property system, as the view does.
    dialog->setProperty("deviceName", QStringLiteral("Changed"));
    dialog->setProperty("quality", QStringLiteral("quality"));
    dialog->setProperty("touchInputMode", QStringLiteral("touchpad"));
    // The description follows the edited copy, not the stored mode: "touchpad" was set one line
    // earlier and has not been saved.
    EXPECT_EQ(
        dialog->touchInputDescription(),
        QStringLiteral("Direct touch on screen (tap where you point, 2-finger swipe scrolls)"));
    dialog->cancel();
    EXPECT_FALSE(dialog->isOpen());
    EXPECT_NE(settings->deviceName(), QStringLiteral("Changed"));
    EXPECT_EQ(settings->qualityPreset(), QualityPreset::speed);
    // The edits and the cancel must not reach the host either; only a save calls the bridge.
    EXPECT_TRUE(bridge.calls().empty());

    dialog->openDialog();  // starts again from the stored values
    EXPECT_EQ(dialog->property("quality").toString(), QStringLiteral("speed"));
}

TEST_F(SettingsDialogTest, UrlErrorsKeepTheDialogOpen) {
    const struct {
        const char* url;
        const char* error;
    } cases[] = {
        {"", "Signaling server URL is required"},
        {"http://example.com/ws", "URL must start with ws:// or wss://"},
        {"ws://", "URL must include a host name"},
        {"wss://signal.example.com/ws", ""},
    };
    // Each round opens the dialog again, which clears the previous error and reloads the stored
    // address. The three bad addresses stop at validation. The last one passes, so the save closes
    // the dialog.
    for (const auto& c : cases) {
        dialog->openDialog();
        dialog->setProperty("signalingUrl", QString::fromLatin1(c.url));
        const bool saved = runTask(dialog->saveSettings());
        EXPECT_EQ(dialog->urlError(), QString::fromLatin1(c.error)) << c.url;
        // The expected result comes from the table: a row with an empty error text is one that
        // must save.
        EXPECT_EQ(saved, QString::fromLatin1(c.error).isEmpty()) << c.url;
        EXPECT_EQ(dialog->isOpen(), !saved) << c.url;
    }
    // Only the last row was stored; the refused ones left no trace in the settings.
    EXPECT_EQ(settings->signalingUrl(), QStringLiteral("wss://signal.example.com/ws"));
}

// Goes through the password checks in one dialog: required, too short while switched on, too short
// while switched off, then accepted. A second opening covers the stored password.
TEST_F(SettingsDialogTest, PasswordRules) {
    // Switched on without a stored password: warning, then an error on Save.
    dialog->openDialog();
    dialog->setUnattendedEnabled(true);
    EXPECT_TRUE(dialog->showPasswordWarning());
    EXPECT_FALSE(runTask(dialog->saveSettings()));
    EXPECT_EQ(dialog->passwordError(),
              QStringLiteral("Set a password to enable unattended access (or turn it off)."));
    // Typing clears the error and the warning.
    dialog->setUnattendedPassword(QStringLiteral("1234567"));
    EXPECT_TRUE(dialog->passwordError().isEmpty());
    EXPECT_FALSE(dialog->showPasswordWarning());
    // Seven characters get past the "required" check, since the field is not empty, and fail the
    // length check, which needs eight.
    EXPECT_FALSE(runTask(dialog->saveSettings()));
    EXPECT_EQ(dialog->passwordError(), QStringLiteral("Use at least 8 characters."));

    // Seven characters are refused also with unattended access off.
    dialog->setUnattendedEnabled(false);
    // Changing the switch clears the error although the password is still too short. The next save
    // finds the problem again.
    EXPECT_TRUE(dialog->passwordError().isEmpty());
    EXPECT_FALSE(runTask(dialog->saveSettings()));
    EXPECT_EQ(dialog->passwordError(), QStringLiteral("Use at least 8 characters."));
    EXPECT_FALSE(settings->hasUnattendedPassword());

    dialog->setUnattendedEnabled(true);
    dialog->setUnattendedPassword(QStringLiteral("12345678"));
    ASSERT_TRUE(runTask(dialog->saveSettings()));
    EXPECT_TRUE(settings->hasUnattendedPassword());
    EXPECT_TRUE(settings->unattendedEnabled());
    // A new password gets key version 2. Versions below 2 would make the subtitle show the text
    // for a legacy password.
    EXPECT_EQ(settings->unattendedKdfVersion(), 2);

    // With a stored password an empty field keeps it and only applies the switch.
    const QString key = settings->unattendedKey();
    dialog->openDialog();
    EXPECT_EQ(dialog->unattendedSubtitle(),
              QStringLiteral("Password configured (PBKDF2 hashed, kept in the system keychain)"));
    EXPECT_FALSE(dialog->unattendedKeyExposed());
    EXPECT_EQ(dialog->passwordLabel(),
              QStringLiteral("New Unattended Password (leave blank to keep)"));
    EXPECT_TRUE(dialog->unattendedPassword().isEmpty());
    dialog->setUnattendedEnabled(false);
    ASSERT_TRUE(runTask(dialog->saveSettings()));
    EXPECT_FALSE(settings->unattendedEnabled());
    // The unchanged key shows that the save only moved the switch and did not set a new password.
    EXPECT_EQ(settings->unattendedKey(), key);
}

TEST_F(SettingsDialogTest, SaveAppliesHostBridgeThenStoresEverything) {
    // The system has to accept the login item here; otherwise the save would keep the stored value
    // and the launchAtStartup check at the end would fail.
    bridge.answer(QStringLiteral("setLaunchAtStartup"), true);
    dialog->openDialog();
    dialog->setProperty("deviceName", QStringLiteral("Workshop"));
    // The spaces are deliberate. The controller passes the field on as typed, and the check below
    // expects the settings to store it without them.
    dialog->setProperty("stunUrl", QStringLiteral(" stun:stun.example.com:3478 "));
    dialog->setProperty("turnUser", QStringLiteral("alice"));
    dialog->setProperty("turnPass", QStringLiteral("turn-secret"));
    dialog->setProperty("quality", QStringLiteral("quality"));
    dialog->setProperty("touchInputMode", QStringLiteral("touchpad"));
    dialog->setProperty("showTopBar", false);
    dialog->setProperty("runInBackground", false);
    dialog->setProperty("launchAtStartup", true);
    dialog->setProperty("startMinimized", false);
    ASSERT_TRUE(runTask(dialog->saveSettings()));
    EXPECT_FALSE(dialog->isOpen());

    // Exactly two calls, in this order: the background service first, then the login item, both
    // before the settings are written.
    ASSERT_EQ(bridge.calls().size(), 2u);
    EXPECT_EQ(bridge.calls()[0].method, QStringLiteral("configureBackgroundService"));
    EXPECT_EQ(bridge.calls()[0].arguments.value(QStringLiteral("runInBackground")).toBool(), false);
    EXPECT_EQ(bridge.calls()[0].arguments.value(QStringLiteral("tooltip")).toString(),
              QStringLiteral("Pellora \u2014 ") + settings->formattedDeviceId());
    EXPECT_EQ(bridge.calls()[1].method, QStringLiteral("setLaunchAtStartup"));
    EXPECT_EQ(bridge.calls()[1].arguments.value(QStringLiteral("startMinimized")).toBool(), false);

    EXPECT_EQ(settings->deviceName(), QStringLiteral("Workshop"));
    EXPECT_EQ(settings->stunUrl(), QStringLiteral("stun:stun.example.com:3478"));
    EXPECT_EQ(settings->turnUser(), QStringLiteral("alice"));
    EXPECT_EQ(settings->turnPass(), QStringLiteral("turn-secret"));
    EXPECT_EQ(settings->qualityPreset(), QualityPreset::quality);
    EXPECT_EQ(settings->touchInputMode(), TouchInputMode::touchpad);
    EXPECT_FALSE(settings->showTopBar());
    EXPECT_FALSE(settings->runInBackground());
    EXPECT_TRUE(settings->launchAtStartup());
    EXPECT_FALSE(settings->startMinimized());
}

TEST_F(SettingsDialogTest, RefusedLoginItemKeepsTheStoredValue) {
    // The bridge answers that the login item was not set, so the config takes launchAtStartup from
    // the settings instead of from the field. The save as a whole still succeeds.
    bridge.answer(QStringLiteral("setLaunchAtStartup"), false);
    dialog->openDialog();
    dialog->setProperty("launchAtStartup", true);
    ASSERT_TRUE(runTask(dialog->saveSettings()));
    EXPECT_FALSE(settings->launchAtStartup());
}

TEST_F(SettingsDialogTest, StorageFailureShowsSaveErrorAndStaysOpen) {
    dialog->openDialog();
    dialog->setProperty("deviceName", QStringLiteral("Workshop"));
    // Broken only after the dialog has loaded its fields, so the failure comes from the storing
    // step. The exception is caught in saveSettings and turned into the error text.
    bed.breakPreferences();
    EXPECT_FALSE(runTask(dialog->saveSettings()));
    EXPECT_TRUE(dialog->isOpen());
    // The saving flag must be down again, or each later attempt in this opening would return at
    // once.
    EXPECT_FALSE(dialog->saving());
    // Only the fixed beginning is compared, since the rest is the text of the exception.
    EXPECT_TRUE(dialog->saveError().startsWith(QStringLiteral("Could not save settings: ")))
        << dialog->saveError().toStdString();
}

// Re-registration and reconnection against the real server.
class SettingsDialogSignalingTest : public ::testing::Test {
  protected:
    // Built in the order of need: the server starts first, its address goes into the desk's
    // options, and the dialog then works on the desk's settings and service. A failed ASSERT here
    // keeps the test body from running.
    void SetUp() override {
        ASSERT_TRUE(_dir.isValid());
        _server = std::make_unique<test_support::SignalServerProcess>(
            QStringLiteral(PELLORA_SIGNAL_BINARY), _dir.path());
        ASSERT_TRUE(_server->start()) << _server->log().toStdString();
        test_support::TestDeskOptions options;
        options.signalingUrl = _server->url().toString();
        desk = std::make_unique<test_support::TestDesk>(options);
        dialog = std::make_unique<SettingsDialogController>(desk->settings(), desk->service());
    }

    // A failed ASSERT in a helper leaves only the helper, so the calling test would go on after it
    // with the failure recorded.
    void connect() {
        desk->service().connect();
        ASSERT_TRUE(
            waitUntil([&] { return desk->service().state() == SignalingState::connected; }));
    }

    QTemporaryDir _dir;
    std::unique_ptr<test_support::SignalServerProcess> _server;
    BridgeRecorder bridge;
    std::unique_ptr<test_support::TestDesk> desk;
    std::unique_ptr<SettingsDialogController> dialog;
};

TEST_F(SettingsDialogSignalingTest, NameChangeReRegistersWithoutReconnecting) {
    connect();
    // Both counts are baselines taken after the first connection, so the checks below see only
    // what the saves cause.
    const int registered = desk->countOfType("registered");
    const size_t states = desk->states().size();
    dialog->openDialog();
    dialog->setProperty("deviceName", QStringLiteral("Renamed"));
    ASSERT_TRUE(runTask(dialog->saveSettings()));
    // The server's answer arrives after the save has returned, so the test waits for it instead of
    // reading the count once.
    ASSERT_TRUE(waitUntil([&] { return desk->countOfType("registered") == registered + 1; }));
    // A reconnect would have added entries to the list of states; the same length means that the
    // connection was kept.
    EXPECT_EQ(desk->states().size(), states);  // never left `connected`

    // Nothing changed that the server knows: no registration.
    dialog->openDialog();
    dialog->setProperty("quality", QStringLiteral("speed"));
    ASSERT_TRUE(runTask(dialog->saveSettings()));
    // That no message comes can only be seen by letting some time pass, so the event loop runs for
    // 200 ms before the count is compared.
    spinFor(200ms);
    EXPECT_EQ(desk->countOfType("registered"), registered + 1);
}

TEST_F(SettingsDialogSignalingTest, UrlChangeReconnects) {
    connect();
    const size_t states = desk->states().size();
    dialog->openDialog();
    // The added query makes the address differ as text while it still leads to the same test
    // server, so the new connection can succeed.
    dialog->setProperty("signalingUrl", _server->url().toString() + QStringLiteral("?again"));
    ASSERT_TRUE(runTask(dialog->saveSettings()));
    // The state alone is not enough: it was already connected before the save. A longer list
    // proves that a change really took place.
    ASSERT_TRUE(waitUntil([&] {
        return desk->states().size() > states &&
               desk->service().state() == SignalingState::connected;
    }));
    // The old size is the index of the first state recorded after the save, which has to be the
    // start of a new connection.
    EXPECT_EQ(desk->states()[states], SignalingState::connecting);
}

TEST_F(SettingsDialogSignalingTest, SavingWhileDisconnectedConnects) {
    // Makes sure of the starting point: with the address unchanged, the disconnected state is the
    // only reason for this save to connect.
    EXPECT_EQ(desk->service().state(), SignalingState::disconnected);
    dialog->openDialog();
    ASSERT_TRUE(runTask(dialog->saveSettings()));
    ASSERT_TRUE(waitUntil([&] { return desk->service().state() == SignalingState::connected; }));
}

// Without a keychain the derived key lands in the preferences file: the dialog says where, as a
// warning, instead of claiming it is stored securely.
TEST(SettingsDialogSecretsTest, AKeyInThePreferencesFileIsShownAsSuch) {
    SettingsTestBed bed;
    BridgeRecorder bridge;
    // The backend is set to fail before the settings receive it, so they meet a keychain that does
    // not work from the start.
    auto settings = bed.load([](const QString&) {
        auto backend = std::make_unique<FakeSecretBackend>();
        backend->simulateFailure(QStringLiteral("no session bus"));
        return backend;
    });
    SignalingService signaling(*settings);
    SettingsDialogController dialog(*settings, signaling, nullptr, false);
    // Stored directly through the settings, since the test is about how an existing password is
    // shown, not about saving one from the dialog.
    runTask(settings->setUnattendedPassword(QStringLiteral("correct horse"), true));
    // A precondition: if the key were not in the preferences file, the checks below would be
    // testing the wrong case.
    ASSERT_TRUE(settings->secretsInPreferencesFile());
    dialog.openDialog();
    EXPECT_TRUE(dialog.unattendedKeyExposed());
    // A password exists and its key version is not a legacy one, so the subtitle reaches its last
    // choice and names the file.
    EXPECT_EQ(dialog.unattendedSubtitle(),
              QStringLiteral("Password configured (PBKDF2 hashed), but the system keychain is not "
                             "available, so its key is kept in ") +
                  settings->preferencesFilePath() +
                  QStringLiteral(". Anyone who can read that file can connect to this desk."));
}

TEST_F(SettingsDialogTest, DesktopFieldsFollowThisMachineAndThisRun) {
    // No touch screen: the touch-only options are not offered; with one they are.
    EXPECT_FALSE(
        SettingsDialogController(*settings, *signaling, nullptr, false).touchOptionsShown());
    // The explicit argument replaces the device query, so both answers can be tested on a machine
    // with or without a touch screen.
    EXPECT_TRUE(SettingsDialogController(*settings, *signaling, nullptr, true).touchOptionsShown());

    // The field shows the stored server; a --signaling run says which one it really uses.
    EXPECT_EQ(dialog->signalingUrlNote(), QString());
    // The override only feeds the note. It changes neither the stored address nor the field, which
    // the check after opening confirms.
    dialog->setSignalingOverride(QStringLiteral("ws://127.0.0.1:8787/ws"));
    dialog->openDialog();
    EXPECT_EQ(dialog->property("signalingUrl").toString(), settings->signalingUrl());
    EXPECT_EQ(dialog->signalingUrlNote(),
              QStringLiteral("This run uses ws://127.0.0.1:8787/ws (started with --signaling). The "
                             "address above is used when Pellora starts without it."));

    // "Configure" opens at the unattended password; the gear opens at the top.
    dialog->openUnattendedSection();
    EXPECT_TRUE(dialog->isOpen());
    EXPECT_EQ(dialog->openSection(), QStringLiteral("unattended"));
    dialog->cancel();
    // cancel leaves the section as it was, so this shows that opening the dialog the plain way is
    // what resets it.
    dialog->openDialog();
    EXPECT_EQ(dialog->openSection(), QString());

    // The public ICE servers switch is stored with the rest.
    EXPECT_TRUE(dialog->property("usePublicIceServers").toBool());
    // Switched away from the value just checked, so the final check cannot pass on an unchanged
    // setting.
    dialog->setProperty("usePublicIceServers", false);
    ASSERT_TRUE(runTask(dialog->saveSettings()));
    EXPECT_FALSE(settings->usePublicIceServers());
}

TEST_F(SettingsDialogTest, VerifiedConnectionSwitchesStartSafeAndAreStored) {
    // A new installation requires its clients to bind the link and drops hosts that do not.
    dialog->openDialog();
    // The dialog and the settings are both checked, so the starting values are known to match
    // before either is edited.
    EXPECT_TRUE(dialog->property("requireVerifiedConnections").toBool());
    EXPECT_FALSE(dialog->property("allowUnverifiedHosts").toBool());
    EXPECT_TRUE(settings->requireVerifiedConnections());
    EXPECT_FALSE(settings->allowUnverifiedHosts());

    // Both switches are turned to the opposite of their starting values, so a save that dropped
    // one of them would show up.
    dialog->setProperty("requireVerifiedConnections", false);
    dialog->setProperty("allowUnverifiedHosts", true);
    ASSERT_TRUE(runTask(dialog->saveSettings()));
    EXPECT_FALSE(settings->requireVerifiedConnections());
    EXPECT_TRUE(settings->allowUnverifiedHosts());
    // The next start reads them back.
    const auto reloaded =
        bed.load([](const QString&) { return std::make_unique<FakeSecretBackend>(); });
    // Read by a second settings object loaded from the same test bed, so the values must come from
    // what was stored and not from the first object's memory.
    EXPECT_FALSE(reloaded->requireVerifiedConnections());
    EXPECT_TRUE(reloaded->allowUnverifiedHosts());
}

}  // namespace
}  // namespace pellora
