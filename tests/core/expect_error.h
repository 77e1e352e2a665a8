// Catching the core's error in GoogleTest suites.
#pragma once

#include <gtest/gtest.h>

#include "core/error.h"

namespace pallisto::testing {

// The PallistoError `f` throws; a test failure (and a stand-in value) when it throws none.
template <typename F>
PallistoError errorOf(F&& f) {
    try {
        f();
    } catch (const PallistoError& e) {
        return e;
    }
    ADD_FAILURE() << "no PallistoError thrown";
    return PallistoError::cancelled();
}

}  // namespace pallisto::testing
