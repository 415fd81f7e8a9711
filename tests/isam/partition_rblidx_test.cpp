// The index rebuild of a partition member whose host keeps its code index
// unique over every member: a record whose code another member holds is
// rejected, and of two records of the member sharing a code no other
// member holds the first in walk order keeps it, in the member's index and
// in the host's, even where its position's little-endian bytes sort after
// its twin's (the order the load alone would keep).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "base/instance.h"
#include "files/fcb.h"
#include "files/header.h"
#include "files/keynav.h"
#include "files/records.h"
#include "isam/partition.h"
#include "isam/partition_admin_model.h"
#include "maint/rebuild.h"
#include "support/reject_codec.h"

namespace {

using namespace partadmin;
using setfix::inst;

constexpr int64_t kMember = 4;   // the member rebuilt; members 2 and 3 hold the codes it meets

class PartitionRebuildKeys : public AdminHost {
protected:
    void TearDown() override
    {
        inst().partition_rebuild = 0;
        inst().partition_rebuild_host = nullptr;
        inst().partition_rebuild_member = 0;
        AdminHost::TearDown();
    }

    // Writes the images into new slots of the member's data file, below the
    // ISAM level: neither the member's indexes nor the host's hear of them.
    // The positions in order.
    std::vector<uint64_t> write_raw(int16_t datno, const std::vector<Bytes>& images)
    {
        std::vector<uint64_t> out;
        for (const Bytes& r : images) {
            inst().high_word = 0;
            const uint32_t low = NEWREC(datno);
            const uint64_t pos = static_cast<uint64_t>(inst().high_word) << 32 | low;
            EXPECT_NE(pos, 0u) << inst().uerr_cod;
            inst().high_word = static_cast<uint32_t>(pos >> 32);
            EXPECT_EQ(WRITEREC(datno, low, r.data()), 0);
            inst().high_word = 0;
            out.push_back(pos);
        }
        return out;
    }
    // The position low word an index holds for a code, 0 none.
    static uint32_t entry(int16_t keyno, const std::string& c)
    {
        Bytes key(1024, 0);
        std::memcpy(key.data(), c.data(), 8);
        const uint32_t low = kvfcbeqlkey(kvgetfcb(keyno), key.data());
        kvCur().high_word = 0;
        return low;
    }
    // Every (code, position) of an index, in key order.
    static std::map<std::string, uint32_t> entries(int16_t keyno)
    {
        std::map<std::string, uint32_t> out;
        uint8_t key[1024] = {};
        for (uint32_t pos = FRSKEY(keyno, key); pos != 0 || kvCur().high_word != 0; pos = NXTKEY(keyno, key)) {
            kvCur().high_word = 0;
            out[std::string(reinterpret_cast<const char*>(key), 8)] = pos;
        }
        kvCur().high_word = 0;
        return out;
    }
};

TEST_F(PartitionRebuildKeys, GlobalDuplicatesAreRejectedAndTheFirstOfTwinsKeepsTheKey)
{
    make(true);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(add(1, 2, code(1)), 0) << inst().isamerr_cod;
    ASSERT_EQ(add(2, 2, code(2)), 0) << inst().isamerr_cod;
    ASSERT_EQ(add(3, 3, code(3)), 0) << inst().isamerr_cod;
    const int16_t m = kvpartmbr(host_, -1, static_cast<uint32_t>(kMember), 1);
    ASSERT_GE(m, 0) << inst().uerr_cod;
    const auto mcode = static_cast<int16_t>(inst().index_lists[m][kCodeSlot]);
    const auto hcode = index_file(kCodeSlot);

    // Slots first, contents after: the twins go to two neighbouring slots
    // whose positions' low bytes run backwards (the later slot's sorts first).
    const int g = static_cast<int>(kMember - 1);
    std::vector<Bytes> blanks(24, record(0, g, "blank..."));
    const std::vector<uint64_t> pos = write_raw(m, blanks);
    size_t twin = 0;
    while (twin + 1 < pos.size() && (pos[twin] & 0xFF) < (pos[twin + 1] & 0xFF)) ++twin;
    ASSERT_LT(twin + 1, pos.size()) << "no slot pair across a 256-byte boundary";
    const std::string shared = code(50);
    std::vector<Bytes> images;
    std::map<uint64_t, std::string> stays;   // position -> code, the records that keep their key
    std::vector<uint64_t> rejected;          // in walk order
    for (size_t i = 0; i < pos.size(); ++i) {
        std::string c = code(100 + static_cast<int>(i));
        if (i == 1) c = code(1);             // member 2 holds it
        if (i == 5) c = code(3);             // member 3 holds it
        if (i == twin || i == twin + 1) c = shared;
        images.push_back(record(static_cast<int32_t>(100 + i), g, c));
        if (i == 1 || i == 5 || i == twin + 1) {
            rejected.push_back(pos[i]);
        } else {
            stays[pos[i]] = c;
        }
    }
    for (size_t i = 0; i < pos.size(); ++i) {
        inst().high_word = static_cast<uint32_t>(pos[i] >> 32);
        ASSERT_EQ(WRITEREC(m, static_cast<uint32_t>(pos[i]), images[i].data()), 0);
    }
    inst().high_word = 0;

    inst().partition_rebuild = 1;
    inst().partition_rebuild_host = host();
    inst().partition_rebuild_member = static_cast<int32_t>(kMember);
    const std::string reject_name = path("keys.rej");
    FILE* out = std::fopen(reject_name.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    void* cell = out;
    int32_t dups = -1, bad = -1;
    const int16_t rc = rblidx(m, nullptr, mcode, nullptr, &cell, 0, &dups, kRebuildPurge, &bad);
    std::fclose(out);
    ASSERT_EQ(rc, 0) << inst().isamerr_cod << " file " << inst().isamerr_fil;
    EXPECT_EQ(dups, 3);
    EXPECT_EQ(bad, 0);

    // the reject stream holds exactly the three rejected records, in walk order
    std::ifstream in(reject_name, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<rejectcodec::Entry> got;
    ASSERT_TRUE(rejectcodec::decode(bytes, hdr_is_huge(kvgetfcb(m)), &got));
    ASSERT_EQ(got.size(), rejected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].pos, rejected[i]) << i;
        const size_t at = static_cast<size_t>(std::find(pos.begin(), pos.end(), got[i].pos) - pos.begin());
        ASSERT_LT(at, images.size());
        EXPECT_EQ(got[i].image, images[at]);
    }

    // the member's index: every record that stays, the first twin included
    std::map<std::string, uint32_t> want;
    for (const auto& [p, c] : stays) want[c] = static_cast<uint32_t>(p);
    EXPECT_EQ(entries(mcode), want);
    EXPECT_EQ(entry(mcode, shared), static_cast<uint32_t>(pos[twin]));

    // the host's index names the member for the shared code and for every
    // code of the member that stays; the other members keep theirs
    uint32_t high = 0, low = 0;
    kvpartentrypos(hdr_is_huge(host()) ? 1 : 0, static_cast<uint32_t>(kMember), kvpartgen(kvgetfcb(m)), &high, &low);
    for (const auto& [p, c] : stays) EXPECT_EQ(entry(hcode, c), low) << c;
    kvpartentrypos(0, 2, 0, &high, &low);
    EXPECT_EQ(entry(hcode, code(1)), low);
    kvpartentrypos(0, 3, 0, &high, &low);
    EXPECT_EQ(entry(hcode, code(3)), low);
    EXPECT_EQ(hdr_updflag(kvgetfcb(mcode)), static_cast<int8_t>('R'));   // the purge has work to do
}

// Without the purge a code another member holds fails the pass with 2 and
// marks the member's index for rebuild.
TEST_F(PartitionRebuildKeys, WithoutThePurgeAGlobalDuplicateFailsThePass)
{
    make(true);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(add(1, 2, code(1)), 0) << inst().isamerr_cod;
    const int16_t m = kvpartmbr(host_, -1, static_cast<uint32_t>(kMember), 1);
    ASSERT_GE(m, 0) << inst().uerr_cod;
    const auto mcode = static_cast<int16_t>(inst().index_lists[m][kCodeSlot]);
    const int g = static_cast<int>(kMember - 1);
    write_raw(m, {record(7, g, code(7)), record(8, g, code(1))});
    inst().partition_rebuild = 1;
    inst().partition_rebuild_host = host();
    inst().partition_rebuild_member = static_cast<int32_t>(kMember);
    int32_t dups = -1, bad = -1;
    EXPECT_EQ(rblidx(m, nullptr, mcode, nullptr, nullptr, 0, &dups, 0, &bad), 2);
    EXPECT_EQ(hdr_updflag(kvgetfcb(mcode)), static_cast<int8_t>('R'));
    EXPECT_EQ(inst().rebuild_word, -1);   // the loader is idle again
}

}  // namespace
