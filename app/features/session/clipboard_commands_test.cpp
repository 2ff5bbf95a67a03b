/*
 * Drives the commands with a manual clock and a recording sink, so each test decides when the sync
 * is answered and when the delay runs out. The hooks share the fixture's state: clipboard is what
 * gets read, pendingDone holds the unanswered callback, and synced and snacks record what came
 * out.
 */
#include "features/session/clipboard_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "features/session/manual_input_clock.h"
#include "features/session/session_screen_texts.h"
#include "features/session/testing/input_recorder.h"

namespace pellora {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::InputRecorder;
using ::testing::IsEmpty;

class ClipboardCommandsTest : public ::testing::Test {
  protected:
    // The lambdas refer to the fixture, so a test can change clipboard after the commands object
    // has been built.
    ClipboardCommands::Hooks hooks() {
        return {
            [this] { return clipboard; },
            [this](const QString& text, std::function<void(bool)> done) {
                synced.push_back(text.toStdString());
                // Recorded in the sink's own list as well, so that the order of the text and the
                // key events can be compared.
                sink.sent.push_back({true, "cb:" + text.toStdString()});
                // Kept rather than called, which leaves the answer outstanding until the test
                // gives it.
                pendingDone = std::move(done);
            },
            [this](const QString& text, std::chrono::milliseconds) {
                snacks.push_back(text.toStdString());
            },
        };
    }
    // The record with "cb:…" entries kept as they are.
    std::vector<std::string> traffic() {
        std::vector<std::string> out;
        const auto decoded = sink.log();
        // Uses the same index in both lists: raw text for clipboard entries, the decoded form for
        // key events.
        for (std::size_t i = 0; i < sink.sent.size(); ++i)
            out.push_back(sink.sent[i].text.starts_with("cb:") ? sink.sent[i].text : decoded[i]);
        return out;
    }

    InputRecorder sink;
    ManualInputClock clock;
    RemoteKeyboard keyboard{testing::reliableSender(sink)};
    QString clipboard;
    std::vector<std::string> synced;
    std::vector<std::string> snacks;
    std::function<void(bool)> pendingDone;
};

TEST_F(ClipboardCommandsTest, PasteLocalSyncsWaitsThenPastes) {
    ClipboardCommands commands{sink, keyboard, clock, hooks()};
    clipboard = QStringLiteral("hello");
    commands.pasteLocalClipboard(HostOs::macos);
    ASSERT_TRUE(pendingDone);
    pendingDone(true);
    // One millisecond short of the 35 ms kPasteDelay, so only the text has gone out; the next
    // millisecond releases the chord.
    clock.advance(34ms);
    EXPECT_THAT(traffic(), ElementsAre("cb:hello"));
    clock.advance(1ms);
    EXPECT_THAT(traffic(), ElementsAre("cb:hello", "+metaleft{m}", "+v{m}", "-v{m}", "-metaleft"));
    EXPECT_THAT(snacks, ElementsAre(session_screen_text::kClipboardPasted.toStdString()));
}

// No answer or clock step is needed here: with nothing to sync, the chord goes out immediately,
// using Control for a Linux host.
TEST_F(ClipboardCommandsTest, PasteWithAnEmptyClipboardStillSendsThePasteChord) {
    ClipboardCommands commands{sink, keyboard, clock, hooks()};
    commands.pasteLocalClipboard(HostOs::linuxDesktop);
    EXPECT_THAT(synced, IsEmpty());
    EXPECT_THAT(traffic(), ElementsAre("+controlleft{c}", "+v{c}", "-v{c}", "-controlleft"));
    EXPECT_THAT(snacks, IsEmpty());
}

TEST_F(ClipboardCommandsTest, PasteIsDroppedWhenTheSessionEndsMeanwhile) {
    ClipboardCommands commands{sink, keyboard, clock, hooks()};
    clipboard = QStringLiteral("x");
    commands.pasteLocalClipboard(HostOs::pc);
    pendingDone(true);
    // Disconnected after the answer but before the delay ends, so the timer fires and _tapPaste
    // drops the chord.
    sink.connected = false;
    clock.advance(100ms);
    EXPECT_THAT(traffic(), ElementsAre("cb:x"));

    sink.sent.clear();
    commands.pasteLocalClipboard(HostOs::pc);  // not connected: nothing at all
    EXPECT_THAT(traffic(), IsEmpty());
}

// The test keeps the callback beyond the life of the commands object, as a slow session could.
TEST_F(ClipboardCommandsTest, AnAnswerAfterTheScreenWentAwayIsIgnored) {
    auto commands = std::make_unique<ClipboardCommands>(sink, keyboard, clock, hooks());
    clipboard = QStringLiteral("x");
    commands->pasteLocalClipboard(HostOs::pc);
    commands.reset();
    // Must return without touching the destroyed object; neither a chord nor a snack may follow.
    pendingDone(true);
    clock.advance(100ms);
    EXPECT_THAT(traffic(), ElementsAre("cb:x"));
    EXPECT_THAT(snacks, IsEmpty());
}

TEST_F(ClipboardCommandsTest, SyncReportsItsOutcome) {
    ClipboardCommands commands{sink, keyboard, clock, hooks()};
    commands.syncClipboard();  // empty
    clipboard = QStringLiteral("abc");
    commands.syncClipboard();
    pendingDone(true);
    commands.syncClipboard();
    pendingDone(false);
    sink.connected = false;
    // Cleared so that the check below can tell whether the hook was called again.
    pendingDone = nullptr;
    commands.syncClipboard();  // not connected: nothing
    EXPECT_FALSE(pendingDone);
    // Two entries from four calls: the empty clipboard and the lost connection both stop before
    // the hook, though only the former shows a snack.
    EXPECT_THAT(synced, ElementsAre("abc", "abc"));
    EXPECT_THAT(snacks, ElementsAre(session_screen_text::kClipboardEmpty.toStdString(),
                                    session_screen_text::kClipboardSent.toStdString(),
                                    session_screen_text::kClipboardNotReady.toStdString()));
}

}  // namespace
}  // namespace pellora
