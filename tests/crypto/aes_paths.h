// A test parameter over the three AES paths: the processor's AES
// instructions, the byte-shuffle rounds of processors without them, and
// the round tables of processors without SSSE3. A path the processor lacks
// is skipped.
#pragma once

#include <gtest/gtest.h>

#include "crypto/aes.h"

enum class AesPath { kInstructions, kVectorPermute, kTables };

inline const char* aes_path_name(AesPath path)
{
    switch (path) {
    case AesPath::kInstructions: return "Instructions";
    case AesPath::kVectorPermute: return "VectorPermute";
    default: return "Tables";
    }
}

// Selects the path; false where the processor lacks it (the selection then
// stands for whatever runs instead).
inline bool select_aes_path(AesPath path)
{
    kvAesForcePortable(path != AesPath::kInstructions);
    kvAesForceTables(path == AesPath::kTables);
    switch (path) {
    case AesPath::kInstructions: return kvAesUsesHardware();
    case AesPath::kVectorPermute: return kvAesUsesVectorPermute();
    default: return !kvAesUsesHardware() && !kvAesUsesVectorPermute();
    }
}

inline void reset_aes_path()
{
    kvAesForcePortable(false);
    kvAesForceTables(false);
}

inline auto all_aes_paths()
{
    return ::testing::Values(AesPath::kInstructions, AesPath::kVectorPermute, AesPath::kTables);
}

inline std::string aes_path_test_name(const ::testing::TestParamInfo<AesPath>& info)
{
    return aes_path_name(info.param);
}

class AesPathTest : public ::testing::TestWithParam<AesPath> {
protected:
    void SetUp() override
    {
        if (!select_aes_path(GetParam()))
            GTEST_SKIP() << "no " << aes_path_name(GetParam()) << " path on this processor";
    }
    void TearDown() override { reset_aes_path(); }
};
