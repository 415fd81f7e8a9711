#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/errors.h"
#include "base/helpers_console.h"
#include "base/offset.h"
#include "base/registry.h"
#include "platform/seam.h"
#include "support/instance_guard.h"
#include "support/log_capture.h"

// The fatal stops end the process: each runs in a child, its console text
// sent to standard error so that the death test can match it.

TEST(FatalStop, InternalErrorPrintsLogsAndExits)
{
    LogCapture log;
    struct Case {
        int number;
        int status;   // a Linux exit status holds 0..255
    } cases[] = {{37, 37}, {7490, 255}, {255, 255}};
    for (const Case& c : cases) {
        const std::string line =
            "Unexpected internal Kavel\\(R\\) error #" + std::to_string(c.number) + " \\(uerr_cod=-2\\)";
        EXPECT_EXIT(
            {
                ScratchInstance scratch("kvFATAL", false);
                scratch.state().uerr_cod = 0xFFFE;
                kvSetConsoleStream(stderr);
                kvInternalError(c.number);
            },
            ::testing::ExitedWithCode(c.status), "^\n" + line + "\n$");
        // The child's status-log entry, written with one open attempt and no code.
        const auto entries = log.entries();
        ASSERT_FALSE(entries.empty());
        EXPECT_EQ(entries.back().message, "Unexpected internal Kavel(R) error #" +
                                              std::to_string(c.number) + " (uerr_cod=-2)");
        EXPECT_FALSE(entries.back().has_code);
    }
}

TEST(FatalStop, CatendPrintsItsLineAndExitsWith100)
{
    LogCapture log;
    EXPECT_EXIT(
        {
            ScratchInstance scratch("kvCATEND", false);
            scratch.state().uerr_cod = 689;
            kvSetConsoleStream(stderr);
            kvSetEngineRunning(true);
            // The process ends with 100 only once the engine-running flag is down.
            plat().base.exit_process = [](int status) {
                std::fflush(nullptr);
                std::_Exit(kvEngineRunning() ? 1 : status);
            };
            kvcatend(12, 345, 7, 0x1fu);
        },
        ::testing::ExitedWithCode(100), "^\nkvcatend: M12 L345 F7 P1fx  ErrorCode=689\n$");
}

TEST(FatalStop, OffsetRemainderRefusesAWideDivisor)
{
    LogCapture log;
    EXPECT_EXIT(
        {
            ScratchInstance scratch("kvREM", false);
            kvSetConsoleStream(stderr);
            kvOffsetRemainder(1, 0, 0x80000000u);
        },
        ::testing::ExitedWithCode(255), "error #8971");
    EXPECT_EXIT(
        {
            ScratchInstance scratch("kvDIV0", false);
            kvSetConsoleStream(stderr);
            uint32_t h = 1;
            uint32_t l = 0;
            kvOffsetDivide(&h, &l, 0);
        },
        ::testing::ExitedWithCode(255), "error #8970");
}

// A fatal stop that comes before any instance exists still prints, logs and
// ends the process (uerr_cod reads 0).
TEST(FatalStop, InternalErrorWithoutAnInstance)
{
    LogCapture log;
    EXPECT_EXIT(
        {
            kvSetCurrentInstance(nullptr);
            kvSetConsoleStream(stderr);
            kvOffsetRemainder(0, 5, 0xFFFFFFFFu);
        },
        ::testing::ExitedWithCode(255),
        "^\nUnexpected internal Kavel\\(R\\) error #8971 \\(uerr_cod=0\\)\n$");
    const auto entries = log.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].message, "Unexpected internal Kavel(R) error #8971 (uerr_cod=0)");
}
