#pragma once
// Test-only: draws on an X screen (for capture tests) and defines RandR monitors.

#include <memory>
#include <string>

namespace pellora::webrtc::testing {

class XTestScreen {
  public:
    // Null when the display cannot be opened.
    static std::unique_ptr<XTestScreen> open(const std::string& display);
    ~XTestScreen();

    // Replaces the screen's monitors by two side by side: "left" (primary, leftWidth wide)
    // and "right" (the rest of the width), both `height` tall.
    bool splitIntoTwoMonitors(int leftWidth, int totalWidth, int height);
    // Fills random rectangles over the given area (hard to compress).
    void paintNoise(int x, int y, int width, int height, int rectangles);
    // Fills a rectangle with one grey level (0..255).
    void fill(int x, int y, int width, int height, int level);
    // Moves the pointer to (x, y) of the screen.
    void movePointer(int x, int y);
    void flush();

  private:
    XTestScreen() = default;
    struct State;
    std::unique_ptr<State> _state;
};

}  // namespace pellora::webrtc::testing
