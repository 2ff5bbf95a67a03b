#pragma once
// The tests' waits are test_support's (shared with the packages' tests and the benchmarks);
// the app's tests include them under this name.

#include "test_support/wait_until.h"
