// File-number runs whose length or end does not fit a file number: refused
// with 46, never counted round into a small or negative run.
#include <gtest/gtest.h>

#include <climits>

#include "base/alloc.h"
#include "base/helpers_files.h"
#include "base/instance.h"
#include "files/fcb.h"
#include "support/instance_guard.h"

TEST(FileNumbers, RunsTooLongForAnyTableAreRefused)
{
    ScratchInstance scratch("kvFILENUMBOUNDS");
    EngineInstanceState& inst = scratch.state();
    constexpr int16_t kSize = 8;
    inst.fcb_table = static_cast<FCB**>(kvAlloc((kSize + 1) * static_cast<int32_t>(sizeof(FCB*))));
    inst.file_table_size = kSize;
    FCB started{};
    started.status = kFcbOpen;
    inst.fcb0 = &started;
    inst.fcb_table[0] = &started;

    struct Case {
        int32_t start, extra;
        uint32_t flags;
    };
    const Case cases[] = {
        {-1, INT32_MAX, 0},
        {-1, INT32_MAX - 1, 0x200},
        {1, INT32_MAX, 0},
        {INT32_MAX, 0, 0},
        {INT32_MAX - 1, 1, 0x200},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kvAllocFileNumbersNamed(c.start, c.extra, c.flags, nullptr), -46)
            << c.start << " " << c.extra << " " << c.flags;
        EXPECT_EQ(inst.uerr_cod, 46);
    }
    EXPECT_EQ(kvAllocFileNumbersNamed(-1, 1, 0, nullptr), 1);  // the table still serves
    kvFree(inst.fcb_table);
    inst.fcb_table = nullptr;
    inst.fcb0 = nullptr;
}
