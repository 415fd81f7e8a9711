// The identity field's option flags on an open data file: the refused
// combinations with their reason in sysiocod, the ownership rule, the
// exhausted rules, and the range test run again when validation is
// switched on, against widths and signedness written out from the rule.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "files/fileinfo.h"
#include "isam/isam.h"
#include "open_fixture.h"

namespace {

using namespace openfix;

constexpr uint32_t kFail = 0xFFFFFFFFu;

struct IdentityFile {
    uint8_t descriptor[256] = {};
    // a layout of two fields: an unsigned 2-byte and a signed 2-byte integer
    uint8_t layout[16 + 2 * 6] = {};

    IdentityFile(uint32_t flags, int64_t current, int64_t increment, uint32_t field)
    {
        wr16(descriptor + 16, 1);
        wr32(descriptor + 40, static_cast<uint32_t>(current));
        wr32(descriptor + 44, static_cast<uint32_t>(static_cast<uint64_t>(current) >> 32));
        wr32(descriptor + 48, static_cast<uint32_t>(increment));
        wr32(descriptor + 52, static_cast<uint32_t>(static_cast<uint64_t>(increment) >> 32));
        wr32(descriptor + 56, field);
        wr32(descriptor + 144, flags);
        wr32(descriptor + 148, 8);
        RecordLayoutDef def{2, 8, 0, 0, sizeof layout, 2, 2};
        std::memcpy(layout, &def, sizeof def);
        const RecordLayoutEntry e[2] = {{2, KV_INT2U, 0, 0}, {2, KV_INT2, 0, 0}};
        std::memcpy(layout + 16, e, sizeof e);
    }
    void attach(FCB* f)
    {
        f->dar_identity = descriptor;
        f->layout = layout;
        f->layoutlen = sizeof layout;
    }
    static void detach(FCB* f)
    {
        f->dar_identity = nullptr;
        f->layout = nullptr;
        f->layoutlen = 0;
    }
    uint32_t flags() const { return rd32(descriptor + 144); }
};

class IdentityOptions : public OpenTest {
protected:
    void open(uint16_t mode = 0)
    {
        std::filesystem::remove(path("id.dat"));
        const std::string p = created_data("id.dat", 0);   // an extended data file
        ASSERT_EQ(OPENFILE(kNo, p.c_str(), mode), 0) << inst().uerr_cod;
    }
    void close()
    {
        IdentityFile::detach(fcb(kNo));
        EXPECT_EQ(CLOSEFILE(kNo, 0), 0);
    }
};

TEST_F(IdentityOptions, RefusedCombinations)
{
    open();
    IdentityFile id(4, 10, 1, 0);
    id.attach(fcb(kNo));
    struct {
        uint32_t flags;
        uint16_t reason;
    } cases[] = {
        {4 | 8 | 16, 1}, {4 | 1 | 64, 1}, {4 | 2 | 16, 1}, {1, 2}, {8 | 16 | 1, 2},
        {64 | 8 | 16, 2}, {8, 6},         {16, 3},         {16 | 32, 3},
    };
    for (const auto& c : cases) {
        inst().sysiocod = 0;
        EXPECT_EQ(kvIdentityOptions(kNo, c.flags), kFail) << c.flags;
        EXPECT_EQ(inst().uerr_cod, 1003) << c.flags;
        EXPECT_EQ(inst().sysiocod, c.reason) << c.flags;
        EXPECT_EQ(id.flags(), 4u);
    }
    EXPECT_EQ(kvIdentityOptions(kNo, kFail), 4u);
    // an exhausted descriptor only goes to flags with 2 or 16
    wr32(id.descriptor + 144, 4 | 2);
    EXPECT_EQ(kvIdentityOptions(kNo, 4), kFail);
    EXPECT_EQ(inst().sysiocod, 4);
    EXPECT_EQ(kvIdentityOptions(kNo, 4 | 16), 4u | 16u);
    EXPECT_EQ(id.flags(), 4u | 16u | 32u);
    // invalid or missing descriptor, no layout, an index
    wr16(id.descriptor + 22, 128);
    EXPECT_EQ(kvIdentityOptions(kNo, kFail), kFail);
    EXPECT_EQ(inst().uerr_cod, 914);
    wr16(id.descriptor + 22, 0);
    fcb(kNo)->layout = nullptr;
    fcb(kNo)->layoutlen = 0;
    EXPECT_EQ(kvIdentityOptions(kNo, 4), kFail);
    EXPECT_EQ(inst().uerr_cod, 199);
    close();
}

TEST_F(IdentityOptions, ASharedFileMayOnlyReadThem)
{
    open(0x1);
    IdentityFile id(4, 10, 1, 0);
    id.attach(fcb(kNo));
    EXPECT_EQ(kvIdentityOptions(kNo, kFail), 4u);
    EXPECT_EQ(kvIdentityOptions(kNo, 4 | 16), kFail);
    EXPECT_EQ(inst().uerr_cod, 62);
    close();
}

// Switching validation on takes signedness and width from the layout and
// tests the current value and the increment.
TEST_F(IdentityOptions, ValidationSetsTypeWidthAndExhaustion)
{
    struct {
        uint32_t field;
        int64_t current;
        int64_t increment;
        uint32_t from;
        uint32_t to;
        uint32_t want;
    } cases[] = {
        {0, 65535, 1, 0, 4, 4 | 1},            // unsigned 2 bytes: the top value still fits
        {0, 65536, 1, 0, 4, 4 | 1 | 2},        // one past it
        {0, -1, 1, 0, 4, 4 | 1 | 2},           // below an unsigned range
        {1, 32767, 1, 0, 4, 4 | 64},           // signed 2 bytes
        {1, -32769, 1, 0, 4, 4 | 64 | 2},
        {1, 5, 40000, 0, 4, 4 | 64 | 2},       // an increment outside a narrow width
        {0, 70000, 1, 0, 4 | 64, 4 | 64 | 2},  // given a type: the width only, the type kept
        {0, 70000, 1, 4 | 16 | 1, 4 | 1, 4 | 1}, // 16 removed: the stored width (8) is checked
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.current);
        open();
        IdentityFile id(c.from, c.current, c.increment, c.field);
        id.attach(fcb(kNo));
        EXPECT_EQ(kvIdentityOptions(kNo, c.to), c.want) << inst().uerr_cod;
        EXPECT_EQ(id.flags(), c.want | 32u);
        EXPECT_NE(rd16(id.descriptor + 22) & 32, 0);
        close();
    }
}

}  // namespace
