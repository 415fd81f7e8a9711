// File flushing over real files: changed cache pages and nodes of one file
// or of all are written, the refusals of members, a write failure reported
// negated, and a whole ISAM set whose data file fails after its indexes are
// flushed. Pad and delimiter bytes of an index header.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/settings.h"
#include "files/fileio.h"
#include "files/index_fixture.h"
#include "files/nodepool.h"
#include "files/pagecache.h"
#include "isam/isam.h"

namespace {

using idxbuild::Geometry;
using idxbuild::Node;

class Flush : public IndexFileTest {
protected:
    void SetUp() override { begin(3); }

    FCB* build_index()
    {
        Geometry g;
        Node leaf;
        leaf.pos = 2048;
        leaf.leaf = true;
        leaf.entries = {{0x111, std::vector<uint8_t>(8, 'A')}};
        hdrcodec::Header h = idxbuild::index_header(g);
        return index(h, g, {leaf});
    }

    FCB* data_file(int16_t n, const std::string& content)
    {
        const std::string name = "d" + std::to_string(n) + ".dat";
        write_file(path(name), content);
        FCB* f = open_fcb(n, name, false);
        f->openend_low = static_cast<uint32_t>(content.size() - 1);
        hset32(f, hdroff::kPhyrec, static_cast<uint32_t>(content.size() - 1));
        return f;
    }

    std::string disk(int16_t n) { return read_file(path("d" + std::to_string(n) + ".dat")); }

    // A cached page of the data file that holds "XY" at 100, not yet written.
    void change(FCB* f)
    {
        ASSERT_EQ(ikvio81x(1, f, 0, 100, const_cast<char*>("XY"), 2, nullptr, 0), 0);
    }

    int dirty_pages(int16_t filno)
    {
        int n = 0;
        for (DataBuffer* p = inst().data_buffer_chain; p; p = p->next) n += p->filno == filno && p->dirty;
        return n;
    }

    NodeBuffer* dirty_leaf(FCB* idx)
    {
        NodeBuffer* b = kvgetnod(0, 0, 2048, idx);
        EXPECT_NE(b, nullptr);
        if (b != nullptr) b->dirty = kNodeDirty;
        return b;
    }
};

TEST_F(Flush, OneFileOrAllAndTheRefusals)
{
    FCB* idx = build_index();
    const std::string content(8192, 'd');
    FCB* a = data_file(3, content);
    FCB* b = data_file(4, content);
    change(a);
    change(b);
    NodeBuffer* leaf = dirty_leaf(idx);
    ASSERT_NE(leaf, nullptr);
    ASSERT_EQ(dirty_pages(3), 1);

    uint32_t out = 9;
    EXPECT_EQ(kvFlushFile(3, 0, 0, &out), 0);
    EXPECT_EQ(out, 0u);
    EXPECT_EQ(dirty_pages(3), 0);
    EXPECT_EQ(disk(3).substr(100, 2), "XY");
    EXPECT_EQ(dirty_pages(4), 1);                 // another file's page stays
    EXPECT_EQ(leaf->dirty, kNodeDirty);           // a fixed-length data file has no nodes

    EXPECT_EQ(kvFlushFileErr(1), 0);
    EXPECT_EQ(leaf->dirty, kNodeClean);
    EXPECT_EQ(dirty_pages(4), 1);                 // an index has no pages

    leaf->dirty = kNodeDirty;
    EXPECT_EQ(kvFlushFile(-1, 2, 0, nullptr), 0);
    EXPECT_EQ(dirty_pages(4), 0);
    EXPECT_EQ(leaf->dirty, kNodeClean);
    EXPECT_EQ(disk(4).substr(100, 2), "XY");

    // members and directories, further index members, unknown numbers
    struct Case {
        int16_t filno;
        uint16_t role;
        uint16_t member;
        int32_t result;
    } cases[] = {{5, 2, 0, -48}, {5, 6, 0, -48}, {6, 0, 1, -23}};
    for (const Case& c : cases) {
        FCB* f = kvallocfcb(c.filno);
        ASSERT_NE(f, nullptr);
        f->status = kFcbOpen;
        f->first = f;
        hset16(f, hdroff::kSuperRole, c.role);
        hset16(f, hdroff::kFileType, c.member ? 1 : 0);
        hset16(f, hdroff::kMemberNo, c.member);
        inst().uerr_cod = 0;
        EXPECT_EQ(kvFlushFile(c.filno, 0, 0, nullptr), c.result) << c.filno;
        EXPECT_EQ(inst().uerr_cod, -c.result) << c.filno;
        f->status = kFcbFree;
    }
    EXPECT_EQ(kvFlushFile(9, 0, 0, nullptr), -26);
    EXPECT_EQ(kvFlushFileFlags(9, 1, 0), -26);
}

TEST_F(Flush, WriteFailureIsReturnedNegatedAndLaterStepsRun)
{
    FCB* a = data_file(3, std::string(8192, 'd'));
    change(a);
    change(a);
    ASSERT_EQ(ikvio81x(1, a, 0, 5000, const_cast<char*>("ZZ"), 2, nullptr, 0), 0);
    ASSERT_EQ(dirty_pages(3), 2);
    record_io().fail_writes_at(0);                // the first page's write fails
    uint32_t out = 5;
    inst().uerr_cod = 0;
    const int32_t rc = kvFlushFile(3, 0, 0, &out);
    EXPECT_LT(rc, 0);
    EXPECT_EQ(inst().uerr_cod, -rc);
    EXPECT_EQ(out, 0u);
    EXPECT_EQ(dirty_pages(3), 1);                 // the page after it was written
    EXPECT_EQ(disk(3).substr(5000, 2), "ZZ");
    EXPECT_EQ(kvFlushFileErr(3), -rc);
    record_io();
    EXPECT_EQ(kvFlushFileErr(3), 0);
    EXPECT_EQ(disk(3).substr(100, 2), "XY");
}

// A data file the ISAM layer knows, with its index list: the indexes are
// flushed (a further member's 23 passed over) and the data file's own
// failure is returned, not 0.
TEST_F(Flush, IsamSetReturnsTheDataFilesFailureAfterItsIndexes)
{
    FCB* idx = build_index();
    FCB* a = data_file(3, std::string(8192, 'd'));
    FCB* member = kvallocfcb(2);
    member->status = kFcbOpen;
    member->first = idx;
    hset16(member, hdroff::kFileType, 1);
    hset16(member, hdroff::kMemberNo, 1);

    std::vector<IsamKeyMap> maps(static_cast<size_t>(inst().file_table_size));
    std::vector<uint16_t*> lists(static_cast<size_t>(inst().file_table_size), nullptr);
    uint16_t list[kIndexListSlots];
    std::fill(std::begin(list), std::end(list), kIndexListEnd);
    list[0] = 2;       // gives 23
    list[1] = 0xFFBE;  // skipped
    list[2] = 1;
    maps[3].kv_dtmap = 1;
    lists[3] = list;
    inst().key_maps = maps.data();
    inst().index_lists = lists.data();
    inst().isam_flags |= 0x8;

    change(a);
    NodeBuffer* leaf = dirty_leaf(idx);
    ASSERT_NE(leaf, nullptr);
    record_io().fail_handle(a->oshandle);
    inst().uerr_cod = 0;
    const int32_t rc = kvFlushFile(3, 0, 1, nullptr);
    EXPECT_LT(rc, 0);
    EXPECT_EQ(inst().uerr_cod, -rc);
    EXPECT_EQ(leaf->dirty, kNodeClean);            // the index was flushed all the same

    record_io();
    leaf->dirty = kNodeDirty;
    EXPECT_EQ(kvFlushFileFlags(3, 1, 0), 0);
    EXPECT_EQ(leaf->dirty, kNodeClean);
    EXPECT_EQ(dirty_pages(3), 0);

    // without the ISAM level only the data file is flushed
    inst().isam_flags &= ~0x8u;
    leaf->dirty = kNodeDirty;
    EXPECT_EQ(kvFlushFileFlags(3, 1, 0), 0);
    EXPECT_EQ(leaf->dirty, kNodeDirty);
    leaf->dirty = kNodeClean;

    member->status = kFcbFree;
    inst().key_maps = nullptr;
    inst().index_lists = nullptr;
}

TEST_F(Flush, PadByteOfAnIndexAndTheStoredLayoutOfADataFile)
{
    FCB* idx = build_index();
    const uint8_t bytes[2] = {'#', '|'};
    EXPECT_EQ(kvSetPadDelimiter(1, bytes), 0);
    EXPECT_EQ(idx->hdr[hdroff::kPadByte], '#');
    const std::string file = read_file(path("t.idx"));
    EXPECT_EQ(static_cast<uint8_t>(file[hdroff::kPadByte]), '#');

    // a data file's layout goes to its definition blocks: without resources
    // it has none to keep them in (401)
    data_file(3, std::string(4096, 'd'));
    EXPECT_EQ(kvSetPadDelimiter(3, bytes), 401);
    EXPECT_EQ(inst().uerr_cod, 401);
    EXPECT_EQ(kvSetPadDelimiter(9, bytes), 26);
}

}  // namespace
