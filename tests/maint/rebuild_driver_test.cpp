// The rebuild driver over whole sets: the options word, rejects listed or
// purged, the reject file's life, sets without indexes, the caller's IFIL
// handed back as passed.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "files/fcb.h"
#include "files/header.h"
#include "maint/rebuild_driver_fixture.h"
#include "support/engine_call_fault.h"

namespace rbdrv {
namespace {

std::set<std::string> without(std::set<std::string> names, const std::set<std::string>& less)
{
    for (const auto& n : less) names.erase(n);
    return names;
}

// The stored definition's index extension step, read from the data file.
uint16_t stored_ixtdsiz(const std::string& dat)
{
    const int16_t d = kvOpenFileIfil(-1, dat.c_str(), 0);
    if (d < 0) return 0;
    std::vector<uint8_t> buffer(8192);
    uint16_t out = 0;
    if (kvGetIfil(d, static_cast<int32_t>(buffer.size()), buffer.data()) > 0)
        out = reinterpret_cast<IFIL*>(buffer.data())->ixtdsiz;
    kvCloseIsamFile(d);
    return out;
}

struct Phases {
    std::vector<std::string> texts;
    std::vector<uint32_t> counters;
};
Phases* g_phases = nullptr;
void record_phase(uint32_t counter, uint8_t code, const char* text)
{
    if (g_phases != nullptr && code == kRebuildEventPhase && text != nullptr) {
        g_phases->texts.emplace_back(text);
        g_phases->counters.push_back(counter);
    }
}

// Every options word on the same set with one record slipped past the
// unique index: what it does, and that the IFIL comes back as passed.
TEST_F(RebuildDriverTest, OptionsTable)
{
    constexpr int16_t kNew = 0x4000;
    struct Row {
        int16_t word;
        int16_t result;      // 652 rejects listed, 650 purged
        bool update;         // the definition is stored again
        bool noscan;
    };
    const Row rows[] = {
        {-99, 652, true, false},
        {-101, 650, false, false},
        {-105, 454, false, false},
        {-200, 650, true, false},
        {-204, 454, false, false},
        {-206, 454, false, false},
        {-305, 454, false, false},
        {-150, 652, false, false},   // inside the old range: no option
        {-98, 652, false, false},
        {-306, 652, false, false},
        {0, 652, false, false},
        {-1, 652, false, false},
        {static_cast<int16_t>(-kNew), 652, false, false},   // bit 0x4000 set: old form
        {static_cast<int16_t>(-(kNew | 0x2)), 652, true, false},
        {static_cast<int16_t>(-(kNew | 0x4)), 650, false, false},
        {static_cast<int16_t>(-(kNew | 0x8)), 454, false, false},
        {static_cast<int16_t>(-(kNew | 0x100)), 652, false, true},
        {static_cast<int16_t>(-(kNew | 0x200)), 652, false, false},
        {static_cast<int16_t>(-(kNew | 0x10)), 652, false, false},
        {static_cast<int16_t>(-(kNew | 0x80)), 652, false, false},
        {static_cast<int16_t>(-(kNew | 0x90)), 652, false, false},
        {static_cast<int16_t>(-(kNew | 0x106)), 650, true, true},
        {static_cast<int16_t>(-(kNew | 0x280)), 943, false, false},
        {static_cast<int16_t>(-(kNew | 0x1)), 943, false, false},
        {static_cast<int16_t>(-(kNew | 0x400)), 943, false, false},
        {static_cast<int16_t>(-(kNew | 0x2000)), 943, false, false},
    };
    Phases phases;
    g_phases = &phases;
    kvSetRebuildCallback(record_phase, 1);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.word);
        clear_directory();
        make(6);
        ASSERT_FALSE(HasFatalFailure());
        slip(record(3, 7, 5000));   // the id of record 3 again
        const auto before = files_on_disk();
        const std::string data_before = slurp(dat());
        // the rebuild's definition asks for another index extension step
        ifil().ixtdsiz = 8192;
        ifil().dfilno = 5;
        phases = {};
        const int16_t dmode = ifil().dfilmod, imode = ifil().ifilmod;
        EXPECT_EQ(rebuild(row.word), row.result);
        EXPECT_EQ(ifil().tfilno, row.word);
        EXPECT_EQ(ifil().dfilmod, dmode);
        EXPECT_EQ(ifil().ifilmod, imode);
        EXPECT_EQ(ifil().dfilno, 5);
        if (row.result == 454 || row.result == 943) {
            EXPECT_EQ(files_on_disk(), before);
            EXPECT_EQ(slurp(dat()), data_before) << "nothing changes before the options are settled";
            continue;
        }
        EXPECT_EQ(without(files_on_disk(), before).size(), 1u) << "the reject file stays";
        EXPECT_EQ(stored_ixtdsiz(dat()), row.update ? 8192 : 4096);
        const bool said = !phases.texts.empty() && phases.texts[0] == "Caller requested no scan of data file.";
        EXPECT_EQ(said, row.noscan);
        if (said) {
            EXPECT_EQ(phases.counters[0], 0u);
        }
        EXPECT_EQ(unique_positions(idx("rb_u")).size(), row.result == 650 ? 6u : 6u);
    }
    kvSetRebuildCallback(nullptr, 0);
    g_phases = nullptr;
}

// The update-flag setter: a number with no open file gives 26 and leaves
// uerr_cod alone; an index member's number sets the flag of the file that
// holds it.
TEST_F(RebuildDriverTest, UpdateFlagSetter)
{
    make(2);
    ASSERT_FALSE(HasFatalFailure());
    inst().uerr_cod = 77;
    for (int16_t filno : {int16_t{30}, int16_t{-3}, int16_t{30000}}) {
        SCOPED_TRACE(filno);
        EXPECT_EQ(kvSetUpdateFlag(filno, 0xFF), 26);
        EXPECT_EQ(inst().uerr_cod, 77u);
    }
    ASSERT_EQ(OPENFILE(30, idx("rb_d").c_str(), 0), 0);
    inst().uerr_cod = 77;
    EXPECT_EQ(kvSetUpdateFlag(31, 'R'), 0);
    EXPECT_EQ(inst().uerr_cod, 77u);
    EXPECT_EQ(kvgetfcb(30)->hdr[hdroff::kUpdFlag], 'R');
    kvgetfcb(30)->hdr[hdroff::kUpdFlag] = 0;
    EXPECT_EQ(CLOSEFILE(30, 0), 0);
}

}  // namespace
}  // namespace rbdrv
