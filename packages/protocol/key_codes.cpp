#include "protocol/key_codes.h"

#include "protocol/hid_keycodes.h"
#include "protocol/key_names.h"

namespace pellora {

std::optional<ResolvedKey> resolveRemoteKey(std::uint32_t hidUsage, std::string_view name) {
    if (const auto code = evdevCodeForHidUsage(hidUsage)) {
        return ResolvedKey{ResolvedKey::Kind::evdevCode, *code};
    }
    if (const auto keysym = keysymForKeyName(name)) {
        return ResolvedKey{ResolvedKey::Kind::keysym, *keysym};
    }
    return std::nullopt;
}

}  // namespace pellora
