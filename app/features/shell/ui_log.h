#pragma once
// Logging category of the screens and their controllers ("pellora.ui").

#include <QLoggingCategory>

namespace pellora {

Q_DECLARE_LOGGING_CATEGORY(lcUi)

}  // namespace pellora
