#include "core/settings_defaults.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

// Desks that never got a name still tell a peer who and which machine they are.
TEST(SettingsDefaults, DeviceNameSaysWhoAndWhichMachine) {
    struct Case {
        const char* user;
        const char* host;
        const char* name;
    };
    const Case cases[] = {
        {"Ann Lee", "office-pc", "Ann Lee on office-pc"},
        {"ann", "office-pc.example.org", "ann on office-pc"},
        {" ann ", " office-pc ", "ann on office-pc"},
        {"ann", "localhost", "ann's computer"},
        {"ann", "", "ann's computer"},
        {"", "office-pc", "office-pc"},
        {"", "", "Pellora (LINUX)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(defaults::deviceName(QString::fromUtf8(c.user), QString::fromUtf8(c.host)),
                  QString::fromUtf8(c.name));
    }
}

}  // namespace
}  // namespace pellora
