#pragma once
// Log category of the file transfer subsystem ("pellora.transfer"). File contents are never
// logged; names and reasons are.

#include <QLoggingCategory>

namespace pellora {
Q_DECLARE_LOGGING_CATEGORY(lcTransfer)
}  // namespace pellora
