#pragma once
// RemoteKey: a key as the host receives it, a lower-case key name plus a USB HID usage
// (page * 65536 + usage id; 0 when unknown). RemoteModifier and RemoteModifiers: the four
// modifiers the client presses on the host, always in the order ctrl, alt, shift, meta.
//
// Plain values; safe on any thread.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace pellora {

struct RemoteKey {
    std::string name;
    int hidUsage = 0;

    bool operator==(const RemoteKey&) const = default;

    static RemoteKey enter() { return {"enter", 0x70028}; }
    static RemoteKey escape() { return {"escape", 0x70029}; }
    static RemoteKey backspace() { return {"backspace", 0x7002A}; }
    static RemoteKey tab() { return {"tab", 0x7002B}; }
    static RemoteKey space() { return {"space", 0x7002C}; }
    static RemoteKey digit4() { return {"4", 0x70021}; }
    static RemoteKey printScreen() { return {"printscreen", 0x70046}; }
    static RemoteKey deleteKey() { return {"delete", 0x7004C}; }
    static RemoteKey arrowUp() { return {"arrowup", 0x70052}; }
    // The key of a letter or digit: its lower-case name and hidForChar's usage.
    static RemoteKey letter(char c);
    // "f1" … "f12" (0x7003A … 0x70045); nothing for n outside 1..12.
    static std::optional<RemoteKey> function(int n);
};

enum class RemoteModifier : std::uint8_t { ctrl, alt, shift, meta };

// The pressing order; releases run backwards.
inline constexpr std::array<RemoteModifier, 4> kRemoteModifierOrder = {
    RemoteModifier::ctrl, RemoteModifier::alt, RemoteModifier::shift, RemoteModifier::meta};

// "controlleft" 0x700E0, "altleft" 0x700E2, "shiftleft" 0x700E1, "metaleft" 0x700E3.
RemoteKey modifierKey(RemoteModifier modifier);
// The enumerator's name: "ctrl", "alt", "shift", "meta".
std::string_view modifierName(RemoteModifier modifier);
std::optional<RemoteModifier> modifierFromName(std::string_view name);

// A set of modifiers; iterating with forEach visits them in kRemoteModifierOrder.
class RemoteModifiers {
  public:
    constexpr RemoteModifiers() = default;
    constexpr RemoteModifiers(std::initializer_list<RemoteModifier> modifiers) {
        for (RemoteModifier m : modifiers) _bits |= bit(m);
    }

    constexpr bool has(RemoteModifier m) const { return (_bits & bit(m)) != 0; }
    constexpr bool empty() const { return _bits == 0; }
    constexpr void add(RemoteModifier m) { _bits |= bit(m); }
    constexpr void remove(RemoteModifier m) { _bits &= static_cast<std::uint8_t>(~bit(m)); }
    constexpr RemoteModifiers united(RemoteModifiers other) const {
        RemoteModifiers r;
        r._bits = _bits | other._bits;
        return r;
    }
    constexpr bool operator==(const RemoteModifiers&) const = default;

    template <typename F>
    void forEach(F&& f) const {
        for (RemoteModifier m : kRemoteModifierOrder)
            if (has(m)) f(m);
    }

  private:
    static constexpr std::uint8_t bit(RemoteModifier m) {
        return static_cast<std::uint8_t>(1u << static_cast<unsigned>(m));
    }
    std::uint8_t _bits = 0;
};

}  // namespace pellora
