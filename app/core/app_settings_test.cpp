// AppSettings over real stores: QSettings in a temporary directory and the keychain of a
// private Secret Service.

#include "core/app_settings.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <functional>

#include "core/secure_secret_store.h"
#include "core/settings_defaults.h"
#include "core/settings_error.h"
#include "core/testing/settings_test_bed.h"

namespace pellora {
namespace {

using test_support::KeychainTest;
using test_support::LogCapture;
using test_support::runTask;
using test_support::SettingsTestBed;

// Checks the settings object against what is really stored: a test seeds preferences or keychain
// items, loads, calls a setter, and then compares getters, raw store contents and a freshly loaded
// second object. The fixture holds the test bed and counts change signals, optionally running a
// callback at the moment of the signal to prove that writing came first. Tables of cases use a
// separate bed per row, except where one object is meant to carry changes forward. The last test
// needs no keychain because its object is never loaded.
bool isLowerHex(const QString& text, int length) {
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]+$"));
    return text.size() == length && pattern.match(text).hasMatch();
}

// Reads the file as bytes, bypassing QSettings, so that a search for a secret covers the entire
// file. A file that cannot be opened gives empty bytes.
QByteArray fileText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The bed and the counter belong to the fixture and therefore outlive the settings objects created
// in a test body, whose signal handlers refer to them.
class AppSettingsTest : public KeychainTest {
  protected:
    // Counts changed() and, at each emission, runs `atNotify` (to look at the stores).
    void watch(AppSettings& settings, std::function<void()> atNotify = {}) {
        // The callback is captured by value because the parameter is gone by the time a signal
        // arrives.
        QObject::connect(&settings, &AppSettings::changed, [this, atNotify] {
            ++notifications;
            // The default is an empty std::function, and calling that would throw.
            if (atNotify) atNotify();
        });
    }
    // Opens the file anew on each call, so it shows the contents at that moment.
    QByteArray prefsFile() { return fileText(bed.prefs().fileName()); }

    SettingsTestBed bed;
    int notifications = 0;
};

TEST_F(AppSettingsTest, FirstRunCreatesIdentityAndDefaults) {
    // Created without loading, so the counter is connected in time to see the signal that load()
    // emits.
    auto settings = bed.create();
    watch(*settings);
    runTask(settings->load());
    EXPECT_EQ(notifications, 1);

    const AppSettings& s = *settings;
    // Nine digits with no leading zero, so the ID keeps its length even if it is read as a number.
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^[1-9][0-9]{8}$")).match(s.deviceId()).hasMatch())
        << s.deviceId().toStdString();
    // The two halves of the identity are stored apart: the ID in the preferences, the secret in
    // the keychain and nowhere in the file.
    EXPECT_EQ(bed.pref(QStringLiteral("pel_device_id")), s.deviceId());
    EXPECT_TRUE(isLowerHex(s.deviceSecret(), 64));
    EXPECT_EQ(bed.keychainRead(QStringLiteral("pel_device_secret")), s.deviceSecret());
    EXPECT_FALSE(prefsFile().contains(s.deviceSecret().toUtf8()));

    EXPECT_EQ(s.deviceName(), defaults::deviceName());
    EXPECT_NE(s.deviceName(), QStringLiteral("Pellora (LINUX)"));  // this machine has a name
    EXPECT_EQ(s.signalingUrl(), AppSettings::resolveDefaultSignalingUrl());
    EXPECT_TRUE(s.signalingUrl().startsWith(QStringLiteral("wss://")));
    EXPECT_TRUE(s.signalingUrl().endsWith(QStringLiteral("/ws")));
    EXPECT_TRUE(s.stunUrl().startsWith(QStringLiteral("stun:")));
    EXPECT_TRUE(s.stunUrl().endsWith(QStringLiteral(":19302")));
    EXPECT_TRUE(s.turnUrl().startsWith(QStringLiteral("turn:")));
    EXPECT_TRUE(s.turnUrl().endsWith(QStringLiteral(":3478")));
    EXPECT_EQ(s.turnUser(), QString());
    EXPECT_EQ(s.turnPass(), QString());
    EXPECT_FALSE(s.unattendedEnabled());
    EXPECT_FALSE(s.hasUnattendedPassword());
    // With nothing stored, the key derivation settings are version 1 and 100000 iterations.
    EXPECT_EQ(s.unattendedKdfVersion(), 1);
    EXPECT_EQ(s.unattendedIterations(), 100000);
    EXPECT_EQ(s.qualityPreset(), QualityPreset::balanced);
    EXPECT_EQ(s.touchInputMode(), TouchInputMode::trackpad);
    EXPECT_FALSE(s.showRemoteCursor());
    EXPECT_FALSE(s.adaptMobileResolution());
    EXPECT_TRUE(s.showTopBar());
    EXPECT_TRUE(s.showBottomBar());
    EXPECT_TRUE(s.showScrollBar());
    // An unset position means the right edge at half height.
    EXPECT_EQ(s.scrollBarX(), 1.0);
    EXPECT_EQ(s.scrollBarY(), 0.5);
    EXPECT_TRUE(s.runInBackground());
    EXPECT_FALSE(s.launchAtStartup());
    EXPECT_TRUE(s.startMinimized());
    EXPECT_FALSE(s.allowLegacySignIn());
    EXPECT_TRUE(s.savedDesks().isEmpty());

    // The next run finds the same identity.
    auto again = bed.load();
    EXPECT_EQ(again->deviceId(), s.deviceId());
    EXPECT_EQ(again->deviceSecret(), s.deviceSecret());
}

// Uses values that mostly differ from the defaults, so a getter that ignored its stored entry
// would show up.
TEST_F(AppSettingsTest, LoadReadsStoredValues) {
    bed.setPref(QStringLiteral("pel_device_id"), QStringLiteral("123456789"));
    bed.setPref(QStringLiteral("pel_device_name"), QStringLiteral("Studio"));
    bed.setPref(QStringLiteral("pel_signaling_url"), QStringLiteral("ws://10.0.0.2:8080/ws"));
    // An entry that is present but empty differs from an absent one, for which the first-run test
    // expects a built-in address.
    bed.setPref(QStringLiteral("pel_stun_url"), QString());
    bed.setPref(QStringLiteral("pel_turn_user"), QStringLiteral("alice"));
    bed.setPref(QStringLiteral("pel_unattended_enabled"), true);
    bed.setPref(QStringLiteral("pel_unattended_salt"), QStringLiteral("salt"));
    // This name selects derivation version 2, where an absent entry gives 1.
    bed.setPref(QStringLiteral("pel_unattended_kdf"), QStringLiteral("pbkdf2-sha256"));
    bed.setPref(QStringLiteral("pel_unattended_iter"), 200000);
    bed.setPref(QStringLiteral("pel_show_remote_cursor"), true);
    bed.setPref(QStringLiteral("pel_adapt_mobile_resolution"), true);
    bed.setPref(QStringLiteral("pel_show_top_bar"), false);
    bed.setPref(QStringLiteral("pel_show_bottom_bar"), false);
    bed.setPref(QStringLiteral("pel_show_scroll_bar"), false);
    // Both coordinates lie outside the range from 0 to 1; loading pulls 1.7 down to 1.0 and -0.25
    // up to 0.0.
    bed.setPref(QStringLiteral("pel_scroll_bar_x"), 1.7);
    bed.setPref(QStringLiteral("pel_scroll_bar_y"), -0.25);
    bed.setPref(QStringLiteral("pel_run_in_background"), false);
    bed.setPref(QStringLiteral("pel_launch_at_startup"), true);
    bed.setPref(QStringLiteral("pel_start_minimized"), false);
    auto s = bed.load();

    EXPECT_EQ(s->deviceId(), QStringLiteral("123456789"));
    EXPECT_EQ(s->formattedDeviceId(), QStringLiteral("123 456 789"));
    EXPECT_EQ(s->deviceName(), QStringLiteral("Studio"));
    EXPECT_EQ(s->signalingUrl(), QStringLiteral("ws://10.0.0.2:8080/ws"));
    EXPECT_EQ(s->stunUrl(), QString());  // stored empty stays empty
    EXPECT_EQ(s->turnUser(), QStringLiteral("alice"));
    EXPECT_TRUE(s->unattendedEnabled());  // load does not re-check the password
    // A salt is stored but no key, and a salt alone does not count as a password.
    EXPECT_FALSE(s->hasUnattendedPassword());
    EXPECT_EQ(s->unattendedKdfVersion(), 2);
    EXPECT_EQ(s->unattendedIterations(), 200000);
    EXPECT_TRUE(s->showRemoteCursor());
    EXPECT_TRUE(s->adaptMobileResolution());
    EXPECT_FALSE(s->showTopBar());
    EXPECT_FALSE(s->showBottomBar());
    EXPECT_FALSE(s->showScrollBar());
    EXPECT_EQ(s->scrollBarX(), 1.0);
    EXPECT_EQ(s->scrollBarY(), 0.0);
    EXPECT_FALSE(s->runInBackground());
    EXPECT_TRUE(s->launchAtStartup());
    EXPECT_FALSE(s->startMinimized());
}

TEST_F(AppSettingsTest, TheScreenCastGrantIsASecretThatOutlivesTheRun) {
    {
        // The inner scope destroys the first settings object, so the value read later must come
        // from storage.
        auto s = bed.load();
        // A grant that was never stored reads as an empty string, not as an error.
        EXPECT_EQ(runTask(s->screenCastGrant()), QString());
        runTask(s->setScreenCastGrant(QStringLiteral("1c8e7c6a-token")));
    }
    EXPECT_FALSE(prefsFile().contains("1c8e7c6a-token"));
    auto s = bed.load();
    EXPECT_EQ(runTask(s->screenCastGrant()), QStringLiteral("1c8e7c6a-token"));
    // Storing an empty string is how a grant is cleared.
    runTask(s->setScreenCastGrant(QString()));
    EXPECT_EQ(runTask(s->screenCastGrant()), QString());
}

// Pins down which stored spellings are accepted and that anything else falls back to the default
// instead of failing.
TEST_F(AppSettingsTest, EnumerationsLoadWithTheirAliases) {
    struct Case {
        const char* quality;
        QualityPreset expectedQuality;
        const char* touch;
        TouchInputMode expectedTouch;
        const char* kdf;
        int expectedKdf;
    };
    // Matching is case-sensitive: "low" means speed, yet "Speed" falls back to balanced, and
    // "Touch" to trackpad. Only the exact text "pbkdf2-sha256" gives version 2. A null pointer
    // leaves the entry unset, whereas an empty string is stored as such.
    const Case cases[] = {
        {"speed", QualityPreset::speed, "touchpad", TouchInputMode::touchpad, "pbkdf2-sha256", 2},
        {"low", QualityPreset::speed, "touch", TouchInputMode::touchpad, "PBKDF2-SHA256", 1},
        {"quality", QualityPreset::quality, "direct", TouchInputMode::touchpad, "", 1},
        {"high", QualityPreset::quality, "Touch", TouchInputMode::trackpad, "pbkdf2", 1},
        {"Speed", QualityPreset::balanced, "trackpad", TouchInputMode::trackpad, nullptr, 1},
        {"", QualityPreset::balanced, "mouse", TouchInputMode::trackpad, nullptr, 1},
        {nullptr, QualityPreset::balanced, nullptr, TouchInputMode::trackpad, nullptr, 1},
    };
    for (const Case& c : cases) {
        // A new bed for each row keeps the previous row's entries from standing in for an absent
        // one.
        SettingsTestBed caseBed;
        if (c.quality)
            caseBed.setPref(QStringLiteral("pel_quality_preset"), QString::fromUtf8(c.quality));
        if (c.touch)
            caseBed.setPref(QStringLiteral("pel_touch_input_mode"), QString::fromUtf8(c.touch));
        if (c.kdf) caseBed.setPref(QStringLiteral("pel_unattended_kdf"), QString::fromUtf8(c.kdf));
        auto s = caseBed.load();
        // Null pointers are replaced first, because building a std::string from one is undefined.
        const std::string label = std::string(c.quality ? c.quality : "(absent)") + " / " +
                                  (c.touch ? c.touch : "(absent)");
        EXPECT_EQ(s->qualityPreset(), c.expectedQuality) << label;
        EXPECT_EQ(s->touchInputMode(), c.expectedTouch) << label;
        EXPECT_EQ(s->unattendedKdfVersion(), c.expectedKdf) << label;
    }
}

TEST_F(AppSettingsTest, AliasIsWrittenBackByItsNameOnTheNextSave) {
    bed.setPref(QStringLiteral("pel_quality_preset"), QStringLiteral("high"));
    auto s = bed.load();
    ASSERT_EQ(s->qualityPreset(), QualityPreset::quality);
    // Saving an unchanged configuration still writes the preset, and it is written by its own
    // name, so "high" becomes "quality".
    runTask(s->updateServerConfig(s->serverConfig()));
    EXPECT_EQ(bed.pref(QStringLiteral("pel_quality_preset")), QStringLiteral("quality"));
}

TEST_F(AppSettingsTest, MalformedDeviceSecretIsReplaced) {
    // The right length but the wrong case: only lowercase hex digits are accepted.
    const QString upper(64, u'A');
    ASSERT_TRUE(bed.keychainWrite(QStringLiteral("pel_device_secret"), upper));
    auto s = bed.load();
    EXPECT_TRUE(isLowerHex(s->deviceSecret(), 64));
    // The replacement must also be stored; otherwise the device would present a different secret
    // after each start.
    EXPECT_EQ(bed.keychainRead(QStringLiteral("pel_device_secret")), s->deviceSecret());

    // A short one too; a well-formed one is kept.
    SettingsTestBed shortBed;
    ASSERT_TRUE(shortBed.keychainWrite(QStringLiteral("pel_device_secret"), QStringLiteral("abc")));
    EXPECT_TRUE(isLowerHex(shortBed.load()->deviceSecret(), 64));
    SettingsTestBed goodBed;
    const QString good(64, u'7');
    ASSERT_TRUE(goodBed.keychainWrite(QStringLiteral("pel_device_secret"), good));
    // A valid secret has to survive unchanged, since replacing it would change the device's
    // identity.
    EXPECT_EQ(goodBed.load()->deviceSecret(), good);
}

// Start-up moves secrets found as plain preferences: copied to the keychain, deleted from the
// preferences, and available through the getters in the same run.
TEST_F(AppSettingsTest, LegacySecretsMoveFromPreferencesToKeychain) {
    const QString key(64, u'c');
    bed.setPref(QStringLiteral("pel_turn_pass"), QStringLiteral("turn-secret"));
    bed.setPref(QStringLiteral("pel_unattended_key"), key);
    // The salt is seeded with the key because the check for an existing password below needs more
    // than one of them.
    bed.setPref(QStringLiteral("pel_unattended_salt"), QStringLiteral("legacy salt"));
    auto s = bed.load();

    EXPECT_EQ(s->turnPass(), QStringLiteral("turn-secret"));
    EXPECT_EQ(s->unattendedKey(), key);
    EXPECT_TRUE(s->hasUnattendedPassword());
    // Asks for absence rather than emptiness: the old entries must be removed, not blanked.
    EXPECT_FALSE(bed.pref(QStringLiteral("pel_turn_pass")));
    EXPECT_FALSE(bed.pref(QStringLiteral("pel_unattended_key")));
    EXPECT_EQ(bed.keychainRead(QStringLiteral("pel_turn_pass")), QStringLiteral("turn-secret"));
    EXPECT_EQ(bed.keychainRead(QStringLiteral("pel_unattended_key")), key);
    // Searches the raw file, so the secret may not survive under another key either.
    EXPECT_FALSE(prefsFile().contains("turn-secret"));

    // The next run reads them from the keychain.
    auto again = bed.load();
    EXPECT_EQ(again->turnPass(), QStringLiteral("turn-secret"));
    EXPECT_EQ(again->unattendedKey(), key);
}

// Takes one configuration with untidy text through the update, the signal, both stores and a
// reload.
TEST_F(AppSettingsTest, UpdateServerConfigTrimsWritesAndNotifiesOnce) {
    auto s = bed.load();
    // Remembered because a blank name in the update must leave this one in place.
    const QString oldName = s->deviceName();
    // The callback reads both stores while the signal is being delivered, so a signal sent before
    // the keychain write would fail here.
    watch(*s, [&] {
        // Notification comes after every write.
        EXPECT_EQ(bed.pref(QStringLiteral("pel_signaling_url")),
                  QStringLiteral("wss://example.test/ws"));
        EXPECT_EQ(bed.pref(QStringLiteral("pel_quality_preset")), QStringLiteral("speed"));
        EXPECT_EQ(bed.keychainRead(QStringLiteral("pel_turn_pass")), QStringLiteral("tp"));
    });

    ServerConfig config = s->serverConfig();
    // Trims to nothing, and an empty device name is ignored rather than stored.
    config.deviceName = QStringLiteral("  \t ");
    config.signalingUrl = QStringLiteral("  wss://example.test/ws \n");
    config.stunUrl = QStringLiteral(" stun:stun.example.test:3478 ");
    config.turnUrl = QStringLiteral("turn:turn.example.test:3478 ");
    config.turnUser = QStringLiteral(" bob ");
    // The password is trimmed like the other text fields, so spaces around it are not preserved.
    config.turnPass = QStringLiteral(" tp ");
    config.qualityPreset = QualityPreset::speed;
    config.touchInputMode = TouchInputMode::touchpad;
    config.showRemoteCursor = true;
    config.showTopBar = false;
    config.showBottomBar = false;
    config.showScrollBar = false;
    config.runInBackground = false;
    config.launchAtStartup = true;
    config.startMinimized = false;
    config.adaptMobileResolution = true;
    config.allowLegacySignIn = true;
    runTask(s->updateServerConfig(config));

    // Many fields changed, but listeners hear of them once.
    EXPECT_EQ(notifications, 1);
    EXPECT_EQ(s->deviceName(), oldName);
    EXPECT_EQ(s->signalingUrl(), QStringLiteral("wss://example.test/ws"));
    EXPECT_EQ(s->turnUser(), QStringLiteral("bob"));
    EXPECT_EQ(s->turnPass(), QStringLiteral("tp"));
    // The TURN password belongs in the keychain only, even though it arrives in the same structure
    // as ordinary settings.
    EXPECT_FALSE(bed.pref(QStringLiteral("pel_turn_pass")));

    // Everything survives a restart.
    auto again = bed.load();
    const ServerConfig stored = again->serverConfig();
    EXPECT_EQ(stored.deviceName, oldName);
    EXPECT_EQ(stored.signalingUrl, QStringLiteral("wss://example.test/ws"));
    EXPECT_EQ(stored.stunUrl, QStringLiteral("stun:stun.example.test:3478"));
    EXPECT_EQ(stored.turnUrl, QStringLiteral("turn:turn.example.test:3478"));
    EXPECT_EQ(stored.turnUser, QStringLiteral("bob"));
    EXPECT_EQ(stored.turnPass, QStringLiteral("tp"));
    EXPECT_EQ(stored.qualityPreset, QualityPreset::speed);
    EXPECT_EQ(stored.touchInputMode, TouchInputMode::touchpad);
    EXPECT_TRUE(stored.showRemoteCursor);
    EXPECT_FALSE(stored.showTopBar);
    EXPECT_FALSE(stored.showBottomBar);
    EXPECT_FALSE(stored.showScrollBar);
    EXPECT_FALSE(stored.runInBackground);
    EXPECT_TRUE(stored.launchAtStartup);
    EXPECT_FALSE(stored.startMinimized);
    EXPECT_TRUE(stored.adaptMobileResolution);
    EXPECT_TRUE(stored.allowLegacySignIn);

    // A non-blank name is trimmed and taken.
    config.deviceName = QStringLiteral("  Office PC ");
    // The other fields still hold their untrimmed text. The callback runs again and its
    // expectations still hold, because trimming gives the same values.
    runTask(s->updateServerConfig(config));
    EXPECT_EQ(s->deviceName(), QStringLiteral("Office PC"));
    EXPECT_EQ(bed.pref(QStringLiteral("pel_device_name")), QStringLiteral("Office PC"));

    // The merged ICE list carries the TURN credentials from the settings.
    const std::vector<IceServer> ice = s->buildIceServers({});
    ASSERT_EQ(ice.size(), 2u);
    EXPECT_EQ(ice[0].urls, std::vector<std::string>{"stun:stun.example.test:3478"});
    EXPECT_EQ(ice[1].urls, std::vector<std::string>{"turn:turn.example.test:3478"});
    EXPECT_EQ(ice[1].username, "bob");
    EXPECT_EQ(ice[1].credential, "tp");
}

// The built-in public STUN and TURN servers are used only when the signaling server hands out
// no ICE servers and the setting allows them; servers the user entered are always used.
TEST_F(AppSettingsTest, PublicIceServersOnlyWhenTheServerHandsOutNone) {
    // Stands for a list supplied by the signaling server; a row includes it only when
    // serverHandsOut is set.
    IceServer handedOut;
    handedOut.urls = {"stun:stun.private.test:3478"};
    const std::string builtInStun = "stun:stun.l.google.com:19302";
    const std::string builtInTurn = "turn:signal.pellora.app:3478";
    struct Case {
        const char* label;
        const char* stunPref;  // nullptr: nothing stored (the built-in server)
        bool usePublic;
        bool serverHandsOut;
        std::vector<std::string> urls;  // the first URL of each entry, in order
    };
    // Rows vary three inputs: a user's own STUN address, the public-server switch and the
    // handed-out list. A user's entry comes before the handed-out one. With the switch off and
    // nothing else available, the result is an empty list.
    const std::vector<Case> cases = {
        {"defaults, server hands out none", nullptr, true, false, {builtInStun, builtInTurn}},
        {"defaults, server hands out its own",
         nullptr,
         true,
         true,
         {"stun:stun.private.test:3478"}},
        {"public servers off", nullptr, false, false, {}},
        {"public servers off, server's own", nullptr, false, true, {"stun:stun.private.test:3478"}},
        {"user's STUN, server's own",
         "stun:mine.test:3478",
         true,
         true,
         {"stun:mine.test:3478", "stun:stun.private.test:3478"}},
        {"user's STUN, public off", "stun:mine.test:3478", false, false, {"stun:mine.test:3478"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SettingsTestBed caseBed;
        // A null pointer leaves the entry unset, which is what makes the built-in address apply;
        // an empty string would count as a stored value.
        if (c.stunPref)
            caseBed.setPref(QStringLiteral("pel_stun_url"), QString::fromUtf8(c.stunPref));
        caseBed.setPref(QStringLiteral("pel_use_public_ice_servers"), c.usePublic);
        auto s = caseBed.load();
        EXPECT_EQ(s->usePublicIceServers(), c.usePublic);
        std::vector<std::string> urls;
        for (const IceServer& server : s->buildIceServers(
                 c.serverHandsOut ? std::vector{handedOut} : std::vector<IceServer>{})) {
            // One URL per entry is enough here, because the test is about which servers are chosen
            // and in what order.
            urls.push_back(server.urls.front());
        }
        EXPECT_EQ(urls, c.urls);
    }
}

// Applies state reported from the tray, where either value may be missing.
TEST_F(AppSettingsTest, TrayStateNotifiesOnlyOnChange) {
    struct Case {
        const char* name;
        TrayState state;
        int expectedNotifications;
        bool runInBackground;
        bool launchAtStartup;
    };
    // Loaded values: runInBackground true, launchAtStartup false.
    const Case cases[] = {
        {"nothing given", {}, 0, true, false},
        {"same values", {false, true}, 0, true, false},
        {"run in background off", {std::nullopt, false}, 1, false, false},
        {"launch at startup on", {true, std::nullopt}, 1, true, true},
        {"both change", {true, false}, 1, false, true},
    };
    for (const Case& c : cases) {
        SettingsTestBed caseBed;
        auto s = caseBed.load();
        int count = 0;
        // Connected after loading, so the signal from load() is not counted.
        QObject::connect(s.get(), &AppSettings::changed, [&] { ++count; });
        runTask(s->applyTrayStateFromNative(c.state));
        EXPECT_EQ(count, c.expectedNotifications) << c.name;
        EXPECT_EQ(s->runInBackground(), c.runInBackground) << c.name;
        EXPECT_EQ(s->launchAtStartup(), c.launchAtStartup) << c.name;
        // Only changed values are written.
        EXPECT_EQ(caseBed.pref(QStringLiteral("pel_run_in_background")).has_value(),
                  c.runInBackground != true)
            << c.name;
        // The bed started empty, so an entry exists only if this call wrote it, which is expected
        // exactly when the value left its default of false.
        EXPECT_EQ(caseBed.pref(QStringLiteral("pel_launch_at_startup")).has_value(),
                  c.launchAtStartup != false)
            << c.name;
    }
}

// The device name is seeded as a witness that settings outside the identity are left alone.
TEST_F(AppSettingsTest, RegenerateIdentityReplacesIdAndSecretOnly) {
    bed.setPref(QStringLiteral("pel_device_name"), QStringLiteral("Keep me"));
    auto s = bed.load();
    // Copies of the old values are needed, since the getters return the new identity after the
    // call.
    const QString oldId = s->deviceId();
    const QString oldFormatted = s->formattedDeviceId();
    const QString oldSecret = s->deviceSecret();
    // At the signal both stores must already hold the new pair; a listener acting on it would
    // otherwise find an ID and a secret that do not belong together.
    watch(*s, [&] {
        EXPECT_EQ(bed.pref(QStringLiteral("pel_device_id")), s->deviceId());
        EXPECT_EQ(bed.keychainRead(QStringLiteral("pel_device_secret")), s->deviceSecret());
    });
    runTask(s->regenerateIdentity());

    EXPECT_EQ(notifications, 1);
    EXPECT_NE(s->deviceId(), oldId);
    EXPECT_NE(s->formattedDeviceId(), oldFormatted);
    EXPECT_NE(s->deviceSecret(), oldSecret);
    EXPECT_TRUE(isLowerHex(s->deviceSecret(), 64));
    EXPECT_EQ(s->deviceName(), QStringLiteral("Keep me"));
    // A reload shows that the new identity is permanent and not just held in memory.
    auto again = bed.load();
    EXPECT_EQ(again->deviceId(), s->deviceId());
    EXPECT_EQ(again->deviceSecret(), s->deviceSecret());
}

// Runs the single-value setters against one settings object, then reloads to see that all the
// changes lasted together.
TEST_F(AppSettingsTest, SettersWriteThenNotify) {
    auto s = bed.load();
    // Pairs a setter with the key it should write and the text expected there.
    struct Case {
        const char* key;
        std::function<QCoro::Task<>(AppSettings&)> set;
        const char* stored;
    };
    // Each value differs from its default, so an entry left unwritten cannot pass for a successful
    // change.
    const Case cases[] = {
        {"pel_show_remote_cursor", [](AppSettings& a) { return a.setShowRemoteCursor(true); },
         "true"},
        {"pel_show_top_bar", [](AppSettings& a) { return a.setShowTopBar(false); }, "false"},
        {"pel_show_bottom_bar", [](AppSettings& a) { return a.setShowBottomBar(false); }, "false"},
        {"pel_show_scroll_bar", [](AppSettings& a) { return a.setShowScrollBar(false); }, "false"},
        {"pel_adapt_mobile_resolution",
         [](AppSettings& a) { return a.setAdaptMobileResolution(true); }, "true"},
        {"pel_launch_at_startup", [](AppSettings& a) { return a.setLaunchAtStartup(true); },
         "true"},
        {"pel_run_in_background", [](AppSettings& a) { return a.setRunInBackground(false); },
         "false"},
        {"pel_quality_preset",
         [](AppSettings& a) { return a.setQualityPreset(QualityPreset::quality); }, "quality"},
        {"pel_touch_input_mode",
         [](AppSettings& a) { return a.setTouchInputMode(TouchInputMode::touchpad); }, "touchpad"},
    };
    for (const Case& c : cases) {
        const QString key = QString::fromUtf8(c.key);
        int count = 0;
        // The handler checks the store during the signal, which proves the write came first.
        const auto connection = QObject::connect(s.get(), &AppSettings::changed, [&] {
            ++count;
            EXPECT_EQ(bed.pref(key), QString::fromUtf8(c.stored)) << c.key;
        });
        runTask(c.set(*s));
        // The handler refers to variables of this iteration; left connected, it would run during
        // the next one after they are gone.
        QObject::disconnect(connection);
        EXPECT_EQ(count, 1) << c.key;
    }
    auto again = bed.load();
    EXPECT_TRUE(again->showRemoteCursor());
    EXPECT_FALSE(again->showTopBar());
    EXPECT_FALSE(again->showBottomBar());
    EXPECT_FALSE(again->showScrollBar());
    EXPECT_TRUE(again->adaptMobileResolution());
    EXPECT_TRUE(again->launchAtStartup());
    EXPECT_FALSE(again->runInBackground());
    EXPECT_EQ(again->qualityPreset(), QualityPreset::quality);
    EXPECT_EQ(again->touchInputMode(), TouchInputMode::touchpad);
}

// Covers values below and above the range, a value that is not a number, and the reset.
TEST_F(AppSettingsTest, ScrollBarPositionIsClamped) {
    auto s = bed.load();
    watch(*s);
    runTask(s->setScrollBarPosition(-0.2, 0.3));
    EXPECT_EQ(s->scrollBarX(), 0.0);
    EXPECT_EQ(s->scrollBarY(), 0.3);
    // Read as numbers, so the comparison does not depend on how a fraction is written as text.
    EXPECT_EQ(bed.prefs().value(QStringLiteral("pel_scroll_bar_x")).toDouble(), 0.0);
    EXPECT_EQ(bed.prefs().value(QStringLiteral("pel_scroll_bar_y")).toDouble(), 0.3);
    // 4.0 is cut to 1.0. NaN has no nearest bound, so the vertical position returns to its default
    // of 0.5.
    runTask(s->setScrollBarPosition(4.0, std::nan("")));
    EXPECT_EQ(s->scrollBarX(), 1.0);
    EXPECT_EQ(s->scrollBarY(), 0.5);
    // Moves both coordinates off their defaults first; otherwise the reset would have nothing
    // visible to do.
    runTask(s->setScrollBarPosition(0.2, 0.2));
    runTask(s->resetScrollBarPosition());
    EXPECT_EQ(s->scrollBarX(), 1.0);
    EXPECT_EQ(s->scrollBarY(), 0.5);
    // Three position changes and one reset, with one signal per call even though two values are
    // written.
    EXPECT_EQ(notifications, 4);
    auto again = bed.load();
    EXPECT_EQ(again->scrollBarX(), 1.0);
    EXPECT_EQ(again->scrollBarY(), 0.5);
}

// The same fault is treated differently by phase: loading logs it and carries on, while a later
// setter passes it to the caller.
TEST_F(AppSettingsTest, UnwritablePreferencesDoNotStopLoadButFailWrites) {
    // Broken before loading, unlike the tests that break the store afterwards, so the new device
    // ID cannot be saved.
    bed.breakPreferences();
    LogCapture log;
    auto s = bed.load();
    // The identity must be usable in this run even though the ID could not be written.
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^[1-9][0-9]{8}$")).match(s->deviceId()).hasMatch());
    EXPECT_TRUE(isLowerHex(s->deviceSecret(), 64));
    // At least one, because the exact number of writes tried during loading is not part of the
    // rule.
    EXPECT_GE(log.count(QStringLiteral("Pellora: settings write failed: ")), 1);

    int count = 0;
    QObject::connect(s.get(), &AppSettings::changed, [&] { ++count; });
    EXPECT_THROW(runTask(s->setShowTopBar(false)), SettingsError);
    // Listeners must not be told of a change that was not stored.
    EXPECT_EQ(count, 0);
}

// Calling a setter before load() is a programming error and gives std::logic_error rather than the
// SettingsError used for storage faults.
TEST(AppSettingsUnloaded, OperationsBeforeLoadThrow) {
    SettingsTestBed bed;
    // Built directly on the bed's location and deliberately never loaded.
    AppSettings settings(bed.location());
    EXPECT_FALSE(settings.isLoaded());
    EXPECT_THROW(runTask(settings.setShowTopBar(false)), std::logic_error);
    // The refusal must come before any write, so the preferences still have no such entry.
    EXPECT_FALSE(bed.pref(QStringLiteral("pel_show_top_bar")));
}

}  // namespace
}  // namespace pellora
