#pragma once
// The jobs the program does without a window: storing a new unattended password and
// printing this desk's ID. Each needs a QCoreApplication and runs its own event loop.

#include <QString>
#include <optional>

#include "command_line.h"

namespace pellora {

// Reads the first line of standard input (without its line break); nullopt at end of input.
std::optional<QString> readSecretLine();

// Runs --set-unattended-password (first) and --print-id for `options`. Returns the exit
// code: 0 on success, 1 when a job failed (the reason is printed on standard error).
int runCommandJobs(const CommandLineOptions& options);

}  // namespace pellora
