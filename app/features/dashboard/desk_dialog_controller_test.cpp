// The desk dialog's rules: ID validation, new and edited desks, passwords kept or forgotten,
// and a storage failure that keeps the dialog open.

#include "features/dashboard/desk_dialog_controller.h"

#include <gtest/gtest.h>

#include <memory>

#include "core/app_settings.h"
#include "core/fake_secret_backend.h"
#include "core/testing/settings_test_bed.h"
#include "services/signaling_service.h"
#include "services/testing/wait_until.h"

namespace pellora {
namespace {

using test_support::runTask;
using test_support::SettingsTestBed;

// Runs the controller on real settings from the test bed, with a fake secret store, and collects
// the text of each snack.
class DeskDialogTest : public ::testing::Test {
  protected:
    // Built in dependency order, since the dialog holds references to both the settings and the
    // signaling service.
    void SetUp() override {
        settings = bed.load([](const QString&) { return std::make_unique<FakeSecretBackend>(); });
        // Never connected: queryPresence does nothing.
        signaling = std::make_unique<SignalingService>(*settings);
        dialog = std::make_unique<DeskDialogController>(*settings, *signaling);
        QObject::connect(dialog.get(), &DeskDialogController::snackRequested,
                         [this](const QString& text, const QString&, int) { snacks << text; });
    }

    // Writes a desk straight to the settings, bypassing the dialog, so that a test can start from
    // an existing entry.
    SavedDesk store(const QString& id, const QString& alias,
                    std::optional<QString> password = std::nullopt) {
        SavedDesk desk;
        desk.deviceId = id;
        desk.alias = alias;
        desk.savedPassword = password;
        runTask(settings->upsertSavedDesk(desk));
        return desk;
    }

    // Members are destroyed in reverse order, so the dialog goes before the services it refers to;
    // keep it declared after them.
    SettingsTestBed bed;
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<SignalingService> signaling;
    std::unique_ptr<DeskDialogController> dialog;
    QStringList snacks;
};

// Covers both sides of the length limits (5 and 13 digits fail, 6 and 12 pass), and shows that
// spaces are dropped before counting: "123 456" counts as 6.
TEST_F(DeskDialogTest, IdMustBeSixToTwelveDigits) {
    const struct {
        const char* typed;
        bool accepted;
    } cases[] = {
        {"12345", false},
        {"1234567", true},
        {"123 456", true},
        {"482 910 351", true},
        {"123456789012", true},
        {"1234567890123", false},
        {"12345a", false},
        {"", false},
        {"   ", false},
        {"\xd9\xa1\xd9\xa2\xd9\xa3\xd9\xa4\xd9\xa5\xd9\xa6", false},  // Arabic-Indic digits
    };
    for (const auto& c : cases) {
        // Opened anew in each round, because an accepted ID closes the dialog and a rejected one
        // leaves its error behind.
        dialog->openNew();
        const bool saved =
            runTask(dialog->saveDesk(QString::fromUtf8(c.typed), QString(), QString(), false));
        EXPECT_EQ(saved, c.accepted) << c.typed;
        // The dialog stays open exactly when the ID was refused.
        EXPECT_EQ(dialog->isOpen(), !c.accepted) << c.typed;
        EXPECT_EQ(dialog->idError(),
                  c.accepted ? QString() : QStringLiteral("Enter a valid numeric Pellora ID"))
            << c.typed;
    }
    // The four accepted rows are different IDs once their spaces are gone, so each adds an entry
    // and the rejected rows add none.
    EXPECT_EQ(settings->savedDesks().size(), 4);
}

// Also checks that the name is trimmed while the password is stored exactly as typed.
TEST_F(DeskDialogTest, NewDeskTakesTheFormattedIdAsAliasWhenNameIsBlank) {
    dialog->openNew();
    EXPECT_EQ(dialog->title(), QStringLiteral("Save Remote Desk"));
    EXPECT_FALSE(dialog->editing());
    EXPECT_EQ(dialog->passwordLabel(), QStringLiteral("Unattended Password (optional)"));
    // The name of two spaces trims to nothing, so the alias falls back to the ID in groups of
    // three.
    ASSERT_TRUE(runTask(
        dialog->saveDesk(QStringLiteral("482 910 351"), QStringLiteral("  "), QString(), false)));
    const SavedDesk desk = *settings->findSavedDesk(QStringLiteral("482910351"));
    EXPECT_EQ(desk.alias, QStringLiteral("482 910 351"));
    EXPECT_EQ(desk.platform, QStringLiteral("unknown"));
    EXPECT_FALSE(desk.savedPassword.has_value());

    // The first save closed the dialog, and saveDesk refuses to run on a closed one.
    dialog->openNew();
    ASSERT_TRUE(runTask(dialog->saveDesk(QStringLiteral("111222333"), QStringLiteral(" Lab "),
                                         QStringLiteral("pw with spaces "), false)));
    const SavedDesk lab = *settings->findSavedDesk(QStringLiteral("111222333"));
    EXPECT_EQ(lab.alias, QStringLiteral("Lab"));
    // The trailing space survives: it may be part of the password.
    EXPECT_EQ(lab.savedPassword, QStringLiteral("pw with spaces "));
}

// Edits one desk three times in a row, each step starting from what the previous one stored: blank
// fields, then new values, then the forget flag.
TEST_F(DeskDialogTest, EditingKeepsOrForgetsThePassword) {
    store(QStringLiteral("123456789"), QStringLiteral("Office"), QStringLiteral("old-secret"));

    // Opened with spaces although the desk was stored without them, so the lookup must ignore
    // spacing.
    dialog->openEdit(QStringLiteral("123 456 789"));
    ASSERT_TRUE(dialog->isOpen());
    EXPECT_EQ(dialog->title(), QStringLiteral("Edit Desk"));
    EXPECT_EQ(dialog->initialId(), QStringLiteral("123 456 789"));
    EXPECT_EQ(dialog->initialAlias(), QStringLiteral("Office"));
    EXPECT_TRUE(dialog->hasSavedPassword());
    EXPECT_EQ(dialog->passwordLabel(), QStringLiteral("New Unattended Password (blank = keep)"));
    // Blank name and password: both kept.
    ASSERT_TRUE(runTask(dialog->saveDesk(dialog->initialId(), QString(), QString(), false)));
    SavedDesk desk = *settings->findSavedDesk(QStringLiteral("123456789"));
    EXPECT_EQ(desk.alias, QStringLiteral("Office"));
    EXPECT_EQ(desk.savedPassword, QStringLiteral("old-secret"));

    dialog->openEdit(QStringLiteral("123456789"));
    // Filled fields replace both the alias and the password.
    ASSERT_TRUE(runTask(dialog->saveDesk(dialog->initialId(), QStringLiteral("Home"),
                                         QStringLiteral("new-secret"), false)));
    desk = *settings->findSavedDesk(QStringLiteral("123456789"));
    EXPECT_EQ(desk.alias, QStringLiteral("Home"));
    EXPECT_EQ(desk.savedPassword, QStringLiteral("new-secret"));

    dialog->openEdit(QStringLiteral("123456789"));
    // A blank password alone would keep the old one; the flag is what removes it.
    ASSERT_TRUE(runTask(dialog->saveDesk(dialog->initialId(), QString(), QString(), true)));
    desk = *settings->findSavedDesk(QStringLiteral("123456789"));
    EXPECT_FALSE(desk.savedPassword.has_value());
    // Still one entry after three saves: editing updates the desk in place instead of adding
    // another.
    EXPECT_EQ(settings->savedDesks().size(), 1);
}

TEST_F(DeskDialogTest, UnknownDeskDoesNotOpen) {
    dialog->openEdit(QStringLiteral("999999999"));
    EXPECT_FALSE(dialog->isOpen());
    // saveDesk returns at its first check because no dialog is open, although the ID itself would
    // pass validation.
    EXPECT_FALSE(runTask(dialog->saveDesk(QStringLiteral("999999999"), {}, {}, false)));
}

TEST_F(DeskDialogTest, StorageFailureIsReportedAndKeepsTheDialogOpen) {
    dialog->openNew();
    // Broken only after the dialog is open, so the failure arises in the write that saveDesk waits
    // for.
    bed.breakPreferences();
    EXPECT_FALSE(runTask(
        dialog->saveDesk(QStringLiteral("123456789"), QStringLiteral("Office"), QString(), false)));
    EXPECT_TRUE(dialog->isOpen());
    // saving must be false again, or every further attempt in this dialog would be refused.
    EXPECT_FALSE(dialog->saving());
    ASSERT_TRUE(test_support::waitUntil([&] { return !snacks.isEmpty(); }));
    // Only the fixed prefix is compared, since the rest is the storage layer's own error text.
    EXPECT_TRUE(snacks.first().startsWith(QStringLiteral("Could not save desk: ")))
        << snacks.first().toStdString();
}

TEST_F(DeskDialogTest, CancelStoresNothing) {
    dialog->openNew();
    dialog->cancel();
    EXPECT_FALSE(dialog->isOpen());
    // A valid ID is refused after cancel, so a late call from the view cannot store a desk.
    EXPECT_FALSE(runTask(dialog->saveDesk(QStringLiteral("123456789"), {}, {}, false)));
    EXPECT_TRUE(settings->savedDesks().isEmpty());
}

}  // namespace
}  // namespace pellora
