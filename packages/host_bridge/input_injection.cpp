#include "host_bridge/input_injection.h"

#include <QList>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <cmath>
#include <vector>

#include "protocol/hid_keycodes.h"
#include "protocol/key_codes.h"

namespace pellora {

namespace {

constexpr EvdevCode kEvdevCapsLock = 58;
constexpr EvdevCode kEvdevEnter = 28;
constexpr EvdevCode kEvdevTab = 15;

bool isCapsLock(EvdevCode key) {
    return key == kEvdevCapsLock;
}

bool isModifierKey(EvdevCode key) {
    return isModifierEvdevCode(key);
}

// The modifier a held key contributes (Caps Lock contributes none: the server keeps its lock).
KeyModifiers modifierOf(EvdevCode key) {
    switch (key) {
        case 42:  // KEY_LEFTSHIFT
        case 54:  // KEY_RIGHTSHIFT
            return kModShift;
        case 29:  // KEY_LEFTCTRL
        case 97:  // KEY_RIGHTCTRL
            return kModControl;
        case 56:   // KEY_LEFTALT
        case 100:  // KEY_RIGHTALT
            return kModAlt;
        case 125:  // KEY_LEFTMETA
        case 126:  // KEY_RIGHTMETA
            return kModMeta;
        default:
            return 0;
    }
}

PointerButton platformButton(int button) {
    switch (button) {
        case 1:
            return PointerButton::right;
        case 2:
            return PointerButton::middle;
        default:
            return PointerButton::left;
    }
}

double clampUnit(double v) {
    if (std::isnan(v)) return 1.0;
    return std::clamp(v, 0.0, 1.0);
}

// One Unicode scalar (a single code point, possibly a surrogate pair).
bool isSingleCharacter(const QString& text) {
    if (text.size() == 1) return !text.at(0).isSurrogate();
    return text.size() == 2 && text.at(0).isHighSurrogate() && text.at(1).isLowSurrogate();
}

}  // namespace

InputInjection::InputInjection(InputInjector& injector, DisplayCache& displays, Options options)
    : _injector(injector), _displays(displays), _options(std::move(options)) {
    if (!_options.clock) _options.clock = systemMonotonicClock();
    if (!_options.doubleClickIntervalMs) _options.doubleClickIntervalMs = [] { return 400; };
    if (!(_options.pixelsPerScrollStep > 0.0)) _options.pixelsPerScrollStep = 50.0;
}

QPointF InputInjection::resolvePoint(double x, double y, qint64 displayIndex) {
    const std::optional<DisplayInfo> display = _displays.displayAt(displayIndex);
    const QRect bounds = display ? display->bounds : QRect(0, 0, 1, 1);
    const double w = std::max(bounds.width() - 1, 1);
    const double h = std::max(bounds.height() - 1, 1);
    return {bounds.x() + clampUnit(x) * w, bounds.y() + clampUnit(y) * h};
}

void InputInjection::mouseMove(double x, double y, qint64 displayIndex) {
    const QPointF point = resolvePoint(x, y, displayIndex);
    const QPointF delta = _lastPoint ? point - *_lastPoint : QPointF(0, 0);
    _lastPoint = point;
    std::optional<PointerButton> drag;
    if (_pressedButtons.count(0)) {
        drag = PointerButton::left;
    } else if (_pressedButtons.count(1)) {
        drag = PointerButton::right;
    } else if (_pressedButtons.count(2)) {
        drag = PointerButton::middle;
    }
    _injector.postMove(point, delta, drag);
}

int InputInjection::_clickState(int button, bool down, QPointF point) const {
    const QPointF d = point - _lastClickPoint;
    const bool near = std::hypot(d.x(), d.y()) <= kClickDistanceThreshold;
    if (button == _lastClickButton && (down || near)) {
        return static_cast<int>(std::min<qint64>(_clickCount, 1 << 30));
    }
    return 1;
}

void InputInjection::mouseButton(int button, bool down, double x, double y, qint64 displayIndex) {
    const QPointF point = resolvePoint(x, y, displayIndex);
    _lastPoint = point;
    if (down) {
        const qint64 now = _options.clock();
        const QPointF d = point - _lastClickPoint;
        if (button == _lastClickButton &&
            now - _lastClickTimeMs <= _options.doubleClickIntervalMs() &&
            std::hypot(d.x(), d.y()) <= kClickDistanceThreshold) {
            ++_clickCount;
        } else {
            _clickCount = 1;
        }
        _lastClickTimeMs = now;
        _lastClickPoint = point;
        _lastClickButton = button;
        _pressedButtons.insert(button);
    } else {
        _pressedButtons.erase(button);
    }
    _injector.postButton(platformButton(button), down, point, _clickState(button, down, point));
}

int InputInjection::_scrollSteps(double delta, double& remainder) {
    if (!std::isfinite(delta)) delta = 0.0;
    delta = std::clamp(delta, -kMaxScrollDelta, kMaxScrollDelta);
    if (delta == 0.0) return 0;
    // A reversed gesture starts from zero instead of first paying back the old remainder.
    if ((delta > 0) != (remainder > 0) && remainder != 0.0) remainder = 0.0;
    remainder += delta;
    const double steps = std::trunc(remainder / _options.pixelsPerScrollStep);
    remainder -= steps * _options.pixelsPerScrollStep;
    return static_cast<int>(steps);
}

void InputInjection::mouseScroll(double dx, double dy) {
    const qint64 now = _options.clock();
    if (now - _lastScrollMs > _options.scrollRemainderLifetimeMs) {
        _scrollRemainderX = 0.0;
        _scrollRemainderY = 0.0;
    }
    _lastScrollMs = now;
    const int vertical = _scrollSteps(dy, _scrollRemainderY);
    const int horizontal = _scrollSteps(dx, _scrollRemainderX);
    if (vertical == 0 && horizontal == 0) return;
    _injector.postScroll(vertical, horizontal);
}

KeyModifiers InputInjection::_heldModifiers() const {
    KeyModifiers mods = 0;
    for (EvdevCode key : _pressedModifiers) mods |= modifierOf(key);
    return mods;
}

void InputInjection::_postKey(EvdevCode key, bool down, KeyModifiers requested) {
    const bool modifier = isModifierKey(key);
    bool repeat = false;
    if (down) {
        repeat = _pressedKeys.count(key) > 0;
        _pressedKeys.insert(key);
        if (modifier) _pressedModifiers.insert(key);
        if (isCapsLock(key)) {
            if (repeat) return;
            _capsLockOn = !_capsLockOn;
        } else if (modifier && repeat) {
            return;
        }
    } else {
        _pressedKeys.erase(key);
        _pressedModifiers.erase(key);
    }
    // Momentary modifiers: only those the event asks for and the user does not hold already.
    const KeyModifiers momentary = modifier ? 0 : (requested & ~_heldModifiers());
    _injector.postKey(key, down, down && repeat && !modifier, momentary);
}

std::optional<EvdevCode> InputInjection::_resolveKey(const KeyEventArgs& event) {
    if (event.hid < 0 || event.hid > 0xFFFFFFFFLL) return std::nullopt;
    const QByteArray name = event.key.toUtf8();
    const std::optional<ResolvedKey> resolved = resolveRemoteKey(
        static_cast<std::uint32_t>(event.hid), std::string_view(name.constData(), name.size()));
    if (!resolved) return std::nullopt;
    if (resolved->kind == ResolvedKey::Kind::evdevCode) {
        return static_cast<EvdevCode>(resolved->value);
    }
    return _injector.keyForKeysym(resolved->value);
}

void InputInjection::keyEvent(const KeyEventArgs& event) {
    const bool typeable = !event.ctrl && !event.alt && !event.meta && isPrintable(event.character);
    const std::optional<EvdevCode> key = _resolveKey(event);
    KeyModifiers requested = 0;
    if (event.shift) requested |= kModShift;
    if (event.ctrl) requested |= kModControl;
    if (event.alt) requested |= kModAlt;
    if (event.meta) requested |= kModMeta;

    if (event.down) {
        if (!key) {
            if (typeable) {
                _injector.postText(event.character);
            } else if (isSingleCharacter(event.key) && isPrintable(event.key)) {
                _injector.postText(event.key);
            }
        } else if (typeable && !isModifierKey(*key)) {
            // The character, not the key: the host's layout may put it elsewhere.
            _injector.postText(event.character);
        } else {
            _postKey(*key, true, requested);
        }
        return;
    }
    if (!key) return;
    // A key whose press was typed as a character was never pressed: nothing to release.
    if (_pressedKeys.count(*key) || !typeable) _postKey(*key, false, requested);
}

void InputInjection::typeText(const QString& text) {
    QString buffer;
    auto flush = [&] {
        if (!buffer.isEmpty()) _injector.postText(buffer);
        buffer.clear();
    };
    auto pressKey = [&](EvdevCode key) {
        flush();
        _postKey(key, true, 0);
        _postKey(key, false, 0);
    };
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = finder.toNextBoundary();
        if (end <= start) end = text.size();
        const QStringView grapheme = QStringView(text).mid(start, end - start);
        if (grapheme == u"\n" || grapheme == u"\r" || grapheme == u"\r\n") {
            pressKey(kEvdevEnter);
        } else if (grapheme == u"\t") {
            pressKey(kEvdevTab);
        } else {
            buffer.append(grapheme);
        }
        start = end;
    }
    flush();
}

void InputInjection::releaseAll() {
    std::vector<EvdevCode> order;
    for (EvdevCode k : _pressedKeys) {
        if (!isModifierKey(k)) order.push_back(k);
    }
    for (EvdevCode k : _pressedKeys) {
        if (isModifierKey(k)) order.push_back(k);
    }
    for (EvdevCode key : order) {
        _pressedKeys.erase(key);
        _pressedModifiers.erase(key);
        _injector.postKey(key, false, false, 0);
    }
    _pressedKeys.clear();
    _pressedModifiers.clear();

    if (!_pressedButtons.empty()) {
        QPointF position(0, 0);
        if (_lastPoint) {
            position = *_lastPoint;
        } else if (const auto current = _injector.pointerPosition()) {
            position = *current;
        }
        const std::set<int> buttons = std::move(_pressedButtons);
        _pressedButtons.clear();
        for (int button : buttons) {
            _lastPoint = position;
            _injector.postButton(platformButton(button), false, position,
                                 _clickState(button, false, position));
        }
    }
    _injector.restoreKeyboardMapping();
}

bool InputInjection::isPrintable(const QString& text) {
    if (text.isEmpty()) return false;
    for (const char32_t c : text.toUcs4()) {
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0xF700 && c <= 0xF8FF)) return false;
    }
    return true;
}

}  // namespace pellora
