/*
 * Computes how far a transfer has come, with empty sizes kept out of the division.
 */
#include "services/file_transfer_types.h"

#include <algorithm>

namespace pellora {

double FileTransferItem::progress() const {
    if (size <= 0) return 1.0;
    return std::clamp(static_cast<double>(transferred) / static_cast<double>(size), 0.0, 1.0);
}

}  // namespace pellora
