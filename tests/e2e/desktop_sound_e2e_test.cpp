// The host's sound heard on the client, between whole programs: each desk has a private
// PulseAudio daemon with a null sink as its output. The host's daemon plays a tone; what the
// client plays is recorded from its null sink's monitor. The client's Mute button, clicked
// through X, silences it and stops the packets on the wire; clicking it again brings both back.

#include <gtest/gtest.h>

#include <QDir>

#include "e2e_fixture.h"
#include "services/testing/wait_until.h"
#include "test_support/pulse_daemon.h"
#include "test_support/tone_analysis.h"
#include "x_screen.h"

namespace pellora::e2e {
namespace {

using namespace std::chrono_literals;
using test_support::PulseDaemon;

class DesktopSoundE2eTest : public E2eTest {
  protected:
    void SetUp() override {
        E2eTest::SetUp();
        if (HasFatalFailure()) return;
        for (auto* daemon : {&_hostSound, &_clientSound}) {
            *daemon = std::make_unique<PulseDaemon>();
            ASSERT_TRUE((*daemon)->running()) << (*daemon)->error().toStdString();
        }
        _host->setEnvironment(QStringLiteral("PULSE_SERVER"), _hostSound->server());
        _client->setEnvironment(QStringLiteral("PULSE_SERVER"), _clientSound->server());
    }

    qint64 received() {
        return qint64(_client->state(QStringLiteral("session"))
                          .value(QStringLiteral("audioPacketsReceived"))
                          .toDouble());
    }

    // The tone the client's output plays now (one second of it).
    test_support::ToneAnalysis heardOnClient(int* peak = nullptr) {
        const std::vector<std::int16_t> heard = _clientSound->record(1000ms);
        if (peak) *peak = test_support::peakOf(heard);
        if (heard.empty()) return {};
        return test_support::analyzeTone(test_support::leftChannel(heard, 0, 48000), 48000);
    }

    // The toolbar as the user sees it, kept when PELLORA_E2E_SHOTS names a folder.
    void keepToolbarPicture(const QString& name) {
        const QString folder = qEnvironmentVariable("PELLORA_E2E_SHOTS");
        if (folder.isEmpty()) return;
        QDir().mkpath(folder);
        grabScreen(_client->display(), QRect(0, 0, 1280, 800))
            .save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
    }

    std::unique_ptr<PulseDaemon> _hostSound;
    std::unique_ptr<PulseDaemon> _clientSound;
};

TEST_F(DesktopSoundE2eTest, TheToneIsHeardOnTheClientAndTheMuteButtonSilencesIt) {
    ASSERT_TRUE(_hostSound->playTone(1000));
    connectClientToHost(_server->url().toString());
    if (HasFatalFailure()) return;
    ASSERT_TRUE(test_support::waitUntil([&] { return received() > 50; }, 20s))
        << "no sound packets reached the client";

    const test_support::ToneAnalysis tone = heardOnClient();
    std::printf("heard on the client: %.2f Hz, SNR %.1f dB, amplitude %.0f\n", tone.frequencyHz,
                tone.snrDb, tone.amplitude);
    EXPECT_NEAR(tone.frequencyHz, 1000.0, 10.0);
    EXPECT_GT(tone.amplitude, 1000.0);
    keepToolbarPicture(QStringLiteral("sound_on"));

    // Mute: the host is told, stops sending, and the client's output falls silent.
    // On a narrow window the button waits in the toolbar's overflow menu.
    const bool inRow = !_client->waitForItem(QStringLiteral("muteButton"), 2s).isEmpty();
    ASSERT_TRUE(inRow ? _client->clickItem(QStringLiteral("muteButton"))
                      : _client->chooseFromMenu(QStringLiteral("overflowButton"),
                                                QStringLiteral("overflowMuteItem")));
    ASSERT_TRUE(_client->waitForState(QStringLiteral("session"), QStringLiteral("audioMuted"),
                                      QStringLiteral("true")));
    ASSERT_TRUE(_host->waitForState(QStringLiteral("session"), QStringLiteral("hostAudioMuted"),
                                    QStringLiteral("true")));
    qint64 settled = -1;
    ASSERT_TRUE(test_support::waitUntil(
        [&] {
            const qint64 before = received();
            test_support::spinFor(500ms);
            settled = received();
            return settled == before;
        },
        10s))
        << "packets still arrive after muting";
    int peak = -1;
    heardOnClient(&peak);
    EXPECT_LE(peak, 2) << "the client still plays sound after muting";
    EXPECT_EQ(received(), settled);
    keepToolbarPicture(QStringLiteral("sound_muted"));

    // Unmute: packets and the tone come back.
    ASSERT_TRUE(inRow ? _client->clickItem(QStringLiteral("muteButton"))
                      : _client->chooseFromMenu(QStringLiteral("overflowButton"),
                                                QStringLiteral("overflowMuteItem")));
    ASSERT_TRUE(_client->waitForState(QStringLiteral("session"), QStringLiteral("audioMuted"),
                                      QStringLiteral("false")));
    ASSERT_TRUE(test_support::waitUntil([&] { return received() > settled + 25; }, 10s))
        << "no packets after unmuting";
    const test_support::ToneAnalysis again = heardOnClient();
    EXPECT_NEAR(again.frequencyHz, 1000.0, 10.0);
    EXPECT_GT(again.amplitude, 1000.0);
}

}  // namespace
}  // namespace pellora::e2e
