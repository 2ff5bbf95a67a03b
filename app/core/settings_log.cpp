#include "core/settings_log.h"

namespace pellora {
Q_LOGGING_CATEGORY(lcSettings, "pellora.settings")
}  // namespace pellora
