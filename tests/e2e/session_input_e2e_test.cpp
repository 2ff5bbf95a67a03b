// A client `pellora` controlling a host `pellora` through the client's real window: the
// client's window shows the host's screen, and pointer, keys, typed text and the clipboard
// given to the client's window with xdotool arrive on the host's display.

#include <gtest/gtest.h>

#include <algorithm>

#include "e2e_fixture.h"
#include "host_bridge/test_support/x_event_probe.h"
#include "services/testing/wait_until.h"
#include "x_screen.h"

// Last: X's macros clash with Qt's names.
#include <X11/X.h>

namespace pellora::e2e {
namespace {

using namespace std::chrono_literals;
using test::ProbeEvent;

QString typedText(const std::vector<ProbeEvent>& events) {
    QString text;
    for (const ProbeEvent& e : events) {
        if (e.type == KeyPress) text += e.text;
    }
    return text;
}

bool hasButton(const std::vector<ProbeEvent>& events, int type, unsigned button) {
    return std::any_of(events.begin(), events.end(),
                       [&](const ProbeEvent& e) { return e.type == type && e.detail == button; });
}

TEST_F(E2eTest, ClientWindowShowsTheHostAndItsPointerKeysTextAndClipboardReachTheHost) {
    connectClientToHost(_server->url().toString());
    if (HasFatalFailure()) return;

    // What the host shows and where its input lands: a window over the whole host screen,
    // above the host's own window, holding the input focus.
    test::XEventProbe hostInput(_hostScreen->displayName());
    ASSERT_TRUE(hostInput.ready());
    ASSERT_TRUE(paintQuarters(_hostScreen->displayName(), hostInput.window()));

    expectClientShows(grabScreen(_hostScreen->displayName(), QRect(0, 0, kHostWidth, kHostHeight)));

    // The pointer: a point of the video box lands on the same fraction of the host screen.
    const QRect box = _client->item(QStringLiteral("videoBox"));
    ASSERT_FALSE(box.isEmpty());
    ASSERT_TRUE(_client->focusWindow());
    struct Case {
        double fx;
        double fy;
    };
    for (const Case c : {Case{0.30, 0.60}, Case{0.85, 0.15}, Case{0.5, 0.5}}) {
        const int x = box.x() + qRound(c.fx * box.width());
        const int y = box.y() + qRound(c.fy * box.height());
        ASSERT_TRUE(_client->xdotool(
            {QStringLiteral("mousemove"), QString::number(x), QString::number(y)}));
        const int hostX = qRound(c.fx * kHostWidth);
        const int hostY = qRound(c.fy * kHostHeight);
        std::pair<int, int> at;
        EXPECT_TRUE(test_support::waitUntil(
            [&] {
                at = hostInput.pointer();
                return std::abs(at.first - hostX) <= 3 && std::abs(at.second - hostY) <= 3;
            },
            5s))
            << "client (" << x << "," << y << ") → host (" << at.first << "," << at.second
            << "), expected about (" << hostX << "," << hostY << ")";
    }

    // A click with the left and one with the right button.
    hostInput.clear();
    ASSERT_TRUE(_client->xdotool({QStringLiteral("click"), QStringLiteral("1"),
                                  QStringLiteral("click"), QStringLiteral("3")}));
    const auto& clicks = hostInput.waitFor(
        [](const std::vector<ProbeEvent>& events) { return hasButton(events, ButtonRelease, 3); });
    EXPECT_TRUE(hasButton(clicks, ButtonPress, 1) && hasButton(clicks, ButtonRelease, 1));
    EXPECT_TRUE(hasButton(clicks, ButtonPress, 3));
    for (const ProbeEvent& e : clicks) {
        if (e.type == ButtonPress) {
            EXPECT_LE(std::abs(e.x - kHostWidth / 2), 3) << e.x;
        }
    }

    // Keys typed into the client's window, with Shift.
    hostInput.clear();
    ASSERT_TRUE(_client->xdotool({QStringLiteral("key"), QStringLiteral("a"),
                                  QStringLiteral("shift+b"), QStringLiteral("3")}));
    const auto& keys = hostInput.waitFor(
        [](const std::vector<ProbeEvent>& events) { return typedText(events).size() >= 3; });
    EXPECT_EQ(typedText(keys), QStringLiteral("aB3"));

    // Text through "Send Text".
    hostInput.clear();
    ASSERT_TRUE(_client->clickItem(QStringLiteral("Send Text")));
    ASSERT_FALSE(_client->waitForItem(QStringLiteral("Send Text to Remote Desk")).isEmpty());
    ASSERT_TRUE(_client->xdotool({QStringLiteral("type"), QStringLiteral("Hello, e2e!")}));
    ASSERT_TRUE(_client->xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
    EXPECT_TRUE(_client->waitForItemGone(QStringLiteral("Send Text to Remote Desk")));
    const auto& text = hostInput.waitFor(
        [](const std::vector<ProbeEvent>& events) {
            return typedText(events).size() >= QStringLiteral("Hello, e2e!").size();
        },
        8000);
    EXPECT_EQ(typedText(text), QStringLiteral("Hello, e2e!"));

    // The clipboard: the client's clipboard, pasted through the clipboard menu, becomes the
    // host's and is pasted there with Ctrl+V.
    ASSERT_TRUE(runOnDisplay(_client->display(), QStringLiteral("xclip"),
                             {QStringLiteral("-selection"), QStringLiteral("clipboard"),
                              QStringLiteral("-i")},
                             "from the client \xC3\xA9")
                    .has_value());
    hostInput.clear();
    ASSERT_TRUE(_client->chooseFromMenu(QStringLiteral("clipboardButton"),
                                        QStringLiteral("Sync & Paste Local Clipboard")));
    std::optional<QString> hostClipboard;
    EXPECT_TRUE(test_support::waitUntil(
        [&] {
            hostClipboard = runOnDisplay(
                _host->display(), QStringLiteral("xclip"),
                {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o")});
            return hostClipboard == QStringLiteral("from the client \u00e9");
        },
        8s))
        << (hostClipboard ? hostClipboard->toStdString() : "(nothing)");
    const auto& paste = hostInput.waitFor([](const std::vector<ProbeEvent>& events) {
        return std::any_of(events.begin(), events.end(), [](const ProbeEvent& e) {
            return e.type == KeyPress && (e.state & ControlMask) &&
                   (e.keysym == 'v' || e.keysym == 'V');
        });
    });
    EXPECT_FALSE(paste.empty());
}

}  // namespace
}  // namespace pellora::e2e
