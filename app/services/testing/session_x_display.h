#pragma once
// The session tests' private X server is test_support's ensureSessionXDisplay(); the app's
// tests include it under this name.

#include "test_support/xvfb_server.h"
