/*
 * Holds the one definition of the lcUi category its header declares.
 */
#include "features/shell/ui_log.h"

namespace pellora {

Q_LOGGING_CATEGORY(lcUi, "pellora.ui")

}  // namespace pellora
