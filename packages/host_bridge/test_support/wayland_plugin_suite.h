#pragma once
// WaylandPluginSuite: a WaylandDesktopSuite whose tests each run the host bridge plug-in with
// its Wayland backend on the suite's desktop, and a probe window (WaylandProbe) that fills the
// output and holds the keyboard focus, to see what the plug-in posts.
//
// Thread: the test thread.

#include <gtest/gtest.h>

#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <optional>

#include "host_bridge/host_bridge_plugin.h"
#include "host_bridge/method_channel.h"
#include "host_bridge/platform/wayland/wayland_platform.h"
#include "test_support/wayland_desktop_suite.h"
#include "test_support/wayland_probe.h"

namespace pellora::test_support {

class WaylandPluginSuite : public WaylandDesktopSuite {
  protected:
    // Registers the plug-in on `messenger` and opens the window; for a SetUp, under
    // ASSERT_NO_FATAL_FAILURE.
    void startPlugin(ChannelMessenger& messenger) {
        ASSERT_NO_FATAL_FAILURE(WaylandDesktopSuite::SetUp());
        QString error;
        std::optional<PlatformSeams> seams =
            createWaylandPlatform({desktop->waylandDisplay(), {}}, &error);
        ASSERT_TRUE(seams) << error.toStdString();
        HostBridgePluginOptions options;
        options.displayRestoreFile = dataDir.path() + s("/display_restore.json");
        plugin = HostBridgePlugin::registerWith(messenger, std::move(*seams), options);
        window = std::make_unique<WaylandProbe>(*desktop, s("30c040"));
        // The first configure may come before the window is full screen.
        ASSERT_TRUE(window->waitFor(s("ready %1 %2").arg(kWidth).arg(kHeight)));
        ASSERT_TRUE(window->waitFor(s("keyboard-enter")));
    }

    void TearDown() override {
        window.reset();
        plugin.reset();
    }

    static QString s(const char* text) { return QString::fromUtf8(text); }

    QTemporaryDir dataDir;
    std::unique_ptr<HostBridgePlugin> plugin;
    std::unique_ptr<WaylandProbe> window;
};

}  // namespace pellora::test_support
