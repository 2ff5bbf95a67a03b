#pragma once
// The host bridge's tests start their X server with test_support's XvfbServer, under the name
// they were written with.

#include "test_support/xvfb_server.h"

namespace pellora::test {
using test_support::XvfbServer;
}  // namespace pellora::test
