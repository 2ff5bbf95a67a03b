#include "features/session/ime_text_input.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "features/session/testing/input_recorder.h"

namespace pellora {
namespace {

using ::testing::ElementsAre;
using testing::InputRecorder;
using ::testing::IsEmpty;

const QString kZws(QChar(0x200B));

QString withSentinel(const QString& typed) {
    return ImeTextInput::sentinel() + typed;
}

class ImeTextInputTest : public ::testing::Test {
  protected:
    InputRecorder sink;
    RemoteKeyboard keyboard{testing::reliableSender(sink)};
    ImeTextInput ime{sink, keyboard};
};

TEST(ImeDelta, ComputedFromTheHiddenFieldsText) {
    struct Case {
        QString text;
        int deletes;
        QString insert;
    };
    const Case cases[] = {
        {withSentinel(QStringLiteral("a")), 0, QStringLiteral("a")},
        {kZws + kZws + kZws, 1, QString()},
        {QString(), 4, QString()},
        {kZws + QStringLiteral("xy"), 3, QStringLiteral("xy")},  // selection replaced
        {QStringLiteral("hello"), 4, QStringLiteral("hello")},
        {withSentinel(kZws), 0, kZws},
    };
    for (const Case& c : cases) {
        const ImeDelta d = ImeTextInput::computeImeDelta(c.text);
        EXPECT_EQ(d.deleteCount, c.deletes) << c.text.toStdString();
        EXPECT_EQ(d.insertText, c.insert) << c.text.toStdString();
    }
}

TEST(ImeDelta, FromACommitDeletesOnlyBeforeTheCaret) {
    EXPECT_EQ(ImeTextInput::deltaFromCommit(QStringLiteral("x"), 0, 0),
              (ImeDelta{0, QStringLiteral("x")}));
    EXPECT_EQ(ImeTextInput::deltaFromCommit(QStringLiteral("é"), -1, 1),
              (ImeDelta{1, QStringLiteral("é")}));
    EXPECT_EQ(ImeTextInput::deltaFromCommit(QString(), -3, 3), (ImeDelta{3, QString()}));
    EXPECT_EQ(ImeTextInput::deltaFromCommit(QString(), -2, 4), (ImeDelta{2, QString()}));
    EXPECT_EQ(ImeTextInput::deltaFromCommit(QString(), -3, 2), (ImeDelta{0, QString()}));
    EXPECT_EQ(ImeTextInput::deltaFromCommit(QString(), 2, 5), (ImeDelta{0, QString()}));
    EXPECT_EQ(ImeTextInput::deltaFromCommit(QString(), -100000, 100000).deleteCount,
              ImeTextInput::kMaxCommitDeletes);
}

TEST_F(ImeTextInputTest, PastedLinesBecomeTextAndEnterTaps) {
    EXPECT_TRUE(ime.textChanged(withSentinel(QStringLiteral("ab\r\ncd")), false));
    EXPECT_THAT(sink.log(), ElementsAre("tt:ab", "+enter", "-enter", "tt:cd"));
    // The caller puts the sentinel back, which comes back as a change and is ignored.
    EXPECT_FALSE(ime.textChanged(ImeTextInput::sentinel(), false));
    EXPECT_EQ(sink.sent.size(), 4u);
}

TEST_F(ImeTextInputTest, DeletingTheSentinelSendsBackspace) {
    EXPECT_TRUE(ime.textChanged(kZws + kZws + kZws, false));
    EXPECT_THAT(sink.log(), ElementsAre("+backspace", "-backspace"));
}

TEST_F(ImeTextInputTest, ComposingTextWaitsForTheCommit) {
    EXPECT_FALSE(ime.textChanged(withSentinel(QStringLiteral("ni")), true));
    EXPECT_FALSE(ime.textChanged(withSentinel(QStringLiteral("nih")), true));
    EXPECT_THAT(sink.log(), IsEmpty());
    EXPECT_TRUE(ime.textChanged(withSentinel(QString::fromUtf8("你好")), false));
    EXPECT_THAT(sink.log(), ElementsAre("tt:你好"));
}

TEST_F(ImeTextInputTest, SingleCharactersAreTextUnlessStickyIsArmed) {
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    ime.commit(QStringLiteral("a"));
    ime.commit(emoji);
    keyboard.toggleSticky(RemoteModifier::shift);
    ime.commit(QStringLiteral("a"));
    keyboard.toggleSticky(RemoteModifier::ctrl);
    ime.commit(emoji);  // two UTF-16 units: never a key
    EXPECT_THAT(sink.log(), ElementsAre("tt:a", "tt:\xF0\x9F\x98\x80", "+shiftleft{s}", "+a{s}'a'",
                                        "-a{s}", "-shiftleft", "tt:\xF0\x9F\x98\x80"));
    EXPECT_TRUE(keyboard.sticky().has(RemoteModifier::ctrl));
}

TEST_F(ImeTextInputTest, CommitReplacingTheLastCharacter) {
    ime.commit(QString::fromUtf8("é"), -1, 1);
    EXPECT_THAT(sink.log(), ElementsAre("+backspace", "-backspace", "tt:é"));
}

TEST_F(ImeTextInputTest, NothingIsSentWhileNotConnected) {
    sink.connected = false;
    EXPECT_TRUE(ime.textChanged(withSentinel(QStringLiteral("x")), false));  // still reset
    ime.commit(QStringLiteral("y"));
    ime.submitted();
    EXPECT_THAT(sink.log(), IsEmpty());
}

TEST_F(ImeTextInputTest, SubmitTapsEnter) {
    ime.submitted();
    EXPECT_THAT(sink.log(), ElementsAre("+enter", "-enter"));
}

TEST_F(ImeTextInputTest, HardwareKeysWhileTheFieldHasFocus) {
    using T = LocalKeyEvent::Type;
    // Characters, Backspace and Enter are left to the field.
    EXPECT_FALSE(ime.keyEvent({T::press, 38, Qt::Key_A, QStringLiteral("a"), {}, false}));
    EXPECT_FALSE(ime.keyEvent({T::press, 22, Qt::Key_Backspace, QStringLiteral("\b"), {}, false}));
    EXPECT_FALSE(ime.keyEvent({T::press, 36, Qt::Key_Return, QStringLiteral("\r"), {}, false}));
    EXPECT_FALSE(ime.keyEvent({T::release, 38, Qt::Key_A, QString(), {}, false}));
    EXPECT_THAT(sink.log(), IsEmpty());
    // Arrows and chords go to the remote keyboard, and so does their release.
    EXPECT_TRUE(ime.keyEvent({T::press, 111, Qt::Key_Up, QString(), {}, false}));
    EXPECT_TRUE(ime.keyEvent({T::release, 111, Qt::Key_Up, QString(), {}, false}));
    EXPECT_TRUE(ime.keyEvent(
        {T::press, 38, Qt::Key_A, QStringLiteral("\x01"), Qt::ControlModifier, false}));
    EXPECT_THAT(sink.take(), ElementsAre("+arrowup", "-arrowup", "+a{c}"));
    sink.connected = false;
    EXPECT_FALSE(ime.keyEvent({T::press, 111, Qt::Key_Up, QString(), {}, false}));
}

TEST_F(ImeTextInputTest, StickyCtrlWithTabIsOneTapAndItsReleaseIsSwallowed) {
    using T = LocalKeyEvent::Type;
    keyboard.toggleSticky(RemoteModifier::ctrl);
    EXPECT_TRUE(ime.keyEvent({T::press, 23, Qt::Key_Tab, QStringLiteral("\t"), {}, false}));
    EXPECT_TRUE(ime.keyEvent({T::release, 23, Qt::Key_Tab, QString(), {}, false}));
    EXPECT_THAT(sink.take(), ElementsAre("+controlleft{c}", "+tab{c}", "-tab{c}", "-controlleft"));
    EXPECT_TRUE(ime.keyEvent({T::press, 23, Qt::Key_Tab, QStringLiteral("\t"), {}, false}));
    EXPECT_TRUE(ime.keyEvent({T::release, 23, Qt::Key_Tab, QString(), {}, false}));
    EXPECT_THAT(sink.take(), ElementsAre("+tab", "-tab"));
}

}  // namespace
}  // namespace pellora
