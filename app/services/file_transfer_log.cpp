/*
 * Holds the single definition behind the category declared in the header.
 */
#include "services/file_transfer_log.h"

namespace pellora {
Q_LOGGING_CATEGORY(lcTransfer, "pellora.transfer")
}  // namespace pellora
