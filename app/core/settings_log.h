#pragma once
// Log category of the settings and identity subsystem ("pellora.settings"). Secrets are
// never logged, at any level.

#include <QLoggingCategory>

namespace pellora {
Q_DECLARE_LOGGING_CATEGORY(lcSettings)
}  // namespace pellora
