#include "features/session/remote_keyboard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "features/session/testing/input_recorder.h"

namespace pellora {
namespace {

using ::testing::ElementsAre;
using testing::InputRecorder;
using ::testing::IsEmpty;
using Type = LocalKeyEvent::Type;

constexpr std::uint32_t kXa = 38, kXc = 54, kXTab = 23, kXLeftShift = 50, kXLeftCtrl = 37;

LocalKeyEvent press(std::uint32_t scan, int key, const char* text = "",
                    Qt::KeyboardModifiers mods = {}) {
    return {Type::press, scan, key, QString::fromUtf8(text), mods, false};
}
LocalKeyEvent repeat(std::uint32_t scan, int key, const char* text = "",
                     Qt::KeyboardModifiers mods = {}) {
    return {Type::press, scan, key, QString::fromUtf8(text), mods, true};
}
LocalKeyEvent release(std::uint32_t scan, int key, Qt::KeyboardModifiers mods = {},
                      bool autoRepeat = false) {
    return {Type::release, scan, key, QString(), mods, autoRepeat};
}

class RemoteKeyboardTest : public ::testing::Test {
  protected:
    InputRecorder sink;
    RemoteKeyboard keyboard{testing::reliableSender(sink)};
};

TEST_F(RemoteKeyboardTest, HeldKeyRepeatsAndIsReleasedOnce) {
    EXPECT_TRUE(keyboard.handleKeyEvent(press(kXa, Qt::Key_A, "a")));
    // X11 delivers a held key's repeats as release/press pairs, both flagged.
    EXPECT_TRUE(keyboard.handleKeyEvent(release(kXa, Qt::Key_A, {}, true)));
    EXPECT_TRUE(keyboard.handleKeyEvent(repeat(kXa, Qt::Key_A, "a")));
    EXPECT_TRUE(keyboard.handleKeyEvent(release(kXa, Qt::Key_A, {}, true)));
    EXPECT_TRUE(keyboard.handleKeyEvent(repeat(kXa, Qt::Key_A, "a")));
    EXPECT_TRUE(keyboard.isDown(kXa));
    EXPECT_TRUE(keyboard.handleKeyEvent(release(kXa, Qt::Key_A)));
    EXPECT_FALSE(keyboard.isDown(kXa));
    EXPECT_THAT(sink.log(), ElementsAre("+a'a'", "+a'a'", "+a'a'", "-a"));

    const auto messages = sink.messages();
    EXPECT_EQ(std::get<KeyEvent>(messages.front()).hidUsage, 0x70004);
    for (const auto& s : sink.sent) EXPECT_TRUE(s.reliable);
}

TEST_F(RemoteKeyboardTest, ChordsCarryTheLocalModifierFlags) {
    keyboard.handleKeyEvent(press(kXLeftCtrl, Qt::Key_Control));
    keyboard.handleKeyEvent(press(kXc, Qt::Key_C, "\x03", Qt::ControlModifier));
    keyboard.handleKeyEvent(release(kXc, Qt::Key_C, Qt::ControlModifier));
    keyboard.handleKeyEvent(release(kXLeftCtrl, Qt::Key_Control, Qt::ControlModifier));
    EXPECT_THAT(sink.log(), ElementsAre("+controlleft", "+c{c}", "-c{c}", "-controlleft{c}"));
}

TEST_F(RemoteKeyboardTest, KeysWithoutAKnownPhysicalUsageGoWithoutH) {
    keyboard.handleKeyEvent(press(0, Qt::Key_unknown, "é"));  // synthetic: no scan code
    keyboard.handleKeyEvent(press(0x1FF, Qt::Key_F13));       // beyond the X keycode range
    const auto messages = sink.messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(std::get<KeyEvent>(messages[0]).key, "é");
    EXPECT_EQ(std::get<KeyEvent>(messages[0]).hidUsage, 0);
    EXPECT_EQ(std::get<KeyEvent>(messages[1]).key, "f13");
    EXPECT_EQ(std::get<KeyEvent>(messages[1]).hidUsage, 0);
    EXPECT_EQ(sink.sent[0].text.find("\"h\""), std::string::npos);
    // A key without a scan code is still tracked by its Qt key.
    keyboard.handleKeyEvent(release(0, Qt::Key_unknown));
    EXPECT_EQ(sink.log().back(), "-é");
}

TEST_F(RemoteKeyboardTest, UnmatchedReleaseSendsNothing) {
    EXPECT_TRUE(keyboard.handleKeyEvent(release(kXa, Qt::Key_A)));
    EXPECT_THAT(sink.log(), IsEmpty());
}

TEST_F(RemoteKeyboardTest, StickyCtrlTurnsTheNextKeyIntoOneTap) {
    int notified = 0;
    keyboard.setStickyListener([&notified] { ++notified; });
    keyboard.toggleSticky(RemoteModifier::ctrl);
    keyboard.handleKeyEvent(press(kXc, Qt::Key_C, "c"));
    keyboard.handleKeyEvent(repeat(kXc, Qt::Key_C, "c"));  // swallowed
    keyboard.handleKeyEvent(release(kXc, Qt::Key_C));      // swallowed
    EXPECT_THAT(sink.take(), ElementsAre("+controlleft{c}", "+c{c}", "-c{c}", "-controlleft"));
    EXPECT_TRUE(keyboard.sticky().empty());
    EXPECT_EQ(notified, 2);  // armed, then consumed
    // The next press is an ordinary key again.
    keyboard.handleKeyEvent(press(kXc, Qt::Key_C, "c"));
    keyboard.handleKeyEvent(release(kXc, Qt::Key_C));
    EXPECT_THAT(sink.take(), ElementsAre("+c'c'", "-c"));
}

TEST_F(RemoteKeyboardTest, StickyShiftKeepsTheCharacter) {
    keyboard.toggleSticky(RemoteModifier::shift);
    keyboard.toggleSticky(RemoteModifier::meta);
    keyboard.toggleSticky(RemoteModifier::meta);  // toggled off again
    keyboard.handleKeyEvent(press(kXa, Qt::Key_A, "a"));
    EXPECT_THAT(sink.log(), ElementsAre("+shiftleft{s}", "+a{s}'a'", "-a{s}", "-shiftleft"));
}

TEST_F(RemoteKeyboardTest, ModifierKeysDoNotConsumeTheStickySet) {
    keyboard.toggleSticky(RemoteModifier::ctrl);
    keyboard.handleKeyEvent(press(kXLeftShift, Qt::Key_Shift));
    keyboard.handleKeyEvent(release(kXLeftShift, Qt::Key_Shift, Qt::ShiftModifier));
    EXPECT_THAT(sink.take(), ElementsAre("+shiftleft", "-shiftleft{s}"));
    EXPECT_TRUE(keyboard.sticky().has(RemoteModifier::ctrl));
}

TEST_F(RemoteKeyboardTest, AKeyHeldBeforeArmingKeepsRepeatingNormally) {
    keyboard.handleKeyEvent(press(kXa, Qt::Key_A, "a"));
    keyboard.toggleSticky(RemoteModifier::alt);
    keyboard.handleKeyEvent(repeat(kXa, Qt::Key_A, "a"));
    keyboard.handleKeyEvent(release(kXa, Qt::Key_A));
    EXPECT_THAT(sink.log(), ElementsAre("+a'a'", "+a'a'", "-a"));
    EXPECT_TRUE(keyboard.sticky().has(RemoteModifier::alt));
}

TEST_F(RemoteKeyboardTest, TapPressesModifiersInFixedOrderAndDropsTheCharOfChords) {
    keyboard.tap(RemoteKey::letter('z'), QStringLiteral("z"),
                 {RemoteModifier::meta, RemoteModifier::shift});
    EXPECT_THAT(sink.take(), ElementsAre("+shiftleft{s}", "+metaleft{sm}", "+z{sm}", "-z{sm}",
                                         "-metaleft{s}", "-shiftleft"));
    keyboard.tap(RemoteKey::deleteKey(), std::nullopt, {RemoteModifier::alt, RemoteModifier::ctrl});
    EXPECT_THAT(sink.take(), ElementsAre("+controlleft{c}", "+altleft{ca}", "+delete{ca}",
                                         "-delete{ca}", "-altleft{c}", "-controlleft"));
}

TEST_F(RemoteKeyboardTest, TapCharWithStickyOnlyWhenArmed) {
    EXPECT_FALSE(keyboard.tapCharWithSticky(QStringLiteral("a")));
    EXPECT_THAT(sink.log(), IsEmpty());
    keyboard.toggleSticky(RemoteModifier::ctrl);
    EXPECT_TRUE(keyboard.tapCharWithSticky(QStringLiteral(" ")));
    EXPECT_THAT(sink.log(),
                ElementsAre("+controlleft{c}", "+space{c}", "-space{c}", "-controlleft"));
    EXPECT_EQ(std::get<KeyEvent>(sink.messages()[1]).hidUsage, 0x7002C);
}

TEST_F(RemoteKeyboardTest, ReleaseAllSendsOwedUpsWithoutFlagsAndKeepsSticky) {
    keyboard.handleKeyEvent(press(kXLeftCtrl, Qt::Key_Control));
    keyboard.handleKeyEvent(press(kXa, Qt::Key_A, "\x01", Qt::ControlModifier));
    keyboard.toggleSticky(RemoteModifier::shift);
    keyboard.handleKeyEvent(press(kXTab, Qt::Key_Tab, "\t", Qt::ControlModifier));  // a tap
    sink.sent.clear();

    keyboard.releaseAll();  // focus lost
    EXPECT_THAT(sink.take(), ElementsAre("-controlleft", "-a"));
    EXPECT_FALSE(keyboard.anyHeld());
    EXPECT_FALSE(keyboard.isTapped(kXTab));

    // Keys released after focus came back owe nothing.
    keyboard.handleKeyEvent(release(kXa, Qt::Key_A));
    keyboard.handleKeyEvent(release(kXLeftCtrl, Qt::Key_Control));
    keyboard.handleKeyEvent(release(kXTab, Qt::Key_Tab));
    EXPECT_THAT(sink.log(), IsEmpty());

    keyboard.toggleSticky(RemoteModifier::meta);
    keyboard.releaseAll();  // armed modifiers stay armed
    EXPECT_TRUE(keyboard.sticky().has(RemoteModifier::meta));
    EXPECT_THAT(sink.log(), IsEmpty());
}

TEST_F(RemoteKeyboardTest, ReleaseAllReleasesClickModifiers) {
    keyboard.toggleSticky(RemoteModifier::alt);
    keyboard.pressStickyForClick();
    keyboard.pressStickyForClick();  // already down: nothing more
    keyboard.releaseAll();
    EXPECT_THAT(sink.log(), ElementsAre("+altleft{a}", "-altleft"));
}

}  // namespace
}  // namespace pellora
