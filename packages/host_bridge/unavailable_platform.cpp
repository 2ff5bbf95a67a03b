#include "host_bridge/unavailable_platform.h"

namespace pellora {

namespace {

class NoPermissions : public Permissions {
  public:
    explicit NoPermissions(QString reason) : _reason(std::move(reason)) {}
    bool inputAllowed() override { return false; }
    bool requestInput() override { return false; }
    bool screenCaptureAllowed() override { return false; }
    bool requestScreenCapture() override { return false; }
    QString unavailableReason() override { return _reason; }

  private:
    QString _reason;
};

class NoInput : public InputInjector {
  public:
    void postMove(QPointF, QPointF, std::optional<PointerButton>) override {}
    void postButton(PointerButton, bool, QPointF, int) override {}
    void postScroll(int, int) override {}
    void postKey(EvdevCode, bool, bool, KeyModifiers) override {}
    void postText(const QString&) override {}
    std::optional<EvdevCode> keyForKeysym(std::uint32_t) override { return std::nullopt; }
    std::optional<QPointF> pointerPosition() override { return std::nullopt; }
};

class NoDisplays : public DisplayConfiguration {
  public:
    std::vector<DisplayInfo> displays() override { return {}; }
    std::optional<DisplayMode> currentMode(std::uint32_t) override { return std::nullopt; }
    std::optional<std::vector<DisplayMode>> modes(std::uint32_t) override { return std::nullopt; }
    int setMode(std::uint32_t, const DisplayMode&) override { return -1; }
};

class NoCursor : public CursorControl {
  public:
    bool hideCursor() override { return false; }
    void showCursor() override {}
};

}  // namespace

PlatformSeams createUnavailablePlatform(const QString& reason) {
    PlatformSeams seams;
    seams.input = std::make_unique<NoInput>();
    seams.displays = std::make_unique<NoDisplays>();
    seams.cursor = std::make_unique<NoCursor>();
    seams.permissions = std::make_unique<NoPermissions>(reason);
    return seams;
}

}  // namespace pellora
