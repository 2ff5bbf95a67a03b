#include "services/session_log.h"

namespace pellora {
Q_LOGGING_CATEGORY(lcSession, "pellora.session")
}  // namespace pellora
