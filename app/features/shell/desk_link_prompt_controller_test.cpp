// The question before a desk link connects: only "Connect" connects, to the desk asked about.

#include "features/shell/desk_link_prompt_controller.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace pellora {
namespace {

class DeskLinkPromptTest : public ::testing::Test {
  protected:
    // Declared before the prompt, whose callback appends to it.
    QStringList connected;
    DeskLinkPromptController prompt{[this](const QString& id) { connected.append(id); }};
};

TEST_F(DeskLinkPromptTest, OnlyConnectConnectsToTheDeskAskedAbout) {
    EXPECT_FALSE(prompt.isOpen());
    prompt.ask(QStringLiteral("123456789"));
    EXPECT_TRUE(prompt.isOpen());
    EXPECT_EQ(prompt.title(), QStringLiteral("Connect to desk 123 456 789?"));
    EXPECT_TRUE(connected.isEmpty());

    prompt.cancel();
    EXPECT_FALSE(prompt.isOpen());
    prompt.accept();  // nothing asked any more
    EXPECT_TRUE(connected.isEmpty());

    // Cancelling emptied the stored ID, so the same ID counts as a new question and is not dropped
    // as a repeat.
    prompt.ask(QStringLiteral("123456789"));
    prompt.accept();
    EXPECT_FALSE(prompt.isOpen());
    // The second call finds no question, so the list below holds the ID once, not twice.
    prompt.accept();
    EXPECT_EQ(connected, QStringList{QStringLiteral("123456789")});
}

TEST_F(DeskLinkPromptTest, ANewerLinkReplacesTheQuestion) {
    // Counts signals, since a repeated link leaves the title as it was and would not show there.
    int changes = 0;
    QObject::connect(&prompt, &DeskLinkPromptController::changed, [&] { ++changes; });
    prompt.ask(QStringLiteral("123456789"));
    prompt.ask(QStringLiteral("123456789"));  // the same link again: nothing changes
    EXPECT_EQ(changes, 1);
    // A different ID replaces the open question without a cancel, and the later accept reaches
    // only this one.
    prompt.ask(QStringLiteral("987654321"));
    EXPECT_EQ(prompt.title(), QStringLiteral("Connect to desk 987 654 321?"));
    prompt.accept();
    EXPECT_EQ(connected, QStringList{QStringLiteral("987654321")});
}

}  // namespace
}  // namespace pellora
