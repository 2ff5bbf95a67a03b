#include "features/session/shortcut_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "features/session/shortcut_menus.h"
#include "features/session/testing/input_recorder.h"

namespace pellora {
namespace {

using ::testing::ElementsAre;
using testing::InputRecorder;
using ::testing::IsEmpty;

constexpr HostOs kPc = HostOs::pc;
constexpr HostOs kMac = HostOs::macos;
constexpr HostOs kLinux = HostOs::linuxDesktop;

// The messages one command sends, joined by spaces.
std::string sends(const char* command, HostOs platform) {
    InputRecorder sink;
    RemoteKeyboard keyboard{testing::reliableSender(sink)};
    ShortcutCommands commands{sink, keyboard};
    commands.onSpecialKey(QString::fromUtf8(command), platform);
    std::string joined;
    for (const auto& line : sink.log()) joined += (joined.empty() ? "" : " ") + line;
    return joined;
}

TEST(ShortcutCommands, ChordsPerHostOs) {
    struct Case {
        const char* command;
        HostOs platform;
        const char* expected;
    };
    const Case cases[] = {
        // Everyday chords use Ctrl, or Command on macOS.
        {"copy", kPc, "+controlleft{c} +c{c} -c{c} -controlleft"},
        {"copy", kMac, "+metaleft{m} +c{m} -c{m} -metaleft"},
        {"copy", kLinux, "+controlleft{c} +c{c} -c{c} -controlleft"},
        {"paste", kPc, "+controlleft{c} +v{c} -v{c} -controlleft"},
        {"select_all", kMac, "+metaleft{m} +a{m} -a{m} -metaleft"},
        {"save", kLinux, "+controlleft{c} +s{c} -s{c} -controlleft"},
        // Redo differs on all three.
        {"redo", kPc, "+controlleft{c} +y{c} -y{c} -controlleft"},
        {"redo", kMac, "+shiftleft{s} +metaleft{sm} +z{sm} -z{sm} -metaleft{s} -shiftleft"},
        {"redo", kLinux, "+controlleft{c} +shiftleft{sc} +z{sc} -z{sc} -shiftleft{c} -controlleft"},
        // Security options / log out: the same chord everywhere.
        {"cad", kPc,
         "+controlleft{c} +altleft{ca} +delete{ca} -delete{ca} -altleft{c} -controlleft"},
        {"cad", kMac,
         "+controlleft{c} +altleft{ca} +delete{ca} -delete{ca} -altleft{c} -controlleft"},
        {"cad", kLinux,
         "+controlleft{c} +altleft{ca} +delete{ca} -delete{ca} -altleft{c} -controlleft"},
        {"taskmgr", kPc,
         "+controlleft{c} +shiftleft{sc} +escape{sc} -escape{sc} -shiftleft{c} -controlleft"},
        {"taskmgr", kMac,
         "+altleft{a} +metaleft{am} +escape{am} -escape{am} -metaleft{a} -altleft"},
        {"lock", kPc, "+metaleft{m} +l{m} -l{m} -metaleft"},
        {"lock", kMac, "+controlleft{c} +metaleft{cm} +q{cm} -q{cm} -metaleft{c} -controlleft"},
        {"lock", kLinux, "+metaleft{m} +l{m} -l{m} -metaleft"},
        {"win", kPc, "+metaleft -metaleft"},
        {"win", kLinux, "+metaleft -metaleft"},
        {"alttab", kPc, "+altleft{a} +tab{a} -tab{a} -altleft"},
        {"alttab", kMac, "+metaleft{m} +tab{m} -tab{m} -metaleft"},
        {"alttab", kLinux, "+altleft{a} +tab{a} -tab{a} -altleft"},
        {"taskview", kPc, "+metaleft{m} +tab{m} -tab{m} -metaleft"},
        {"taskview", kMac, "+controlleft{c} +arrowup{c} -arrowup{c} -controlleft"},
        {"desktop", kPc, "+metaleft{m} +d{m} -d{m} -metaleft"},
        {"desktop", kMac, "+f11 -f11"},
        {"desktop", kLinux, "+metaleft{m} +d{m} -d{m} -metaleft"},
        {"run", kPc, "+metaleft{m} +r{m} -r{m} -metaleft"},
        {"run", kMac, "+metaleft{m} +space{m} -space{m} -metaleft"},
        {"run", kLinux, "+altleft{a} +f2{a} -f2{a} -altleft"},
        {"explorer", kPc, "+metaleft{m} +e{m} -e{m} -metaleft"},
        {"explorer", kLinux, "+metaleft{m} +e{m} -e{m} -metaleft"},
        {"snip", kPc, "+shiftleft{s} +metaleft{sm} +s{sm} -s{sm} -metaleft{s} -shiftleft"},
        {"snip", kMac, "+shiftleft{s} +metaleft{sm} +4{sm} -4{sm} -metaleft{s} -shiftleft"},
        {"snip", kLinux, "+printscreen -printscreen"},
        {"close_win", kPc, "+altleft{a} +f4{a} -f4{a} -altleft"},
        {"close_win", kMac, "+metaleft{m} +q{m} -q{m} -metaleft"},
        {"close_win", kLinux, "+altleft{a} +f4{a} -f4{a} -altleft"},
        {"refresh", kPc, "+f5 -f5"},
        {"refresh", kMac, "+metaleft{m} +r{m} -r{m} -metaleft"},
        {"refresh", kLinux, "+f5 -f5"},
        {"terminal", kLinux, "+controlleft{c} +altleft{ca} +t{ca} -t{ca} -altleft{c} -controlleft"},
        {"terminal", kPc, ""},  // a Linux desktop's shortcut only
        {"prtsc", kMac, "+printscreen -printscreen"},
        {"esc", kLinux, "+escape -escape"},
        {"fn:1", kPc, "+f1 -f1"},
        {"fn:12", kMac, "+f12 -f12"},
        // Not commands.
        {"fn:13", kPc, ""},
        {"fn:0", kPc, ""},
        {"fn:01", kPc, ""},
        {"fn:", kPc, ""},
        {"fn:1x", kPc, ""},
        {"sticky:hyper", kPc, ""},
        {"bogus", kPc, ""},
        {"", kLinux, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sends(c.command, c.platform), c.expected)
            << c.command << " on " << static_cast<int>(c.platform);
    }
}

TEST(ShortcutCommands, HidUsagesOfTheNamedKeys) {
    InputRecorder sink;
    RemoteKeyboard keyboard{testing::reliableSender(sink)};
    ShortcutCommands commands{sink, keyboard};
    commands.onSpecialKey(QStringLiteral("cad"), kPc);
    commands.onSpecialKey(QStringLiteral("fn:12"), kPc);
    commands.onSpecialKey(QStringLiteral("snip"), kMac);
    std::vector<int> usages;
    for (const auto& m : sink.messages())
        if (std::get<KeyEvent>(m).down) usages.push_back(std::get<KeyEvent>(m).hidUsage);
    EXPECT_THAT(usages, ElementsAre(0x700E0, 0x700E2, 0x7004C, 0x70045, 0x700E1, 0x700E3, 0x70021));
}

TEST(ShortcutCommands, StickyShiftJoinsTheNextChordAndDisarms) {
    InputRecorder sink;
    RemoteKeyboard keyboard{testing::reliableSender(sink)};
    ShortcutCommands commands{sink, keyboard};
    const auto toggled = commands.onSpecialKey(QStringLiteral("sticky:shift"), kPc);
    ASSERT_TRUE(toggled);
    EXPECT_EQ(toggled->kind, ShortcutAction::Kind::toggleSticky);
    EXPECT_TRUE(keyboard.sticky().has(RemoteModifier::shift));
    EXPECT_EQ(stickyBadge(keyboard.sticky(), kPc), QStringLiteral("Shift"));
    commands.onSpecialKey(QStringLiteral("copy"), kPc);
    EXPECT_THAT(sink.log(), ElementsAre("+controlleft{c}", "+shiftleft{sc}", "+c{sc}", "-c{sc}",
                                        "-shiftleft{c}", "-controlleft"));
    EXPECT_TRUE(keyboard.sticky().empty());
}

TEST(ShortcutCommands, TapsNeedAConnectionButStickyTogglesDoNot) {
    InputRecorder sink;
    sink.connected = false;
    RemoteKeyboard keyboard{testing::reliableSender(sink)};
    ShortcutCommands commands{sink, keyboard};
    EXPECT_TRUE(commands.onSpecialKey(QStringLiteral("copy"), kPc));
    EXPECT_TRUE(commands.onSpecialKey(QStringLiteral("sticky:meta"), kPc));
    EXPECT_THAT(sink.log(), IsEmpty());
    EXPECT_TRUE(keyboard.sticky().has(RemoteModifier::meta));
}

TEST(ShortcutCommands, DialogAndClipboardCommandsAreHandedBack) {
    InputRecorder sink;
    RemoteKeyboard keyboard{testing::reliableSender(sink)};
    ShortcutCommands commands{sink, keyboard};
    const std::pair<const char*, ShortcutAction::Kind> cases[] = {
        {"text", ShortcutAction::Kind::quickType},
        {"sync_clip", ShortcutAction::Kind::syncClipboard},
        {"paste_local", ShortcutAction::Kind::pasteLocalClipboard},
    };
    for (const auto& [command, kind] : cases) {
        const auto action = commands.onSpecialKey(QString::fromUtf8(command), kLinux);
        ASSERT_TRUE(action) << command;
        EXPECT_EQ(action->kind, kind) << command;
    }
    EXPECT_THAT(sink.log(), IsEmpty());
    EXPECT_FALSE(commands.onSpecialKey(QStringLiteral("nonsense"), kPc));
}

TEST(ShortcutCommands, HostOsNames) {
    EXPECT_EQ(hostOsFromName(QStringLiteral("macos")), HostOs::macos);
    EXPECT_EQ(hostOsFromName(QStringLiteral("linux")), HostOs::linuxDesktop);
    EXPECT_EQ(hostOsFromName(QStringLiteral("windows")), HostOs::pc);
    EXPECT_EQ(hostOsFromName(QString()), HostOs::pc);  // not reported yet
    EXPECT_EQ(hostOsFromName(QStringLiteral("unknown")), HostOs::pc);
}

}  // namespace
}  // namespace pellora
