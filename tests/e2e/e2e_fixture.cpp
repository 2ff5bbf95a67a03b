/*
 * Sets up two virtual screens, a signaling server and two desks, and provides the steps that
 * connect the desks and compare what they show. SetUp() only creates the desk objects; startHost()
 * and startClient() launch the programs, and the host must come first because the client needs its
 * ID. waitForSession() marks the point where pictures flow, after which the picture and pointer
 * checks make sense. Fatal assertions leave only the function they stand in, so chained steps
 * check HasFatalFailure() before going on.
 */
#include "e2e_fixture.h"

#include <QDir>
#include <cstdlib>
#include <optional>

#include "services/testing/wait_until.h"
#include "x_screen.h"

namespace pellora::e2e {

using namespace std::chrono_literals;

void E2eTest::SetUp() {
    ASSERT_TRUE(_dir.isValid());
    // The screens come before the desks because each desk takes its display name in the
    // constructor.
    _hostScreen = std::make_unique<test_support::XvfbServer>(kHostWidth, kHostHeight);
    _clientScreen = startClientScreen();
    ASSERT_TRUE(_hostScreen->running() && _clientScreen && _clientScreen->running());
    _server = startServer(QStringLiteral("server"));
    ASSERT_TRUE(_server);
    _host = std::make_unique<DeskProcess>(QStringLiteral("host"), _dir.path(),
                                          _hostScreen->displayName());
    _client = std::make_unique<DeskProcess>(QStringLiteral("client"), _dir.path(),
                                            _clientScreen->displayName());
}

std::unique_ptr<test_support::XvfbServer> E2eTest::startClientScreen() {
    return std::make_unique<test_support::XvfbServer>(1280, 800);
}

void E2eTest::TearDown() {
    // On a failure the programs' own account of it is what explains it.
    if (HasFailure()) {
        for (DeskProcess* desk : {_host.get(), _client.get()}) {
            // A failure inside SetUp() can leave either desk uncreated. The logs are read here,
            // while the desk objects that know their paths still exist.
            if (desk)
                std::fprintf(stderr, "---- %s log\n%s\n", qPrintable(desk->name()),
                             qPrintable(desk->log()));
        }
    }
    // The desks are stopped before the server, so they do not lose their connection while still
    // running, and the screens are left up for them meanwhile.
    _client.reset();
    _host.reset();
    _server.reset();
}

std::unique_ptr<test_support::SignalServerProcess> E2eTest::startServer(const QString& dataDir,
                                                                        QStringList extraArgs) {
    QDir().mkpath(_dir.filePath(dataDir));
    auto server = std::make_unique<test_support::SignalServerProcess>(
        QStringLiteral(PELLORA_SIGNAL_BINARY), _dir.filePath(dataDir), std::move(extraArgs));
    if (!server->start()) {
        // ASSERT macros need a void function, so the failure is recorded with ADD_FAILURE and the
        // caller must check for null. The directory name should differ for each server in a test,
        // as with "server" and "ice-server".
        ADD_FAILURE() << "pellora-signal did not start: " << server->log().toStdString();
        return nullptr;
    }
    return server;
}

void E2eTest::startHost(const QString& url) {
    // Both jobs run to their end before the program starts and use the same configuration
    // directory, so the running host has this password and ID. _hostId stays empty until this
    // step, and connecting needs it.
    ASSERT_TRUE(_host->setUnattendedPassword(kHostPassword));
    _hostId = _host->printId();
    ASSERT_EQ(_hostId.size(), 9);
    ASSERT_TRUE(_host->start(url)) << _host->log().toStdString();
    ASSERT_TRUE(_host->waitForState(QStringLiteral("signaling"), QStringLiteral("state"),
                                    QStringLiteral("connected")));
}

void E2eTest::startClient(const QString& url, const QStringList& arguments,
                          const QByteArray& input) {
    ASSERT_TRUE(_client->start(url, arguments, input)) << _client->log().toStdString();
}

void E2eTest::connectClientToHost(const QString& url, const QString& clientUrl) {
    startHost(url);
    if (HasFatalFailure()) return;
    // An empty clientUrl means both desks use the same address. The password line on standard
    // input is what --password-stdin reads.
    startClient(clientUrl.isEmpty() ? url : clientUrl,
                {QStringLiteral("--connect"), _hostId, QStringLiteral("--password-stdin")},
                kHostPassword.toUtf8() + '\n');
    if (HasFatalFailure()) return;
    waitForSession();
}

void E2eTest::waitForSession() {
    ASSERT_TRUE(_client->waitForState(QStringLiteral("session"), QStringLiteral("phase"),
                                      QStringLiteral("connected"), 30s));
    ASSERT_TRUE(_host->waitForState(QStringLiteral("session"), QStringLiteral("phase"),
                                    QStringLiteral("connected")));
    // A connected phase does not yet prove that video arrives. The client's frame width reads 0
    // while the value is missing and equals kHostWidth once full-size host frames are counted.
    ASSERT_TRUE(test_support::waitUntil(
        [this] {
            return _client->state(QStringLiteral("session"))
                       .value(QStringLiteral("statsFrameWidth"))
                       .toInt() == kHostWidth;
        },
        20s));
}

// Needs a running client and the _hostId set by startHost(). Each click waits for its control to
// appear, which keeps the typing in step with the dialogs; xdotool types into whatever has the
// focus.
void E2eTest::connectFromDashboard() {
    ASSERT_TRUE(_client->clickItem(QStringLiteral("Enter 9-digit Remote Pellora ID")));
    ASSERT_TRUE(_client->xdotool({QStringLiteral("type"), _hostId}));
    ASSERT_TRUE(_client->clickItem(QStringLiteral("Connect")));
    ASSERT_TRUE(_client->clickItem(QStringLiteral("Unattended Password")));
    ASSERT_TRUE(_client->xdotool({QStringLiteral("type"), kHostPassword}));
    ASSERT_TRUE(_client->clickItem(QStringLiteral("Connect")));
    waitForSession();
}

void E2eTest::expectBothIdle() {
    // EXPECT rather than ASSERT, so one run reports every part that did not return to idle on
    // either desk.
    EXPECT_TRUE(_client->waitForState(QStringLiteral("session"), QStringLiteral("phase"),
                                      QStringLiteral("idle")));
    EXPECT_TRUE(_host->waitForState(QStringLiteral("session"), QStringLiteral("phase"),
                                    QStringLiteral("idle")));
    EXPECT_TRUE(_client->waitForState(QStringLiteral("root"), QStringLiteral("showSession"),
                                      QStringLiteral("false")));
    EXPECT_TRUE(_host->waitForState(QStringLiteral("dashboard"), QStringLiteral("hostBarVisible"),
                                    QStringLiteral("false")));
    EXPECT_FALSE(_client->waitForItem(QStringLiteral("Enter 9-digit Remote Pellora ID")).isEmpty());
}

// Compares mean colours at four relative positions, so the host image and the scaled client
// picture may differ in size. An early false leaves the report of the previous attempt in place.
bool E2eTest::clientShows(const QImage& expected, QString* report) {
    if (expected.isNull()) return false;
    const QRect box = _client->item(QStringLiteral("videoBox"));
    const QImage shown = box.isEmpty() ? QImage() : grabScreen(_client->display(), box);
    if (shown.isNull()) return false;
    // Cells well inside each quarter and around the middle, away from edges where the
    // encoder blurs colours together.
    const QList<QPointF> centres = {{0.25, 0.25}, {0.75, 0.25}, {0.25, 0.75}, {0.75, 0.75}};
    bool matched = true;
    if (report) report->clear();
    for (const QPointF& c : centres) {
        // The cell is 40 pixels square around the centre: in an image 1000 wide, 0.25 gives 250
        // and the cell covers 230 to 269. The client's cell is 30 square; at width 800 it covers
        // 185 to 214.
        const QColor host =
            meanColour(expected, QRect(qRound(c.x() * expected.width()) - 20,
                                       qRound(c.y() * expected.height()) - 20, 40, 40));
        const QColor client = meanColour(shown, QRect(qRound(c.x() * shown.width()) - 15,
                                                      qRound(c.y() * shown.height()) - 15, 30, 30));
        if (report)
            *report += QStringLiteral("host %1 client %2; ").arg(host.name(), client.name());
        // The loop goes on after a mismatch so that the report names the colours of all four
        // cells.
        matched = matched && colourDistance(host, client) <= 40;
    }
    return matched;
}

void E2eTest::expectClientShows(const QImage& expected, std::chrono::milliseconds limit) {
    ASSERT_FALSE(expected.isNull());
    ASSERT_FALSE(_client->waitForItem(QStringLiteral("videoBox")).isEmpty());
    QString report;
    // The picture can lag behind the host by a few frames: look again for a while.
    const bool matched =
        test_support::waitUntil([&] { return clientShows(expected, &report); }, limit);
    EXPECT_TRUE(matched) << report.toStdString();
}

void E2eTest::expectPointerMoveReachesHost(const QPointF& at, std::chrono::milliseconds limit) {
    const QRect box = _client->waitForItem(QStringLiteral("videoBox"));
    ASSERT_FALSE(box.isEmpty());
    // The position is a fraction of the video box: 0.5 in a box at x 100 with width 800 gives 500.
    // Fractions must stay below 1, since 1.0 lands one pixel past the edge.
    const int x = box.x() + qRound(at.x() * box.width());
    const int y = box.y() + qRound(at.y() * box.height());
    ASSERT_TRUE(
        _client->xdotool({QStringLiteral("mousemove"), QString::number(x), QString::number(y)}));
    const QPoint expected(qRound(at.x() * kHostWidth), qRound(at.y() * kHostHeight));
    std::optional<QPoint> host;
    EXPECT_TRUE(test_support::waitUntil(
        [&] {
            // Reads the pointer from the host's X server itself, so the move must have passed
            // through the session. The 3-pixel tolerance absorbs rounding: with a box half the
            // host's width, one client pixel spans two host pixels.
            host = pointerPosition(_hostScreen->displayName());
            return host && std::abs(host->x() - expected.x()) <= 3 &&
                   std::abs(host->y() - expected.y()) <= 3;
        },
        limit))
        << "client (" << x << "," << y << ") → host (" << (host ? host->x() : -1) << ","
        << (host ? host->y() : -1) << "), expected about (" << expected.x() << "," << expected.y()
        << ")";
}

}  // namespace pellora::e2e
