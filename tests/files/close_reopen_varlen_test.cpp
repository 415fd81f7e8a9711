// Variable-length data files made by create, filled, closed and opened
// again: the header's byte 59 says that the header also describes the space
// index (2), and a file that carries 0 there, as files made before do,
// opens, reads, reuses its freed space and closes the same.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/records.h"
#include "files/varrec.h"
#include "open_fixture.h"

namespace {

using namespace openfix;

constexpr uint16_t kFixed = 32;
constexpr int kRecords = 24;

std::vector<uint8_t> record(int i)
{
    std::vector<uint8_t> out(kFixed + static_cast<size_t>(i) * 11);
    for (size_t j = 0; j < out.size(); ++j) out[j] = static_cast<uint8_t>(i * 31 + j);
    return out;
}

class CloseReopenVarTest : public OpenTest {
protected:
    // A variable-length file of kRecords records, every third one freed
    // again; closed. The positions, 0 for the freed ones.
    std::vector<uint32_t> made(const std::string& p, uint32_t x8mode)
    {
        inst().sector_factor = 16;
        XCREblk x{};
        x.x8mode = x8mode;
        EXPECT_EQ(CREATEDATFILX(kNo, p.c_str(), kFixed, 4096, 0x4, 0, nullptr, nullptr, &x), 0) << inst().uerr_cod;
        std::vector<uint32_t> pos;
        inst().high_word = 0;
        for (int i = 0; i < kRecords; ++i) {
            const std::vector<uint8_t> r = record(i);
            pos.push_back(NEWVARREC(kNo, static_cast<uint32_t>(r.size())));
            EXPECT_NE(pos.back(), 0u);
            EXPECT_EQ(WRITEVARREC(kNo, pos.back(), r.data(), static_cast<uint32_t>(r.size())), 0);
        }
        for (int i = 0; i < kRecords; i += 3) {
            EXPECT_EQ(FREEVARREC(kNo, pos[static_cast<size_t>(i)]), 0);
            pos[static_cast<size_t>(i)] = 0;
        }
        EXPECT_EQ(CLOSEFILE(kNo, 0), 0);
        return pos;
    }

    void expect_records(const std::vector<uint32_t>& pos)
    {
        for (size_t i = 0; i < pos.size(); ++i) {
            if (pos[i] == 0) continue;
            const std::vector<uint8_t> want = record(static_cast<int>(i));
            std::vector<uint8_t> back(want.size());
            inst().high_word = 0;
            EXPECT_EQ(READVARREC(kNo, pos[i], back.data(), static_cast<uint32_t>(back.size())), 0) << i;
            EXPECT_EQ(back, want) << i;
        }
    }
};

TEST_F(CloseReopenVarTest, NewFileSaysTwoAndAFileWithZeroReadsTheSame)
{
    // the standard header and the extended one
    for (uint32_t x8mode : {0x10000u, 0u}) {
        SCOPED_TRACE(x8mode);
        const std::string p = path(x8mode ? "s.dat" : "x.dat");
        const std::vector<uint32_t> pos = made(p, x8mode);
        std::vector<uint8_t> bytes = read_file_bytes(p);
        ASSERT_GT(bytes.size(), 64u);
        EXPECT_EQ(bytes[59], 2);
        EXPECT_EQ(header_at(p).key_flag10, 2);
        EXPECT_EQ(bytes[57], 0);   // the key flags byte stays clear

        bytes[59] = 0;   // as the files made before carry it
        write_file(p, std::string(bytes.begin(), bytes.end()));
        ASSERT_EQ(OPENFILE(kNo, p.c_str(), 0), 0) << inst().uerr_cod;
        expect_records(pos);
        // the space index still hands out the freed units: a new record
        // lands inside the old logical end
        const uint64_t end = header_at(p).numrec;
        inst().high_word = 0;
        const uint32_t reused = NEWVARREC(kNo, kFixed);
        EXPECT_NE(reused, 0u);
        EXPECT_LT(reused, end);
        ASSERT_EQ(CLOSEFILE(kNo, 0), 0);
        EXPECT_EQ(read_file_bytes(p)[59], 0);   // what the file held is kept
        ASSERT_EQ(OPENFILE(kNo, p.c_str(), 0), 0);
        expect_records(pos);
        ASSERT_EQ(CLOSEFILE(kNo, 0), 0);
    }
}

TEST_F(CloseReopenVarTest, FixedLengthFileKeepsZero)
{
    // made in an FCB last used by an index created with key flag 0x10
    const std::string idx = path("k.idx");
    inst().sector_factor = 16;
    XCREblk xi{};
    xi.x8mode = 0x10000;
    ASSERT_EQ(CREATEIDXFILX(kNo, idx.c_str(), 8, 0x10, 0, 0, 4096, 0, 0, nullptr, nullptr, &xi), 0);
    ASSERT_EQ(CLOSEFILE(kNo, 0), 0);
    ASSERT_NE(read_file_bytes(idx)[59], 0);
    const std::string p = created_data("f.dat");
    EXPECT_EQ(read_file_bytes(p)[59], 0);
}

}  // namespace
