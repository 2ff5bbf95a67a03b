#include "file_picker.h"

#include <QStringList>

#include "desk_process.h"
#include "services/testing/wait_until.h"

namespace pellora::e2e {

using namespace std::chrono_literals;

namespace {

const QStringList kFindPicker = {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                 QStringLiteral("--name"), QStringLiteral("^Send Files$")};

}  // namespace

bool openPicker(DeskProcess& desk, const QString& button) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!desk.clickItem(button)) return false;
        if (test_support::waitUntil([&] { return desk.xdotool(kFindPicker); }, 5s)) return true;
    }
    return false;
}

bool pickFile(DeskProcess& desk, const QString& path) {
    const QStringList& findPicker = kFindPicker;
    if (!desk.xdotool(findPicker +
                      QStringList{QStringLiteral("windowfocus"), QStringLiteral("--sync")}) ||
        !desk.xdotool({QStringLiteral("type"), path})) {
        return false;
    }
    // The name field completes from a directory listing that loads in the background; a key
    // typed before it arrives leaves its pop-up behind, as a hurried user's would.
    test_support::spinFor(1s);
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!desk.xdotool({QStringLiteral("key"), QStringLiteral("Return")})) return false;
        // The first Return may only take the completion.
        if (test_support::waitUntil([&] { return !desk.xdotool(findPicker); }, 2s)) {
            // The completion pop-up can outlive the picker (it follows the listing); a click
            // on the bare screen right of the program's window closes it.
            return desk.xdotool({QStringLiteral("mousemove"), QStringLiteral("1279"),
                                 QStringLiteral("719"), QStringLiteral("click"),
                                 QStringLiteral("1")});
        }
    }
    return false;
}

}  // namespace pellora::e2e
