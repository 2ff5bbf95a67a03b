#include "features/session/remote_keyboard.h"

#include <algorithm>

#include "features/session/key_naming.h"
#include "protocol/input_protocol.h"

namespace pellora {

RemoteKeyboard::RemoteKeyboard(SendFunction send) : _send(std::move(send)) {}

RemoteKeyboard::PhysicalKey RemoteKeyboard::physicalKeyOf(const LocalKeyEvent& event) {
    if (event.nativeScanCode != 0) return event.nativeScanCode;
    // Synthetic events may come without a scan code; the Qt key then stands for the key, in
    // a range no scan code reaches.
    return (PhysicalKey{1} << 32) | static_cast<std::uint32_t>(event.qtKey);
}

const RemoteKey* RemoteKeyboard::_heldKey(PhysicalKey key) const {
    const auto it = std::find_if(_held.begin(), _held.end(),
                                 [key](const auto& entry) { return entry.first == key; });
    return it == _held.end() ? nullptr : &it->second;
}

bool RemoteKeyboard::isDown(PhysicalKey key) const {
    return _heldKey(key) != nullptr;
}

bool RemoteKeyboard::handleKeyEvent(const LocalKeyEvent& event) {
    const PhysicalKey physical = physicalKeyOf(event);
    const Qt::KeyboardModifiers mods = event.modifiers;
    const bool shift = mods.testFlag(Qt::ShiftModifier);
    const bool ctrl = mods.testFlag(Qt::ControlModifier);
    const bool alt = mods.testFlag(Qt::AltModifier);
    const bool meta = mods.testFlag(Qt::MetaModifier);

    if (event.type == LocalKeyEvent::Type::release) {
        // X11 reports a held key's repeats as release/press pairs; only the final release
        // (not flagged) ends the key.
        if (event.autoRepeat) return true;
        if (_tapped.erase(physical) > 0) return true;
        const auto it = std::find_if(_held.begin(), _held.end(),
                                     [physical](const auto& e) { return e.first == physical; });
        if (it != _held.end()) {
            const RemoteKey key = it->second;
            _held.erase(it);
            _sendKe(key, false, std::nullopt, {}, shift, ctrl, alt, meta);
        }
        return true;
    }

    if (_tapped.contains(physical)) return true;
    const std::string name = normalizeKeyName(event.qtKey, mods, event.nativeScanCode, event.text);
    RemoteKey key;
    if (const RemoteKey* held = _heldKey(physical)) {
        key = *held;  // a repeat keeps the key of its down
    } else {
        key = RemoteKey{name, hidUsageForScanCode(event.nativeScanCode)};
    }
    const std::optional<QString> character = printableChar(event.text);

    if (!_sticky.empty() && !isModifierName(name) && !event.autoRepeat) {
        _tapped.insert(physical);
        tap(key, character);
        return true;
    }
    if (!_heldKey(physical)) _held.emplace_back(physical, key);
    _sendKe(key, true, character, {}, shift, ctrl, alt, meta);
    return true;
}

void RemoteKeyboard::tap(const RemoteKey& key, std::optional<QString> character,
                         RemoteModifiers modifiers) {
    const RemoteModifiers mods = modifiers.united(_sticky);
    clearSticky();
    std::vector<RemoteModifier> pressed;
    mods.forEach([&](RemoteModifier m) {
        _activeMods.add(m);
        pressed.push_back(m);
        _sendKe(modifierKey(m), true, std::nullopt, _activeMods);
    });
    if (mods.has(RemoteModifier::ctrl) || mods.has(RemoteModifier::alt) ||
        mods.has(RemoteModifier::meta))
        character.reset();
    _sendKe(key, true, character, _activeMods);
    _sendKe(key, false, std::nullopt, _activeMods);
    for (auto it = pressed.rbegin(); it != pressed.rend(); ++it) {
        _activeMods.remove(*it);
        _sendKe(modifierKey(*it), false, std::nullopt, _activeMods);
    }
}

bool RemoteKeyboard::tapCharWithSticky(const QString& text) {
    if (_sticky.empty()) return false;
    const RemoteKey key{
        text == QStringLiteral(" ") ? std::string("space") : text.toLower().toStdString(),
        hidForChar(text)};
    tap(key, text);
    return true;
}

void RemoteKeyboard::_setSticky(RemoteModifiers sticky) {
    if (sticky == _sticky) return;
    _sticky = sticky;
    if (_stickyListener) _stickyListener();
}

void RemoteKeyboard::toggleSticky(RemoteModifier modifier) {
    RemoteModifiers next = _sticky;
    if (next.has(modifier))
        next.remove(modifier);
    else
        next.add(modifier);
    _setSticky(next);
}

void RemoteKeyboard::clearSticky() {
    _setSticky({});
}

void RemoteKeyboard::pressStickyForClick() {
    if (_sticky.empty() || !_clickMods.empty()) return;
    const RemoteModifiers mods = _sticky;
    clearSticky();
    mods.forEach([&](RemoteModifier m) {
        _clickMods.push_back(m);
        _activeMods.add(m);
        _sendKe(modifierKey(m), true, std::nullopt, _activeMods);
    });
}

void RemoteKeyboard::releaseStickyAfterClick() {
    for (auto it = _clickMods.rbegin(); it != _clickMods.rend(); ++it) {
        _activeMods.remove(*it);
        _sendKe(modifierKey(*it), false, std::nullopt, _activeMods);
    }
    _clickMods.clear();
}

void RemoteKeyboard::releaseAll() {
    const auto held = std::move(_held);
    _held.clear();
    _tapped.clear();
    for (const auto& [physical, key] : held) _sendKe(key, false, std::nullopt, {});
    releaseStickyAfterClick();
    _activeMods = {};
}

void RemoteKeyboard::_sendKe(const RemoteKey& key, bool down,
                             const std::optional<QString>& character, RemoteModifiers flags,
                             bool shift, bool ctrl, bool alt, bool meta) {
    std::optional<std::string> ch;
    if (down && character && !character->isEmpty()) ch = character->toStdString();
    const std::string message = InputProtocol::encodeKeyEvent(
        key.name, key.hidUsage, ch ? std::optional<std::string_view>(*ch) : std::nullopt, down,
        shift || flags.has(RemoteModifier::shift), ctrl || flags.has(RemoteModifier::ctrl),
        alt || flags.has(RemoteModifier::alt), meta || flags.has(RemoteModifier::meta));
    if (_send) _send(message);
}

}  // namespace pellora
