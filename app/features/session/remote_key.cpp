#include "features/session/remote_key.h"

#include "features/session/key_naming.h"

namespace pellora {

RemoteKey RemoteKey::letter(char c) {
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    const std::string name(1, lower);
    return {name, hidForChar(QString::fromLatin1(name.data(), 1))};
}

std::optional<RemoteKey> RemoteKey::function(int n) {
    if (n < 1 || n > 12) return std::nullopt;
    return RemoteKey{"f" + std::to_string(n), 0x70039 + n};
}

RemoteKey modifierKey(RemoteModifier modifier) {
    switch (modifier) {
        case RemoteModifier::ctrl:
            return {"controlleft", 0x700E0};
        case RemoteModifier::alt:
            return {"altleft", 0x700E2};
        case RemoteModifier::shift:
            return {"shiftleft", 0x700E1};
        case RemoteModifier::meta:
            return {"metaleft", 0x700E3};
    }
    return {};
}

std::string_view modifierName(RemoteModifier modifier) {
    switch (modifier) {
        case RemoteModifier::ctrl:
            return "ctrl";
        case RemoteModifier::alt:
            return "alt";
        case RemoteModifier::shift:
            return "shift";
        case RemoteModifier::meta:
            return "meta";
    }
    return {};
}

std::optional<RemoteModifier> modifierFromName(std::string_view name) {
    for (RemoteModifier m : kRemoteModifierOrder)
        if (modifierName(m) == name) return m;
    return std::nullopt;
}

}  // namespace pellora
