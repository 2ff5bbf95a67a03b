// The browser client: headless Chromium opens the page that pellora-signal serves and
// connects to a host `pellora` on Xvfb with its unattended password. The page shows the
// host's screen, and its clicks and keys reach the host; a wrong password and a desk that is
// not online give the desktop client's texts.

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <algorithm>
#include <cmath>
#include <optional>

#include "e2e_fixture.h"
#include "file_picker.h"
#include "headless_browser.h"
#include "host_bridge/test_support/x_event_probe.h"
#include "services/testing/wait_until.h"
#include "test_support/file_bytes.h"
#include "test_support/pulse_daemon.h"
#include "x_screen.h"

// Last: X's macros clash with Qt's names.
#include <X11/X.h>

namespace pellora::e2e {
namespace {

using namespace std::chrono_literals;
using test::ProbeEvent;
using test_support::randomBytes;
using test_support::readFileBytes;
using test_support::writeFileBytes;

// The mean colour of a cell around the fraction (fx, fy) of the page's video, as the page
// decodes it: "#rrggbb".
const char* const kVideoCellColour = R"((fx, fy) => {
  const v = document.getElementById('video');
  const c = document.createElement('canvas');
  c.width = v.videoWidth; c.height = v.videoHeight;
  const g = c.getContext('2d');
  g.drawImage(v, 0, 0);
  const x = Math.round(fx * c.width) - 15, y = Math.round(fy * c.height) - 15;
  const d = g.getImageData(x, y, 30, 30).data;
  const sum = [0, 0, 0];
  for (let i = 0; i < d.length; i += 4) for (let k = 0; k < 3; ++k) sum[k] += d[i + k];
  return '#' + sum.map((s) => Math.round(s / (d.length / 4)).toString(16).padStart(2, '0')).join('');
})";

// The text the key presses among `events` typed.
QString typedText(const std::vector<ProbeEvent>& events) {
    // Joins the texts of the presses in the order they came. Releases are left out, so a key
    // pressed and released adds its text once.
    QString text;
    for (const ProbeEvent& e : events) {
        if (e.type == KeyPress) text += e.text;
    }
    return text;
}

// The press of the first left click that `window` receives whole (pressed and released).
std::optional<ProbeEvent> leftClickOn(test::XEventProbe& window) {
    // Waiting for the release means that the press before it is already in the list. If the wait
    // ends without a press, the search below gives nullopt.
    const auto& events = window.waitFor(
        [](const std::vector<ProbeEvent>& seen) {
            return std::any_of(seen.begin(), seen.end(), [](const ProbeEvent& e) {
                return e.type == ButtonRelease && e.detail == 1;
            });
        },
        5000 * test_support::waitScale());
    const auto press = std::find_if(events.begin(), events.end(), [](const ProbeEvent& e) {
        return e.type == ButtonPress && e.detail == 1;
    });
    if (press == events.end()) return std::nullopt;
    return *press;
}

// Adds a headless browser to what E2eTest provides. A test starts the host, opens the page and
// then works through _browser, reading the page's state with small scripts. An ASSERT inside a
// helper returns from that helper alone, so the caller must check HasFatalFailure() before it goes
// on.
class BrowserClientTest : public E2eTest {
  protected:
    void SetUp() override {
        // Comes before E2eTest::SetUp(), so that nothing is started for a skipped test. GoogleTest
        // still calls TearDown() after a skip, with _browser null.
        if (HeadlessBrowser::program().isEmpty()) GTEST_SKIP() << "chromium is not installed";
        E2eTest::SetUp();
        // An ASSERT in the base class ends that function alone, so its failure has to be looked
        // for here.
        if (HasFatalFailure()) return;
        _browser = std::make_unique<HeadlessBrowser>(_dir.filePath(QStringLiteral("browser")));
        ASSERT_TRUE(_browser->start()) << _browser->error().toStdString();
    }

    // The order is fixed: the diagnostics need a running browser, the firewall rules are removed
    // while _browser and _server can still name their ports, and the base class comes last.
    void TearDown() override {
        if (HasFailure() && _browser) {
            std::fprintf(stderr, "---- browser log\n%s\n", qPrintable(_browser->log()));
            // The script is async and returns a JSON string, which can be printed as it is. The ?.
            // operators let it run without statistics or a peer connection, and ICE candidates are
            // left out of the statistics.
            if (const auto state = _browser->evaluate(QStringLiteral(
                    "(async () => { const s = await pellora.session.stats(); const r = [];"
                    " s?.forEach((x) => { if (x.type !== 'candidate' && x.type !== "
                    "'local-candidate' && x.type !== 'remote-candidate')"
                    " r.push(x); }); return JSON.stringify({phase: pellora.session.phase,"
                    " status: pellora.session.status, error: pellora.session.error,"
                    " signaling: pellora.signaling.state, video: document.getElementById("
                    "'video').videoWidth, stats: r, answer: "
                    "pellora.session._pc?.remoteDescription?.sdp}); })()"))) {
                std::fprintf(stderr, "---- page state %s\n", qPrintable(state->toString()));
            }
        }
        screenshot(QStringLiteral("last"));
        // The rules live in the kernel, not in this process, and would go on dropping traffic
        // after the test.
        if (_cut) cutPeerLink(false);
        _browser.reset();
        E2eTest::TearDown();
    }

    // Writes a picture of the page to $PELLORA_SCREENSHOT_DIR, when it is set.
    void screenshot(const QString& name) {
        const QString dir = qEnvironmentVariable("PELLORA_SCREENSHOT_DIR");
        // TearDown() calls this even after a skip or an early failure in SetUp(), when _browser is
        // null.
        if (!dir.isEmpty() && _browser) {
            _browser->screenshot(dir + QStringLiteral("/browser-") + name + QStringLiteral(".png"));
        }
    }

    // `fragment` brings its own "#": "#123456789" makes the page connect to that desk, and an
    // empty one opens the dashboard.
    QString pageUrl(const QString& fragment = {}) const {
        return QStringLiteral("http://127.0.0.1:%1/").arg(_server->port()) + fragment;
    }

    // Types `password` into the prompt the page shows and submits it.
    void answerPrompt(const QString& password) {
        ASSERT_TRUE(_browser->waitFor(QStringLiteral("pellora.session.awaitingPassword")));
        // The password is pasted into a single-quoted script string as it stands, so it must hold
        // no quote and no backslash.
        ASSERT_TRUE(_browser->evaluate(
            QStringLiteral("document.getElementById('prompt-password').value = %1;"
                           "document.querySelector('#password-form button[type=submit]').click();")
                .arg(QStringLiteral("'") + password + QStringLiteral("'"))));
    }

    // The page coordinates of the fraction (fx, fy) of the picture inside the video element.
    QPointF pageSpot(double fx, double fy) {
        // The picture keeps its proportions inside the element, so it is scaled by the smaller
        // ratio and the spare room is split evenly. Example: 1280 x 720 in an element of 800 x 600
        // gives min(0.625, 0.833) = 0.625, a picture of 800 x 450 and an offset of 75 at the top;
        // the fraction (0.30, 0.60) is then 240 to the right and 75 + 270 = 345 down from the
        // element's corner.
        const auto box = _browser->evaluate(QStringLiteral(
            "(() => { const v = document.getElementById('video'); const r = "
            "v.getBoundingClientRect(); const s = Math.min(r.width / v.videoWidth, r.height / "
            "v.videoHeight); return {x: r.left + (r.width - v.videoWidth * s) / 2, y: r.top + "
            "(r.height - v.videoHeight * s) / 2, w: v.videoWidth * s, h: v.videoHeight * s}; "
            "})()"));
        // Without an answer from the page the result is (0, 0); no failure is recorded here.
        if (!box) return {};
        const QJsonObject b = box->toObject();
        return {b[QStringLiteral("x")].toDouble() + fx * b[QStringLiteral("w")].toDouble(),
                b[QStringLiteral("y")].toDouble() + fy * b[QStringLiteral("h")].toDouble()};
    }

    // Connects the page to the host with the password, through the link "#ID".
    void connectPage() {
        // The fragment makes the page ask for this host at once, so the next thing to expect is
        // the password prompt.
        ASSERT_TRUE(_browser->open(pageUrl(QStringLiteral("#") + _hostId)));
        answerPrompt(kHostPassword);
        if (HasFatalFailure()) return;
        // This phase does not say that a picture has arrived; a test that needs one waits for the
        // video as well.
        ASSERT_TRUE(
            _browser->waitFor(QStringLiteral("pellora.session.phase === 'connected'"), 30s));
    }

    // Whether the page's video shows what the host's screen shows now (the mean colour of a
    // cell in each quarter), within 10 s; `report` says what each side showed.
    bool pageShowsTheHostsScreen(QString* report) {
        // Grabbed once, before the wait: the page may take its time to catch up with this picture,
        // but the host's screen must stay still until the function returns. Paint first, then
        // call.
        const QImage host =
            grabScreen(_hostScreen->displayName(), QRect(0, 0, kHostWidth, kHostHeight));
        // The centre of each quarter, which keeps a cell of 30 pixels clear of the borders between
        // them: on a 1280 x 720 screen the first one covers x 305 to 334 and y 165 to 194.
        const QList<QPointF> cells = {{0.25, 0.25}, {0.75, 0.25}, {0.25, 0.75}, {0.75, 0.75}};
        return test_support::waitUntil(
            [&] {
                // Cleared on each attempt, so the report describes the last one alone.
                report->clear();
                bool all = true;
                for (const QPointF& c : cells) {
                    const QColor expected =
                        meanColour(host, QRect(qRound(c.x() * kHostWidth) - 15,
                                               qRound(c.y() * kHostHeight) - 15, 30, 30));
                    // Becomes a call of the script with two numbers, such as (...)(0.25, 0.75).
                    // Later arg() calls also search the text already inserted, so the script must
                    // contain no %1-style marks of its own.
                    const auto seen = _browser->evaluate(QStringLiteral("(%1)(%2, %3)")
                                                             .arg(QLatin1String(kVideoCellColour))
                                                             .arg(c.x())
                                                             .arg(c.y()));
                    const QColor got(seen ? seen->toString() : QString());
                    *report += QStringLiteral("host %1 page %2; ").arg(expected.name(), got.name());
                    // There is no early exit, so the report names all four cells. A failed script
                    // gives an invalid colour, which counts as a mismatch and is tried again. The
                    // distance of up to 40 leaves room for what lossy video does to colours.
                    all = all && got.isValid() && colourDistance(expected, got) <= 40;
                }
                return all;
            },
            10s);
    }

    // Drops every packet between the page and the host but the signaling server's and the
    // browser's DevTools link (all of them local: the rules of OUTPUT see each once), or
    // removes the rules again.
    bool cutPeerLink(bool cut) {
        // -I puts the rules ahead of existing ones. -D finds a rule by its full specification, so
        // removal needs the same ports as insertion.
        const QString op = cut ? QStringLiteral("-I") : QStringLiteral("-D");
        const QString keep =
            QStringLiteral("%1,%2").arg(_server->port()).arg(_browser->devToolsPort());
        // All UDP goes, the usual carrier of WebRTC media, and other TCP too, so ICE cannot fall
        // back to it. --ports looks at source and destination alike; negated, it matches packets
        // with neither port in the list, so both directions of the two kept links pass.
        const QList<QStringList> rules = {
            {QStringLiteral("OUTPUT"), QStringLiteral("-p"), QStringLiteral("udp"),
             QStringLiteral("-j"), QStringLiteral("DROP")},
            {QStringLiteral("OUTPUT"), QStringLiteral("-p"), QStringLiteral("tcp"),
             QStringLiteral("-m"), QStringLiteral("multiport"), QStringLiteral("!"),
             QStringLiteral("--ports"), keep, QStringLiteral("-j"), QStringLiteral("DROP")}};
        bool ok = true;
        for (const QStringList& rule : rules) {
            QProcess iptables;
            iptables.start(QStringLiteral("iptables"), QStringList{op} + rule);
            // `ok` stands last, so the next command is still waited for after one has failed; with
            // `ok` first, the wait would be skipped.
            ok = iptables.waitForFinished(10000) && iptables.exitCode() == 0 && ok;
        }
        _cut = cut && ok;
        return ok;
    }

    std::unique_ptr<HeadlessBrowser> _browser;
    // Tells TearDown() that the rules are in place and have to be removed.
    bool _cut = false;
};

// What the page's sound output played over `ms` milliseconds: its frequency by zero
// crossings and its RMS level (1.0 = full scale), read by an analyser the test hangs on it.
const char* const kHeardInPage = R"((ms) => new Promise((resolve) => {
  const { context, gain } = pellora.audio;
  const analyser = new AnalyserNode(context, { fftSize: 32768 });
  gain.connect(analyser);
  setTimeout(() => {
    const d = new Float32Array(analyser.fftSize);
    analyser.getFloatTimeDomainData(d);
    gain.disconnect(analyser);
    let crossings = 0, sum = 0;
    for (let i = 1; i < d.length; ++i) {
      if ((d[i - 1] < 0) !== (d[i] < 0)) ++crossings;
      sum += d[i] * d[i];
    }
    resolve({ hz: crossings / 2 / (d.length / context.sampleRate), rms: Math.sqrt(sum / d.length) });
  }, ms);
}))";

// Follows one session from the dashboard to its end. The probe's window on the host's screen is
// painted for the picture check and collects the input events. It is cleared before each input
// step, so that a step sees its own events and not those of the step before.
TEST_F(BrowserClientTest, PageShowsTheHostAndItsClicksAndKeysReachTheHost) {
    startHost(_server->url().toString());
    if (HasFatalFailure()) return;
    ASSERT_TRUE(_browser->open(pageUrl()));
    ASSERT_TRUE(_browser->waitFor(QStringLiteral("pellora.signaling.state === 'connected'")));
    // The ID is shown with spaces, as in "123 456 789"; without them nine digits remain.
    const QString ownId = _browser->visibleText(QStringLiteral("own-id")).remove(QLatin1Char(' '));
    EXPECT_EQ(ownId.size(), 9) << ownId.toStdString();
    screenshot(QStringLiteral("dashboard"));

    // A link naming the desk connects at once; the password is asked for.
    ASSERT_TRUE(_browser->evaluate(QStringLiteral("location.hash = '%1'").arg(_hostId)));
    answerPrompt(kHostPassword);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(_browser->waitFor(QStringLiteral("pellora.session.phase === 'connected'"), 30s));
    // Both ends are asked, since the page's own phase does not tell what state the host is in.
    ASSERT_TRUE(_host->waitForState(QStringLiteral("session"), QStringLiteral("phase"),
                                    QStringLiteral("connected")));
    // videoWidth is 0 until the size of the video is known, and pageSpot() divides by it, so this
    // wait has to come before the first click on the picture.
    ASSERT_TRUE(_browser->waitFor(
        QStringLiteral("document.getElementById('video').videoWidth === %1").arg(kHostWidth), 20s));

    // Has to be ready before the painting and the clicks, because its window is the target of
    // both.
    test::XEventProbe hostInput(_hostScreen->displayName());
    ASSERT_TRUE(hostInput.ready());
    ASSERT_TRUE(paintQuarters(_hostScreen->displayName(), hostInput.window()));
    QString report;
    EXPECT_TRUE(pageShowsTheHostsScreen(&report)) << report.toStdString();
    screenshot(QStringLiteral("session"));

    // A click lands on the same fraction of the host's screen.
    hostInput.clear();
    // On a 1280 x 720 host this is the pixel (384, 432). The two fractions differ, so that swapped
    // axes would show.
    const QPointF spot = pageSpot(0.30, 0.60);
    ASSERT_TRUE(_browser->click(spot.x(), spot.y()));
    const std::optional<ProbeEvent> press = leftClickOn(hostInput);
    ASSERT_TRUE(press);
    // Page coordinates are scaled to the host's resolution and rounded on the way, hence a few
    // pixels of tolerance.
    EXPECT_LE(std::abs(press->x - qRound(0.30 * kHostWidth)), 3);
    EXPECT_LE(std::abs(press->y - qRound(0.60 * kHostHeight)), 3);

    // The wheel turned towards the user scrolls down (X's button 5), and the statistics line
    // names the picture's size and rate.
    hostInput.clear();
    // In the browser a positive vertical delta means scrolling down.
    ASSERT_TRUE(_browser->wheel(spot.x(), spot.y(), 0, 120));
    const auto& wheeled = hostInput.waitFor(
        [](const std::vector<ProbeEvent>& events) {
            // Buttons 4 and 5 both end the wait, so a reversed wheel is caught by the check below
            // instead of running into the timeout.
            return std::any_of(events.begin(), events.end(), [](const ProbeEvent& e) {
                return e.type == ButtonPress && (e.detail == 4 || e.detail == 5);
            });
        },
        5000 * test_support::waitScale());
    EXPECT_TRUE(std::all_of(wheeled.begin(), wheeled.end(), [](const ProbeEvent& e) {
        return e.type != ButtonPress || e.detail == 5;
    }));
    // The escapes are the multiplication sign and the middle dot. The size has to match exactly,
    // while the frame rate may be any whole number, as it varies from run to run.
    EXPECT_TRUE(_browser->waitFor(QStringLiteral(
        "/^1280\u00d7720 \u00b7 \\d+ fps/.test(document.getElementById('stats').textContent)")))
        << _browser->visibleText(QStringLiteral("stats")).toStdString();

    // Keys: a letter by its key, Enter by its code, and a character that another layout puts
    // on another key (the physical Q key of a French keyboard types "a").
    hostInput.clear();
    ASSERT_TRUE(
        _browser->pressKey(QStringLiteral("k"), QStringLiteral("KeyK"), QStringLiteral("k")));
    ASSERT_TRUE(
        _browser->pressKey(QStringLiteral("a"), QStringLiteral("KeyQ"), QStringLiteral("a")));
    // Enter comes last and serves as the end mark: once its "\r" has arrived, the two letters
    // before it have had their turn.
    ASSERT_TRUE(_browser->pressKey(QStringLiteral("Enter"), QStringLiteral("Enter"), QString()));
    const auto& typed = hostInput.waitFor(
        [](const std::vector<ProbeEvent>& events) {
            return std::any_of(events.begin(), events.end(), [](const ProbeEvent& e) {
                return e.type == KeyPress && e.text == QStringLiteral("\r");
            });
        },
        5000 * test_support::waitScale());
    // If the host went by the physical key instead of the character, a US layout would give
    // "kq\r".
    EXPECT_EQ(typedText(typed).toStdString(), "ka\r");

    // Quick type: a text with characters no key of the host's layout has; then the browser's
    // clipboard becomes the host's.
    hostInput.clear();
    ASSERT_TRUE(_browser->evaluate(
        QStringLiteral("document.getElementById('type-text').click();"
                       "document.getElementById('quick-type-text').value = 'Grüße 1+1';"
                       "document.querySelector('#quick-type-form button[type=submit]').click();")));
    const auto& quick = hostInput.waitFor(
        [](const std::vector<ProbeEvent>& events) {
            // The ending is plain ASCII and is typed last, so by then the special characters have
            // been dealt with. The comparison after the wait covers the whole text.
            return typedText(events).endsWith(QStringLiteral("1+1"));
        },
        5000 * test_support::waitScale());
    EXPECT_EQ(typedText(quick).toStdString(), "Grüße 1+1");

    // Permissions belong to an origin, which is written without a trailing slash: chopped(1) takes
    // the slash off the page's URL.
    ASSERT_TRUE(_browser->grantClipboard(pageUrl().chopped(1)));
    // The button is clicked when the write has finished; earlier, the page could still read the
    // clipboard's former content.
    ASSERT_TRUE(_browser->evaluate(
        QStringLiteral("navigator.clipboard.writeText('from the browser \u00e9')"
                       ".then(() => document.getElementById('send-clipboard').click())")))
        << _browser->error().toStdString();
    // Declared outside the wait, so that the failure message can show the last text read.
    std::optional<QString> hostClipboard;
    EXPECT_TRUE(test_support::waitUntil(
        [&] {
            // Read by a separate X client, so this checks what another program on the host would
            // paste.
            hostClipboard = runOnDisplay(
                _host->display(), QStringLiteral("xclip"),
                {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o")});
            return hostClipboard == QStringLiteral("from the browser \u00e9");
        },
        8s))
        << (hostClipboard ? hostClipboard->toStdString() : "(nothing)");

    // "End" leaves both sides idle.
    ASSERT_TRUE(_browser->evaluate(QStringLiteral("document.getElementById('end').click()")));
    EXPECT_TRUE(_host->waitForState(QStringLiteral("session"), QStringLiteral("phase"),
                                    QStringLiteral("idle")));
    EXPECT_TRUE(_browser->waitFor(QStringLiteral("!document.getElementById('dashboard').hidden")));
}

// Sends one file each way in a single session. The contents are random and differ, so neither
// check can pass on the other file's data.
TEST_F(BrowserClientTest, FilesGoBothWaysAndArriveWithTheirChecksums) {
    startHost(_server->url().toString());
    if (HasFatalFailure()) return;
    connectPage();
    if (HasFatalFailure()) return;

    // The page to the host: picked in the page's file chooser, accepted on the host.
    const QByteArray toHost = randomBytes(300'000);
    // The spaces in the name have to survive the transfer, since the file is looked for under the
    // same name on the host.
    const QString toHostPath = _dir.filePath(QStringLiteral("from the browser.bin"));
    ASSERT_TRUE(writeFileBytes(toHostPath, toHost));
    ASSERT_TRUE(_browser->setInputFiles(QStringLiteral("#file-input"), {toHostPath}))
        << _browser->error().toStdString();
    ASSERT_TRUE(_host->clickItem(QStringLiteral("\u2713 Accept")));
    const QString landed = _host->receivedDir() + QStringLiteral("/from the browser.bin");
    // A file can exist before its last byte is written, so the contents are compared on each poll
    // and not once after it appears.
    EXPECT_TRUE(test_support::waitUntil(
        [&] { return QFile::exists(landed) && readFileBytes(landed) == toHost; }, 30s))
        << QDir(_host->receivedDir()).entryList().join(u' ').toStdString();
    EXPECT_TRUE(
        _browser->waitFor(QStringLiteral("pellora.files.transfers[0]?.status === 'completed'")));

    // The host to the page: sent from the host's session bar, accepted in the page, checked
    // against its SHA-256 and saved as a download.
    const QString downloads = _dir.filePath(QStringLiteral("browser downloads"));
    // Has to come before the offer is accepted, so that the browser already knows where to save
    // the file.
    ASSERT_TRUE(_browser->allowDownloads(downloads)) << _browser->error().toStdString();
    const QByteArray toPage = randomBytes(200'000);
    const QString toPagePath = _dir.filePath(QStringLiteral("from-the-host.txt"));
    ASSERT_TRUE(writeFileBytes(toPagePath, toPage));
    ASSERT_TRUE(openPicker(*_host, QStringLiteral("hostSendFilesButton")));
    ASSERT_TRUE(pickFile(*_host, toPagePath));
    ASSERT_TRUE(_browser->waitFor(QStringLiteral("pellora.files.offers.length === 1")));
    // The size is counted in units of 1024 bytes: 200,000 / 1024 = 195.3.
    EXPECT_EQ(_browser->visibleText(QStringLiteral("file-offer-text")).toStdString(),
              "The remote side wants to send you \"from-the-host.txt\" (195.3 KB). Accept it?");
    screenshot(QStringLiteral("file-offer"));
    ASSERT_TRUE(
        _browser->evaluate(QStringLiteral("document.getElementById('file-accept').click()")));
    // Entry 0 was the finished upload before, so 'completed' alone does not prove that the
    // download is done. The checksum below tells the two apart.
    ASSERT_TRUE(_browser->waitFor(
        QStringLiteral("pellora.files.transfers[0]?.status === 'completed'"), 30s))
        << _browser->evaluate(QStringLiteral("JSON.stringify(pellora.files.transfers)"))
               .value_or(QJsonValue())
               .toString()
               .toStdString();
    // toHex() gives lower-case digits and the comparison is exact, so the page has to write its
    // checksum the same way.
    const QString sha =
        QString::fromLatin1(QCryptographicHash::hash(toPage, QCryptographicHash::Sha256).toHex());
    EXPECT_EQ(_browser->evaluate(QStringLiteral("pellora.files.transfers[0].sha"))
                  .value_or(QJsonValue())
                  .toString(),
              sha);
    const QString saved = downloads + QStringLiteral("/from-the-host.txt");
    // The page's 'completed' and the file saved by the browser are separate events, so the file
    // gets a wait of its own.
    EXPECT_TRUE(test_support::waitUntil(
        [&] { return QFile::exists(saved) && readFileBytes(saved) == toPage; }, 10s))
        << QDir(downloads).entryList().join(u' ').toStdString();
    screenshot(QStringLiteral("files"));
}

// Goes through three refusals with one host. The order matters: the cancelled attempt must leave
// the host idle before the desktop client can take it, and that client's session is what makes the
// host busy for the last attempt.
TEST_F(BrowserClientTest, AWrongPasswordAnOfflineDeskAndABusyHostShowTheDesktopClientsTexts) {
    startHost(_server->url().toString());
    if (HasFatalFailure()) return;
    ASSERT_TRUE(_browser->open(pageUrl(QStringLiteral("#") + _hostId)));
    ASSERT_TRUE(_browser->waitFor(QStringLiteral("pellora.session.awaitingPassword")));
    // Read before a password is sent, so that the "Wrong password" text further down is known to
    // be a change.
    EXPECT_EQ(_browser->visibleText(QStringLiteral("overlay-status")).toStdString(),
              "Enter unattended access password");
    screenshot(QStringLiteral("password-prompt"));
    answerPrompt(QStringLiteral("not the password"));
    if (HasFatalFailure()) return;
    // The host refuses; the page asks again, as the desktop client does.
    EXPECT_TRUE(_browser->waitFor(
        QStringLiteral("document.getElementById('overlay-error').textContent === "
                       "'Invalid unattended password' && pellora.session.awaitingPassword")));
    EXPECT_EQ(_browser->visibleText(QStringLiteral("overlay-status")).toStdString(),
              "Wrong password. Please try again.");
    screenshot(QStringLiteral("wrong-password"));
    // Cancelling has to free the host as well as close the prompt, or the later steps would meet a
    // session that is still half open.
    ASSERT_TRUE(
        _browser->evaluate(QStringLiteral("document.getElementById('prompt-cancel').click()")));
    ASSERT_TRUE(_browser->waitFor(QStringLiteral("!document.getElementById('dashboard').hidden")));
    EXPECT_TRUE(_host->waitForState(QStringLiteral("session"), QStringLiteral("phase"),
                                    QStringLiteral("idle")));

    // A desk ID nobody registered.
    const QString absent = _hostId == QStringLiteral("123456789") ? QStringLiteral("987654321")
                                                                  : QStringLiteral("123456789");
    // `absent` differs from the host's ID whichever one the host has, so this request cannot reach
    // the running host.
    ASSERT_TRUE(_browser->evaluate(QStringLiteral("document.getElementById('desk-id').value = '%1';"
                                                  "document.getElementById('connect').click();")
                                       .arg(absent)));
    EXPECT_TRUE(_browser->waitFor(QStringLiteral(
        "document.getElementById('dash-error').textContent === 'Target desk is offline'")));
    screenshot(QStringLiteral("offline"));

    // A host in a session with the desktop client.
    startClient(_server->url().toString(),
                {QStringLiteral("--connect"), _hostId, QStringLiteral("--password-stdin")},
                kHostPassword.toUtf8() + '\n');
    if (HasFatalFailure()) return;
    // Until the desktop client's session stands, the host is still free and the page's request
    // could get in first.
    waitForSession();
    if (HasFatalFailure()) return;
    // The password is the right one and is filled in beforehand, so a wrong password cannot be the
    // cause of this refusal.
    ASSERT_TRUE(
        _browser->evaluate(QStringLiteral("document.getElementById('desk-id').value = '%1';"
                                          "document.getElementById('desk-password').value = '%2';"
                                          "document.getElementById('connect').click();")
                               .arg(_hostId, kHostPassword)));
    EXPECT_TRUE(_browser->waitFor(QStringLiteral(
        "document.getElementById('dash-error').textContent === 'Host is busy in another session'")))
        << _browser->visibleText(QStringLiteral("dash-error")).toStdString();
}

// Whether the page is no wider than its viewport, and every element `selector` names lies
// inside it.
const char* const kFitsTheViewport = R"((selector) => {
  if (document.documentElement.scrollWidth > innerWidth) return false;
  return [...document.querySelectorAll(selector)].every((e) => {
    const r = e.getBoundingClientRect();
    return r.width === 0 || (r.left >= 0 && r.right <= innerWidth + 0.5);
  });
})";

// Chromium offering no H.264 (the page's transceiver limited to VP8 by the test): the host
// sends VP8, and the page shows it.
TEST_F(BrowserClientTest, ABrowserWithoutH264GetsVp8) {
    startHost(_server->url().toString());
    if (HasFatalFailure()) return;
    ASSERT_TRUE(_browser->open(pageUrl()));
    // Done after open(), because loading a page discards changes to its globals, and before the
    // hash starts the session, because the patch affects only transceivers added later. rtx, the
    // retransmission format, stays in the list beside VP8. The closing `true` gives the evaluation
    // a plain value to return.
    ASSERT_TRUE(_browser->evaluate(QStringLiteral(
        "const add = RTCPeerConnection.prototype.addTransceiver;"
        "RTCPeerConnection.prototype.addTransceiver = function (kind, init) {"
        "  const t = add.call(this, kind, init);"
        "  if (kind === 'video') t.setCodecPreferences(RTCRtpReceiver.getCapabilities('video')"
        "    .codecs.filter((c) => /VP8|rtx/.test(c.mimeType)));"
        "  return t; }; true")));
    ASSERT_TRUE(_browser->waitFor(QStringLiteral("pellora.signaling.state === 'connected'")));
    ASSERT_TRUE(_browser->evaluate(QStringLiteral("location.hash = '%1'").arg(_hostId)));
    answerPrompt(kHostPassword);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(_browser->waitFor(QStringLiteral("pellora.session.phase === 'connected'"), 30s));
    ASSERT_TRUE(_browser->waitFor(
        QStringLiteral("document.getElementById('video').videoWidth === %1").arg(kHostWidth), 20s));
    // Asks what is being received, not what was offered. The inbound video entry names its codec
    // by ID; the codec entries are gathered in the same pass, so it does not matter which of them
    // comes first in the report. An empty string means that no match was found.
    const auto codec = _browser->evaluate(QStringLiteral(
        "pellora.session.stats().then((s) => { let id = ''; const c = {}; s.forEach((x) => {"
        " if (x.type === 'inbound-rtp' && x.kind === 'video') id = x.codecId;"
        " if (x.type === 'codec') c[x.id] = x.mimeType; }); return c[id] || ''; })"));
    EXPECT_EQ(codec.value_or(QJsonValue()).toString().toStdString(), "video/VP8");
    // The codec's name alone does not show that the page can decode the stream, so the pictures
    // are compared as well.
    test::XEventProbe window(_hostScreen->displayName());
    ASSERT_TRUE(window.ready());
    ASSERT_TRUE(paintQuarters(_hostScreen->displayName(), window.window()));
    QString report;
    EXPECT_TRUE(pageShowsTheHostsScreen(&report)) << report.toStdString();
}

// The host is started directly instead of with startHost(), and the page connects with no password
// filled in. The request then stays open until Accept is clicked on the host.
TEST_F(BrowserClientTest, ARequestWithoutPasswordWaitsForTheHostsUserToAccept) {
    // A host without unattended access: its user decides.
    _hostId = _host->printId();
    // The ID is cut into groups of three below, which needs nine digits.
    ASSERT_EQ(_hostId.size(), 9);
    ASSERT_TRUE(_host->start(_server->url().toString())) << _host->log().toStdString();
    ASSERT_TRUE(_host->waitForState(QStringLiteral("signaling"), QStringLiteral("state"),
                                    QStringLiteral("connected")));
    ASSERT_TRUE(_browser->open(pageUrl()));
    ASSERT_TRUE(_browser->waitFor(QStringLiteral("pellora.signaling.state === 'connected'")));
    ASSERT_TRUE(_browser->evaluate(QStringLiteral("document.getElementById('desk-id').value = '%1';"
                                                  "document.getElementById('connect').click();")
                                       .arg(_hostId)));
    // "123456789" becomes "123 456 789".
    const QString formatted = _hostId.left(3) + u' ' + _hostId.mid(3, 3) + u' ' + _hostId.mid(6);
    // Compared up to the opening bracket; what follows it is left open.
    EXPECT_TRUE(_browser->waitFor(
        QStringLiteral("document.getElementById('overlay-status').textContent.startsWith("
                       "'Asking %1 to accept the connection... (')")
            .arg(formatted)));
    screenshot(QStringLiteral("asking"));
    ASSERT_TRUE(_host->clickItem(QStringLiteral("Accept")));
    // Reached without answerPrompt(): the consent of the host's user takes the place of the
    // password.
    ASSERT_TRUE(_browser->waitFor(QStringLiteral("pellora.session.phase === 'connected'"), 30s));
    EXPECT_TRUE(_browser->waitFor(
        QStringLiteral("document.getElementById('video').videoWidth === %1").arg(kHostWidth), 20s));
}

// Runs the page at 390 x 844 CSS pixels. The size is set before the page is opened, so it is laid
// out for a phone from the start. The session is then driven with touches alone, and the probe on
// the host shows which mouse buttons they became.
TEST_F(BrowserClientTest, OnAPhoneThePageFitsAndTouchesDriveTheHost) {
    startHost(_server->url().toString());
    if (HasFatalFailure()) return;
    ASSERT_TRUE(_browser->emulatePhone(390, 844)) << _browser->error().toStdString();
    ASSERT_TRUE(_browser->open(pageUrl()));
    ASSERT_TRUE(_browser->waitFor(QStringLiteral("pellora.signaling.state === 'connected'")));
    // The script is a function, called here with a selector. Elements of width 0, such as hidden
    // ones, pass unmeasured, and right edges get half a pixel for rounding: in a viewport 390
    // wide, 390.5 still fits. The short wait lets the layout settle.
    EXPECT_TRUE(_browser->waitFor(
        QStringLiteral("(%1)('#dashboard .card, #connect')").arg(QLatin1String(kFitsTheViewport)),
        2s));
    screenshot(QStringLiteral("phone-dashboard"));

    ASSERT_TRUE(_browser->evaluate(QStringLiteral("location.hash = '%1'").arg(_hostId)));
    answerPrompt(kHostPassword);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(_browser->waitFor(QStringLiteral("pellora.session.phase === 'connected'"), 30s));
    ASSERT_TRUE(_browser->waitFor(
        QStringLiteral("document.getElementById('video').videoWidth === %1").arg(kHostWidth), 20s));
    // Checked during the session, since the buttons of a hidden toolbar would have width 0 and
    // pass without being measured.
    EXPECT_TRUE(_browser->waitFor(
        QStringLiteral("(%1)('#toolbar, #toolbar button')").arg(QLatin1String(kFitsTheViewport)),
        2s));
    screenshot(QStringLiteral("phone-session"));

    // Direct touch: a tap clicks under the finger; two fingers sliding down scroll up, as the
    // content follows them.
    ASSERT_TRUE(_browser->waitFor(QStringLiteral("!document.getElementById('touch-mode').hidden")));
    // One click changes the mode. The label then confirms the mode in force, on which the meaning
    // of the tap below depends.
    ASSERT_TRUE(
        _browser->evaluate(QStringLiteral("document.getElementById('touch-mode').click()")));
    EXPECT_EQ(_browser->visibleText(QStringLiteral("touch-mode")).toStdString(), "Touch: direct");
    test::XEventProbe hostInput(_hostScreen->displayName());
    ASSERT_TRUE(hostInput.ready());
    const QPointF spot = pageSpot(0.30, 0.60);
    // A start and an end with no move between them make a tap. The end carries an empty list, as
    // no finger is left on the screen.
    ASSERT_TRUE(_browser->touch(QStringLiteral("touchStart"), {spot}));
    ASSERT_TRUE(_browser->touch(QStringLiteral("touchEnd"), {}));
    const std::optional<ProbeEvent> press = leftClickOn(hostInput);
    ASSERT_TRUE(press);
    // A CSS pixel of the phone's picture is more than three of the host's.
    EXPECT_LE(std::abs(press->x - qRound(0.30 * kHostWidth)), 6);
    EXPECT_LE(std::abs(press->y - qRound(0.60 * kHostHeight)), 6);

    // Removes the tap's left click, which the last check would otherwise count as a wrong button.
    hostInput.clear();
    const QPointF left = pageSpot(0.40, 0.30);
    const QPointF right = pageSpot(0.60, 0.30);
    // The list names the fingers that are down, so the second start repeats the first finger. They
    // land one after the other, and this must not come out as a click on the host.
    ASSERT_TRUE(_browser->touch(QStringLiteral("touchStart"), {left}));
    ASSERT_TRUE(_browser->touch(QStringLiteral("touchStart"), {left, right}));
    for (int step = 1; step <= 10; ++step) {
        // Measured from the starting points and not from the step before: the fingers are 8, 16
        // and so on up to 80 pixels further down.
        const QPointF down(0, 8.0 * step);
        ASSERT_TRUE(_browser->touch(QStringLiteral("touchMove"), {left + down, right + down}));
    }
    ASSERT_TRUE(_browser->touch(QStringLiteral("touchEnd"), {}));
    const auto& scrolled = hostInput.waitFor(
        [](const std::vector<ProbeEvent>& events) {
            // Two notches show that the scrolling goes on with the movement instead of happening
            // once.
            return std::count_if(events.begin(), events.end(), [](const ProbeEvent& e) {
                       return e.type == ButtonPress && e.detail == 4;
                   }) >= 2;
        },
        5000 * test_support::waitScale());
    // Another button would be a scroll the wrong way (5) or a click made by the fingers as they
    // landed (1).
    EXPECT_FALSE(std::any_of(scrolled.begin(), scrolled.end(), [](const ProbeEvent& e) {
        return e.type == ButtonPress && e.detail != 4;
    }));
}

// Cuts the link between the two peers while the signaling server stays within reach, then restores
// it. The same session has to survive, so the page is compared with the host's screen before the
// cut and after the return.
TEST_F(BrowserClientTest, ALostLinkShowsTheDesktopClientsTextsAndComesBack) {
    startHost(_server->url().toString());
    if (HasFatalFailure()) return;
    connectPage();
    if (HasFatalFailure()) return;
    test::XEventProbe window(_hostScreen->displayName());
    ASSERT_TRUE(window.ready());
    ASSERT_TRUE(paintQuarters(_hostScreen->displayName(), window.window()));
    QString report;
    // The baseline: without it, a wrong picture at the end could have a cause older than the cut.
    ASSERT_TRUE(pageShowsTheHostsScreen(&report)) << report.toStdString();

    // Every status the overlay shows from now on.
    ASSERT_TRUE(_browser->evaluate(QStringLiteral(
        "window.__statuses = []; new MutationObserver(() => window.__statuses.push("
        "document.getElementById('overlay-status').textContent)).observe("
        "document.getElementById('overlay-status'), { childList: true, characterData: true, "
        "subtree: true }); true")));
    // Searches the recorded list and not the text on show, so a status that came and went between
    // two polls is still found. The text goes into a single-quoted script string, so it must hold
    // no quote.
    const auto shown = [&](const QString& status) {
        return _browser->waitFor(QStringLiteral("window.__statuses.includes('%1')").arg(status),
                                 20s);
    };

    // The link goes; the signaling server stays. The page says so and restarts ICE.
    ASSERT_TRUE(cutPeerLink(true));
    EXPECT_TRUE(shown(QStringLiteral("Connection interrupted, reconnecting...")));
    EXPECT_TRUE(shown(QStringLiteral("Reconnecting (attempt 1 of 6)...")));
    screenshot(QStringLiteral("reconnecting"));

    // Back: the overlay goes and the picture moves again.
    ASSERT_TRUE(cutPeerLink(false));
    // The three conditions have to hold at the same moment: the phase could read 'connected' while
    // the interruption or its overlay is still there.
    EXPECT_TRUE(_browser->waitFor(
        QStringLiteral("pellora.session.phase === 'connected' && !pellora.session.interrupted && "
                       "document.getElementById('overlay').hidden"),
        30s))
        << _browser->visibleText(QStringLiteral("overlay-status")).toStdString() << " / "
        << _browser->visibleText(QStringLiteral("dash-error")).toStdString();
    // The host's picture changes after the link has returned, so a frame left standing from before
    // the cut does not satisfy the check.
    ASSERT_TRUE(paintQuarters(_hostScreen->displayName(), window.window(), 1));
    EXPECT_TRUE(pageShowsTheHostsScreen(&report)) << report.toStdString();
    // Printed for the reader of the log and not checked, since the further texts depend on how
    // long the link was down.
    std::printf("statuses while the link was down: %s\n",
                qPrintable(_browser->evaluate(QStringLiteral("window.__statuses.join(' | ')"))
                               .value_or(QJsonValue())
                               .toString()));
}

// Headless Chromium warps a locked pointer to the middle and back, so the motion it reports
// is not a user's; what is checked is the lock's coming and going.
TEST_F(BrowserClientTest, InFullScreenTheFirstPressLocksThePointerAndLeavingReleasesIt) {
    startHost(_server->url().toString());
    if (HasFatalFailure()) return;
    connectPage();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(_browser->waitFor(
        QStringLiteral("document.getElementById('video').videoWidth === %1").arg(kHostWidth), 20s));
    // Gives the centre of an element in page coordinates, or (0, 0) when the script fails.
    const auto centreOf = [&](const QString& id) {
        const auto box = _browser->evaluate(
            QStringLiteral(
                "(() => { const r = document.getElementById('%1').getBoundingClientRect();"
                " return [r.left + r.width / 2, r.top + r.height / 2]; })()")
                .arg(id));
        return box ? QPointF(box->toArray().at(0).toDouble(), box->toArray().at(1).toDouble())
                   : QPointF();
    };
    QPointF button = centreOf(QStringLiteral("fullscreen"));
    // Browsers grant full screen in answer to a user's gesture, hence a click at the button's
    // place and not a call from a script.
    ASSERT_TRUE(_browser->click(button.x(), button.y()));
    // The label follows the page's fullscreenchange event, a moment after the element.
    ASSERT_TRUE(_browser->waitFor(QStringLiteral("!!document.fullscreenElement")));
    EXPECT_TRUE(_browser->waitFor(
        QStringLiteral("document.getElementById('fullscreen').textContent === 'Exit full screen'")))
        << _browser->visibleText(QStringLiteral("fullscreen")).toStdString();
    // Full screen by itself must not take the pointer yet. value_or(true) turns a failed script
    // into a failed check.
    EXPECT_FALSE(_browser->evaluate(QStringLiteral("pellora.input.pointerLocked"))
                     .value_or(QJsonValue(true))
                     .toBool());
    // Asked for after the switch, because full screen changes the size and place of the video.
    const QPointF spot = pageSpot(0.5, 0.5);
    ASSERT_TRUE(_browser->click(spot.x(), spot.y()));
    EXPECT_TRUE(_browser->waitFor(QStringLiteral("pellora.input.pointerLocked")));
    screenshot(QStringLiteral("fullscreen"));

    // Leaves full screen from a script and touches nothing else, so the lock has to go as a
    // consequence of leaving. The promise is mapped to `true` to give the evaluation a plain
    // value.
    ASSERT_TRUE(_browser->evaluate(QStringLiteral("document.exitFullscreen().then(() => true)")));
    EXPECT_TRUE(_browser->waitFor(
        QStringLiteral("!document.fullscreenElement && !pellora.input.pointerLocked")));
    EXPECT_TRUE(_browser->waitFor(
        QStringLiteral("document.getElementById('fullscreen').textContent === 'Full screen'")));
}

TEST_F(BrowserClientTest, TheHostsSoundPlaysInThePageAndMuteSilencesIt) {
    test_support::PulseDaemon hostSound;
    ASSERT_TRUE(hostSound.running()) << hostSound.error().toStdString();
    // Has to be set before startHost(), since a process receives its environment when it starts.
    _host->setEnvironment(QStringLiteral("PULSE_SERVER"), hostSound.server());
    ASSERT_TRUE(hostSound.playTone(1000));
    startHost(_server->url().toString());
    if (HasFatalFailure()) return;
    connectPage();
    if (HasFatalFailure()) return;
    // By then the stream is flowing, so the measurement does not fall into the silence before the
    // first packets.
    ASSERT_TRUE(_browser->waitFor(QStringLiteral("pellora.audio.packets > 50"), 20s))
        << "no sound packets were decoded";
    // The analyser holds the last 32,768 samples. At 48,000 per second that is 0.683 s, so after
    // 800 ms the window is full. A tone of 1000 Hz crosses zero twice per period, about 1,365
    // times in the window; half of that divided by 0.683 s gives 1000 again.
    const auto heard =
        _browser->evaluate(QStringLiteral("(%1)(800)").arg(QLatin1String(kHeardInPage)));
    ASSERT_TRUE(heard) << _browser->error().toStdString();
    const double hz = heard->toObject()[QStringLiteral("hz")].toDouble();
    const double rms = heard->toObject()[QStringLiteral("rms")].toDouble();
    std::printf("heard in the page: %.1f Hz, RMS %.3f\n", hz, rms);
    // The pitch shows that it is the host's tone, and the level shows that it is really audible
    // and not a faint remainder.
    EXPECT_NEAR(hz, 1000.0, 15.0);
    EXPECT_GT(rms, 0.02);

    // Mute: the host stops sending and the page falls silent.
    ASSERT_TRUE(_browser->evaluate(QStringLiteral("document.getElementById('mute').click()")));
    EXPECT_EQ(_browser->visibleText(QStringLiteral("mute")).toStdString(), "Unmute");
    // Leaves time for the mute to reach the host and for packets already on their way to arrive,
    // so that they fall before the first count.
    test_support::spinFor(500ms);
    // Counts the messages received on the audio channel. Silence in the page would not tell
    // whether the host stopped sending or the page merely turned its output down.
    const auto before =
        _browser->evaluate(QStringLiteral("pellora.session.stats().then((s) => "
                                          "{ let n = 0; s.forEach((x) => { if "
                                          "(x.type === 'data-channel' && x.label "
                                          "=== 'pel-audio') n = x.messagesReceived; "
                                          "}); return n; })"));
    // Measures the level and also sets the distance between the two counts, which is at least 500
    // ms.
    const auto silent =
        _browser->evaluate(QStringLiteral("(%1)(500)").arg(QLatin1String(kHeardInPage)));
    ASSERT_TRUE(silent && before);
    // An RMS of 0.001 is 60 dB below full scale.
    EXPECT_LT(silent->toObject()[QStringLiteral("rms")].toDouble(), 0.001);
    const auto after =
        _browser->evaluate(QStringLiteral("pellora.session.stats().then((s) => "
                                          "{ let n = 0; s.forEach((x) => { if "
                                          "(x.type === 'data-channel' && x.label "
                                          "=== 'pel-audio') n = x.messagesReceived; "
                                          "}); return n; })"));
    ASSERT_TRUE(after);
    // Leaves room for two late packets: 400 before and 402 after would pass, 403 would not.
    EXPECT_LE(after->toDouble() - before->toDouble(), 2.0) << "the host kept sending";
    screenshot(QStringLiteral("muted"));
}

}  // namespace
}  // namespace pellora::e2e
