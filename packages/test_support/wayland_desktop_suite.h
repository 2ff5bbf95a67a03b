#pragma once
// WaylandDesktopSuite: the base of a gtest suite whose tests run on one headless Wayland
// desktop (a WaylandDesktop) of kWidth x kHeight, started before the suite's first test and
// stopped after its last, since starting sway and its portal takes a good part of a second.
// A test of a desktop that did not start fails at once with what went wrong.
//
// Thread: the test thread.

#include <gtest/gtest.h>

#include "test_support/wayland_desktop.h"

namespace pellora::test_support {

class WaylandDesktopSuite : public ::testing::Test {
  protected:
    static constexpr int kWidth = 640;
    static constexpr int kHeight = 360;

    static void SetUpTestSuite() {
        WaylandDesktop::Options options;
        options.width = kWidth;
        options.height = kHeight;
        desktop = new WaylandDesktop(options);
    }
    static void TearDownTestSuite() {
        delete desktop;
        desktop = nullptr;
    }

    void SetUp() override { ASSERT_TRUE(desktop->running()) << desktop->error().toStdString(); }

    // One for every suite of the program: gtest runs suites one after another.
    static inline WaylandDesktop* desktop = nullptr;
};

}  // namespace pellora::test_support
