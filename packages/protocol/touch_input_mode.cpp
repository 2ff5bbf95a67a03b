#include "protocol/touch_input_mode.h"

namespace pellora {

TouchInputMode parseTouchInputMode(std::string_view text) {
    if (text == "touchpad" || text == "touch" || text == "direct") return TouchInputMode::touchpad;
    return TouchInputMode::trackpad;
}

}  // namespace pellora
