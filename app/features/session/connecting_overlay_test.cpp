#include "features/session/connecting_overlay.h"

#include <gtest/gtest.h>

#include "protocol/input_protocol.h"

namespace pellora {
namespace {

using View = ConnectingOverlayState::View;

TEST(ConnectingOverlay, StatesFollowTheSession) {
    struct Case {
        bool connected;
        bool awaitingPassword;
        const char* status;
        const char* peer;
        View view;
        const char* statusLine;
        const char* title;
    };
    const Case cases[] = {
        {false, false, "Connecting to 123 456 789...", "", View::progress,
         "Connecting to 123 456 789...", ""},
        {false, false, "", "", View::progress, "Connecting...", ""},
        {false, true, "Enter unattended access password", "Office PC", View::password, "",
         "Password for Office PC"},
        {false, true, "", "", View::password, "", "Password for Remote Desk"},
        {false, false, "Verifying unattended access password...", "Office PC", View::progress,
         "Verifying unattended access password...", ""},
        {true, false, "Connected (DTLS-SRTP Encrypted)", "Office PC", View::none, "", ""},
        {true, true, "", "", View::none, "", ""},
    };
    for (const Case& c : cases) {
        const auto state =
            connectingOverlayState(c.connected, c.awaitingPassword, QString::fromUtf8(c.status),
                                   QString::fromUtf8(c.peer));
        SCOPED_TRACE(c.status);
        EXPECT_EQ(state.view, c.view);
        EXPECT_EQ(state.statusLine, QString::fromUtf8(c.statusLine));
        EXPECT_EQ(state.passwordTitle, QString::fromUtf8(c.title));
    }
}

// The prompt that comes back after a wrong password says why; the first prompt does not, and
// neither does the progress view, which shows the manager's status as it is.
TEST(ConnectingOverlay, ThePromptSaysWhenThePasswordWasWrong) {
    struct Case {
        bool awaitingPassword;
        const char* lastError;
        int attemptsLeft;
        const char* notice;
    };
    const Case cases[] = {
        {true, "", -1, ""},
        {true, "Invalid unattended password", -1, "Wrong password. Please try again."},
        {true, "Invalid unattended password", 4,
         "Wrong password. Please try again. 4 attempts left before this desk is locked out for "
         "a while."},
        {true, "Invalid unattended password", 1,
         "Wrong password. Please try again. 1 attempt left before this desk is locked out for a "
         "while."},
        {true, "Invalid unattended password", 0, "Wrong password. Please try again."},
        {true, "No response from remote desk (timed out).", 3, ""},
        {false, "Invalid unattended password", 3, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.notice);
        const auto state = connectingOverlayState(
            false, c.awaitingPassword, QStringLiteral("Enter unattended access password"),
            QStringLiteral("Office PC"), QString::fromUtf8(c.lastError), c.attemptsLeft);
        EXPECT_EQ(state.passwordNotice, QString::fromUtf8(c.notice));
    }
}

TEST(PasswordPromptForm, EmptySubmitDoesNothingAndRememberIsOnByDefault) {
    PasswordPromptForm form;
    EXPECT_TRUE(form.remember);
    EXPECT_TRUE(form.obscure);
    EXPECT_FALSE(form.submit(QString()));
    EXPECT_EQ(form.submit(QStringLiteral("s3cret")),
              (PasswordPromptForm::Submission{QStringLiteral("s3cret"), true}));
    form.remember = false;
    EXPECT_EQ(form.submit(QStringLiteral("s3cret")),
              (PasswordPromptForm::Submission{QStringLiteral("s3cret"), false}));
    EXPECT_FALSE(PasswordPromptForm::cancel().password);
}

TEST(QuickType, OneTypeTextMessageWithTheWholeText) {
    const QString sentence = QStringLiteral("Hello there, remote desk!\nSecond line");
    const auto message = quickTypeMessage(sentence, true);
    ASSERT_TRUE(message);
    const auto decoded = InputProtocol::decodeInput(*message);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(std::get<TypeText>(*decoded).text, sentence.toStdString());
    EXPECT_FALSE(quickTypeMessage(QString(), true));
    EXPECT_FALSE(quickTypeMessage(sentence, false));
}

}  // namespace
}  // namespace pellora
