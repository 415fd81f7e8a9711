// A test parameter over the two AES paths: false runs on the processor's AES
// instructions (skipped where there are none), true on the tables.
#pragma once

#include <gtest/gtest.h>

#include "crypto/aes.h"

class AesBothPaths : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        kvAesForcePortable(GetParam());
        if (!GetParam() && !kvAesUsesHardware())
            GTEST_SKIP() << "no AES instructions on this processor";
    }
    void TearDown() override { kvAesForcePortable(false); }
};
