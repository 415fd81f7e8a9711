// A test parameter over the three AES paths: the processor's AES
// instructions, the byte-shuffle rounds of processors without them, and
// the round tables of processors without SSSE3. A path the processor lacks
// is skipped; one it has that does not run fails.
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

// Selects the path; false where it does not run (the selection then stands
// for whatever runs instead).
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

// Whether the processor has the instructions the path runs on.
inline bool processor_has_aes_path(AesPath path)
{
    switch (path) {
    case AesPath::kInstructions: return __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse4.1");
    case AesPath::kVectorPermute: return __builtin_cpu_supports("ssse3");
    default: return true;
    }
}

// select_aes_path, with a failure where the path does not run on a
// processor that has it: the engine then falls back because the path's
// kernels failed their known-answer check at start, a fault that a skip
// would hide.
inline bool select_aes_path_or_fail(AesPath path)
{
    if (select_aes_path(path))
        return true;
    EXPECT_FALSE(processor_has_aes_path(path))
        << "the " << aes_path_name(path) << " path does not run on a processor that has it";
    return false;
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
        if (!select_aes_path_or_fail(GetParam()))
            GTEST_SKIP() << "no " << aes_path_name(GetParam()) << " path on this processor";
    }
    void TearDown() override { reset_aes_path(); }
};
