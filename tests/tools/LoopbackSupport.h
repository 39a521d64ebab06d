#pragma once
// Helpers of the tests that run a client and a simulated platform on the loopback
// interface: a port held for a program started later, and waiting for a condition with a
// deadline.

#include "common/ReservedPort.h"
#include "common/WaitFor.h"
