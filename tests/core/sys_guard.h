// SPDX-License-Identifier: GPL-3.0-or-later
// Puts the whole sys() table back as it was when the guard was made, however the test's scope
// ends (a failed ASSERT returns early), so that no stand-in outlives its test.
#pragma once

#include "core/sys.h"

namespace pallisto::testing {

class SysGuard {
  public:
    SysGuard() : saved_(sys()) {}
    ~SysGuard() { sys() = saved_; }
    SysGuard(const SysGuard&) = delete;
    SysGuard& operator=(const SysGuard&) = delete;

  private:
    SysCalls saved_;
};

}  // namespace pallisto::testing
