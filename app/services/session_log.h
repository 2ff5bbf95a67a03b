#pragma once
// The session manager's log category, "pellora.session".

#include <QLoggingCategory>

namespace pellora {
Q_DECLARE_LOGGING_CATEGORY(lcSession)
}  // namespace pellora
