// The data page cache through positioned I/O: a model of the file driven by
// random reads and writes, the transfers a request makes, quotas and
// dedicated pages, and failures injected at the platform seam.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/file_settings.h"
#include "crypto/encoder.h"
#include "files/fileio.h"
#include "files/pagecache.h"
#include "files/records.h"
#include "files_fixture.h"
#include "kth_failure.h"
#include "open_fixture.h"
#include "platform/seam.h"
#include "support/in_child.h"
#include "support/tempdir.h"

namespace {

class PageCache : public FilesTest {
protected:
    void SetUp() override {}

    void begin(uint32_t data_buffers, uint32_t share = 0)
    {
        FilesGeometry g;
        g.data_buffers = data_buffers;
        g.share_percent = share;
        start(g);
        record_io();
    }

    // A data file with the given content; its logical and physical ends are
    // its last byte.
    FCB* data_file(int16_t n, const std::string& content, uint64_t allocated = 0)
    {
        const std::string name = "d" + std::to_string(n) + ".dat";
        write_file(path(name), content);
        FCB* f = open_fcb(n, name, false);
        const uint64_t last = content.empty() ? 0 : content.size() - 1;
        f->openend_low = static_cast<uint32_t>(last);
        hset32(f, hdroff::kPhyrec, static_cast<uint32_t>(allocated ? allocated - 1 : last));
        io().clear();
        return f;
    }

    std::string disk(int16_t n) { return read_file(path("d" + std::to_string(n) + ".dat")); }

    // Every page is either on the LRU ring or dedicated, the counts agree
    // with the pages, and no page is on a chain while free.
    void check_invariants()
    {
        EngineInstanceState& s = inst();
        uint32_t ring = 0;
        for (KvLink* l = s.data_lru->next; l != s.data_lru; l = l->next) ++ring;
        uint32_t dedicated = 0;
        uint32_t used = 0;
        for (DataBuffer* p = s.data_buffer_chain; p; p = p->next) {
            const bool is_free = p->pos_low == 0xFFFFFFFFu && p->pos_high == 0xFFFFFFFFu;
            if (!is_free) ++used;
            if (p->lru.next == nullptr) ++dedicated;
            if (is_free) {
                EXPECT_FALSE(kvlinked(&p->hash));
            }
        }
        EXPECT_EQ(ring + dedicated, s.data_buffers);
        EXPECT_EQ(dedicated, s.dedicated_pages);
        EXPECT_EQ(used, s.data_pages_in_use);
        EXPECT_LE(s.dedicated_pages, s.data_buffer_share);
        uint32_t quota_counts = 0;
        for (int32_t n = 0; n < s.file_table_size; ++n) {
            if (s.fcb_table[n]) quota_counts += s.fcb_table[n]->cachecount;
        }
        EXPECT_EQ(quota_counts, s.dedicated_pages);
        // every page in use is on the chain its key picks, once
        uint32_t chained = 0;
        for (uint32_t b = 0; s.data_heads != nullptr && b < s.data_buckets; ++b) {
            KvLink* head = s.data_heads[b];
            for (KvLink* l = head->next; l != head; l = l->next) {
                const auto* p = static_cast<const DataBuffer*>(l->owner);
                ++chained;
                EXPECT_FALSE(p->pos_low == 0xFFFFFFFFu && p->pos_high == 0xFFFFFFFFu);
                EXPECT_EQ(((p->pos_low >> s.data_page_shift) + static_cast<uint32_t>(p->filno)) % s.data_buckets, b);
                for (KvLink* m = l->next; m != head; m = m->next) {
                    const auto* o = static_cast<const DataBuffer*>(m->owner);
                    EXPECT_FALSE(o->filno == p->filno && o->pos_low == p->pos_low && o->pos_high == p->pos_high);
                }
            }
        }
        if (s.data_heads != nullptr) {
            EXPECT_EQ(chained, used);
        }
    }
};

TEST_F(PageCache, RandomTrafficMatchesAModelOfTheFile)
{
    begin(6, 50);
    std::mt19937 rng(20261215);
    constexpr uint32_t kSize = 64 * 1024;
    std::string model(kSize, '\0');
    for (auto& c : model) c = static_cast<char>(rng());
    FCB* a = data_file(1, model);
    std::string model_b(kSize, 'b');
    FCB* b = data_file(2, model_b);
    a->cachequota = 2;
    b->cachequota = 1;
    std::vector<char> buf(12000);
    for (int step = 0; step < 3000; ++step) {
        const bool on_a = rng() % 3 != 0;
        FCB* f = on_a ? a : b;
        std::string& m = on_a ? model : model_b;
        const int what = static_cast<int>(rng() % 20);
        uint32_t len = rng() % 3 == 0 ? (rng() % 4 + 1) * 2048 : rng() % 9000 + 1;
        uint32_t pos = rng() % (kSize - len);
        if (rng() % 4 == 0) pos = pos / 2048 * 2048;
        uint32_t done = 0;
        if (what < 9) {
            ASSERT_EQ(ikvio81x(0, f, 0, pos, buf.data(), static_cast<int32_t>(len), &done, 0), 0);
            ASSERT_EQ(done, len);
            ASSERT_EQ(std::memcmp(buf.data(), m.data() + pos, len), 0) << "step " << step;
        } else if (what < 18) {
            for (uint32_t i = 0; i < len; ++i) buf[i] = static_cast<char>(rng());
            const uint32_t mode = what == 17 ? 33 : 1;
            ASSERT_EQ(ikvio81x(mode, f, 0, pos, buf.data(), static_cast<int32_t>(len), &done, 0), 0);
            ASSERT_EQ(done, len);
            std::memcpy(m.data() + pos, buf.data(), len);
        } else if (what == 18) {
            ASSERT_EQ(kvflushcache(f, static_cast<int32_t>(rng() % 3) - 1), 0);
        } else {
            ASSERT_EQ(kvcachequota(f, rng() % 2 ? 35 : 36), 0);
            if (f->cachequota == 0 && rng() % 2) f->cachequota = 2;
        }
        check_invariants();
        if (HasFailure()) return;
    }
    ASSERT_EQ(kvflushcache(a, 0), 0);
    ASSERT_EQ(kvflushcache(b, 0), 0);
    EXPECT_EQ(disk(1), model);
    EXPECT_EQ(disk(2), model_b);
    EXPECT_EQ(inst().data_pages_in_use, 0u);
    EXPECT_GT(inst().data_cache_hits, 0u);
}

TEST_F(PageCache, LongReadTouchesOnlyItsEndPages)
{
    begin(4);
    FCB* f = data_file(1, std::string(20000, 'x'));
    std::vector<char> buf(10000);
    uint32_t done = 0;
    ASSERT_EQ(ikvio81x(0, f, 0, 1000, buf.data(), 10000, &done, 0), 0);
    EXPECT_EQ(done, 10000u);
    ASSERT_EQ(io().size(), 3u);
    EXPECT_EQ(io()[0].pos, 0u);
    EXPECT_EQ(io()[0].len, 2048u);
    EXPECT_EQ(io()[1].pos, 2048u);     // the whole pages in one call
    EXPECT_EQ(io()[1].len, 8192u);
    EXPECT_EQ(io()[2].pos, 10240u);
    EXPECT_EQ(io()[2].len, 2048u);
    EXPECT_EQ(inst().data_pages_in_use, 2u);

    // a cached page in the middle splits the direct read into runs
    io().clear();
    ASSERT_EQ(ikvio81x(0, f, 0, 4096, buf.data(), 10, &done, 0), 0);
    io().clear();
    ASSERT_EQ(ikvio81x(0, f, 0, 1000, buf.data(), 10000, &done, 0), 0);
    ASSERT_EQ(io().size(), 2u);
    EXPECT_EQ(io()[0].pos, 2048u);
    EXPECT_EQ(io()[0].len, 2048u);
    EXPECT_EQ(io()[1].pos, 6144u);
    EXPECT_EQ(io()[1].len, 4096u);
}

TEST_F(PageCache, WritesThatNeedNoPreRead)
{
    begin(4);
    FCB* f = data_file(1, std::string(4096, 'o'));
    std::string page(2048, 'P');
    ASSERT_EQ(ikvio81x(1, f, 0, 2048, page.data(), 2048, nullptr, 0), 0);   // whole page
    ASSERT_EQ(ikvio81x(1, f, 0, 6144 + 10, page.data(), 100, nullptr, 0), 0);  // beyond the end
    EXPECT_TRUE(io().empty());
    ASSERT_EQ(kvflushcache(f, 0), 0);
    const std::string d = disk(1);
    EXPECT_EQ(d.substr(2048, 2048), page);
    ASSERT_EQ(d.size(), 6144u + 110);
    EXPECT_EQ(d.substr(6144, 10), std::string(10, '\xFF'));
    EXPECT_EQ(d.substr(6154, 100), std::string(100, 'P'));
}

// A write of no bytes changes nothing, cached as past the cache: no page
// grows over the bytes before it, so the file keeps its size.
TEST_F(PageCache, EmptyWriteBeyondTheDataLeavesTheFileAlone)
{
    begin(4);
    FCB* f = data_file(1, std::string(3000, 'e'));
    char c = 'x';
    for (uint32_t at : {3000u + 500u, 2 * 2048u + 700u}) {
        uint32_t done = 7;
        ASSERT_EQ(ikvio81x(1, f, 0, at, &c, 0, &done, 0), 0) << at;
        EXPECT_EQ(done, 0u);
    }
    ASSERT_EQ(kvflushcache(f, 0), 0);
    const std::string d = disk(1);
    EXPECT_EQ(d.size(), 3000u);
    EXPECT_TRUE(d == std::string(3000, 'e'));
    check_invariants();
}

TEST_F(PageCache, ReadPastTheDataReturns36WithWhatExists)
{
    begin(4);
    FCB* f = data_file(1, std::string(3000, 'e'));
    char buf[64];
    uint32_t done = 0;
    EXPECT_EQ(ikvio81x(0, f, 0, 2960, buf, 50, &done, 0), 36);
    EXPECT_EQ(done, 40u);
    EXPECT_EQ(inst().uerr_cod, 36);
    EXPECT_EQ(std::string(buf, 40), std::string(40, 'e'));
    // the file without 8-byte offsets refuses positions past 4 GB
    EXPECT_EQ(ikvio81x(0, f, 1, 0, buf, 10, &done, 0), 36);
    EXPECT_EQ(ikvio81x(1, f, 0, 0xFFFFFFF0u, buf, 20, &done, 0), 39);
}

TEST_F(PageCache, QuotasAndTheDedicatedLimit)
{
    begin(100, 25);
    FCB* f = data_file(1, std::string(100 * 2048, 'q'));
    FCB* g = data_file(2, std::string(20 * 2048, 'g'));
    f->cachequota = 50;
    g->cachequota = 5;
    char c;
    for (uint32_t i = 0; i < 40; ++i) ASSERT_EQ(ikvio81x(0, f, 0, i * 2048, &c, 1, nullptr, 0), 0);
    EXPECT_EQ(f->cachecount, 25u);
    EXPECT_EQ(inst().dedicated_pages, 25u);
    for (uint32_t i = 0; i < 8; ++i) ASSERT_EQ(ikvio81x(0, g, 0, i * 2048, &c, 1, nullptr, 0), 0);
    EXPECT_EQ(g->cachecount, 0u);   // the limit is reached
    check_invariants();

    ASSERT_EQ(kvflushcache(f, -1), 0);   // -1 drops like 0
    EXPECT_EQ(f->cachecount, 0u);
    for (uint32_t i = 10; i < 18; ++i) ASSERT_EQ(ikvio81x(0, g, 0, i * 2048, &c, 1, nullptr, 0), 0);
    EXPECT_EQ(g->cachecount, 5u);
    g->cachequota = 3;
    ASSERT_EQ(kvcachequota(g, 36), 0);
    EXPECT_EQ(g->cachecount, 0u);
    EXPECT_EQ(g->cachequota, 3u);
    ASSERT_EQ(kvcachequota(g, 35), 0);
    EXPECT_EQ(g->cachequota, 0u);
    check_invariants();
}

TEST_F(PageCache, NoDedicationWithoutALimit)
{
    for (uint32_t share : {0u, 100u}) {
        begin(10, share);
        FCB* f = data_file(1, std::string(10 * 2048, 'n'));
        f->cachequota = 5;
        char c;
        for (uint32_t i = 0; i < 8; ++i) ASSERT_EQ(ikvio81x(0, f, 0, i * 2048, &c, 1, nullptr, 0), 0);
        EXPECT_EQ(inst().dedicated_pages, 0u) << share;
        recorder_.reset();
    }
}

TEST_F(PageCache, DirectWriteReturnsDedicatedPagesToThePool)
{
    begin(4, 50);
    FCB* f = data_file(1, std::string(5 * 2048, 'w'));
    f->cachequota = 2;
    char c;
    ASSERT_EQ(ikvio81x(0, f, 0, 2048, &c, 1, nullptr, 0), 0);
    ASSERT_EQ(ikvio81x(0, f, 0, 4096, &c, 1, nullptr, 0), 0);
    ASSERT_EQ(f->cachecount, 2u);
    std::string data(100 + 2 * 2048 + 100, 'N');
    ASSERT_EQ(ikvio81x(1, f, 0, 2048 - 100, data.data(), static_cast<int32_t>(data.size()), nullptr, 0), 0);
    // pages 1 and 2 are gone; the tail page 3 took one of the freed slots
    uint32_t len = 2048;
    EXPECT_EQ(kvcachefind(1, 0, 2048, kCacheProbe, &len), nullptr);
    EXPECT_EQ(kvcachefind(1, 0, 4096, kCacheProbe, &len), nullptr);
    EXPECT_EQ(f->cachecount, 1u);
    EXPECT_EQ(inst().dedicated_pages, 1u);
    check_invariants();
    std::string back(data.size(), '\0');
    ASSERT_EQ(ikvio81x(0, f, 0, 2048 - 100, back.data(), static_cast<int32_t>(back.size()), nullptr, 0), 0);
    EXPECT_EQ(back, data);
}

TEST_F(PageCache, FailedDirectWriteKeepsTheWritesItDidNotCover)
{
    begin(4);
    FCB* f = data_file(1, std::string(8 * 2048, 'o'));
    const std::string earlier(100, 'A');
    ASSERT_EQ(ikvio81x(1, f, 0, 3 * 2048, const_cast<char*>(earlier.data()), 100, nullptr, 0), 0);
    recorder_->fail_writes(true);
    std::string later(4 * 2048, 'L');
    EXPECT_NE(ikvio81x(1, f, 0, 2 * 2048, later.data(), static_cast<int32_t>(later.size()), nullptr, 0), 0);
    recorder_->fail_writes(false);
    ASSERT_EQ(kvflushcache(f, 0), 0);
    const std::string d = disk(1);
    EXPECT_EQ(d.substr(3 * 2048, 100), earlier);   // the acknowledged write reached the disk
    check_invariants();
}

TEST_F(PageCache, PagesALongReadCopiesCountAsUsed)
{
    begin(4);
    FCB* f = data_file(1, std::string(8 * 2048, 'u'));
    char c;
    for (uint32_t page = 1; page <= 4; ++page) ASSERT_EQ(ikvio81x(0, f, 0, page * 2048, &c, 1, nullptr, 0), 0);
    // page 1 is the least recently used until a long read copies it
    std::vector<char> out(2048);
    uint32_t done = 0;
    ASSERT_EQ(kvcachebulkread(f, 0, 2048, out.data(), 2048, &done), 0);
    ASSERT_EQ(ikvio81x(0, f, 0, 5 * 2048, &c, 1, nullptr, 0), 0);
    uint32_t len = 2048;
    EXPECT_NE(kvcachefind(1, 0, 2048, kCacheProbe, &len), nullptr);
    EXPECT_EQ(kvcachefind(1, 0, 2 * 2048, kCacheProbe, &len), nullptr);   // the victim
    check_invariants();
}

TEST_F(PageCache, WithoutDataPagesEverythingGoesToTheDisk)
{
    begin(0);
    FCB* f = data_file(1, std::string(4 * 2048, 'z'));
    kvcacheinval(f, 0, 0, 4 * 2048);
    uint32_t len = 2048;
    EXPECT_EQ(kvcachefind(1, 0, 0, kCacheProbe, &len), nullptr);
    std::string data(3000, 'w');
    ASSERT_EQ(ikvio81x(1, f, 0, 100, data.data(), 3000, nullptr, 0), 0);
    std::string back(3000, '\0');
    ASSERT_EQ(ikvio81x(0, f, 0, 100, back.data(), 3000, nullptr, 0), 0);
    EXPECT_EQ(back, data);
    EXPECT_EQ(disk(1).substr(100, 3000), data);
}

TEST_F(PageCache, FailedVictimWriteBackChangesNothing)
{
    begin(1);
    FCB* f = data_file(1, std::string(8192, 'v'));
    f->cachequota = 0;
    ASSERT_EQ(ikvio81x(1, f, 0, 10, const_cast<char*>("changed"), 7, nullptr, 0), 0);
    DataBuffer* page = inst().data_buffer_chain;
    ASSERT_EQ(page->dirty, 1);
    recorder_->fail_writes(true);
    char c;
    EXPECT_EQ(ikvio81x(0, f, 0, 4096, &c, 1, nullptr, 0), 37);
    EXPECT_EQ(page->dirty, 1);
    EXPECT_EQ(page->pos_low, 0u);
    EXPECT_EQ(std::memcmp(page->data + 10, "changed", 7), 0);
    EXPECT_EQ(inst().data_pages_in_use, 1u);
    check_invariants();
    EXPECT_TRUE(log_has("FAILED IO: kvwrtbuf..."));
    recorder_->fail_writes(false);
    ASSERT_EQ(kvflushcache(f, 0), 0);
    EXPECT_EQ(disk(1).substr(10, 7), "changed");
}

TEST_F(PageCache, PageReadFailureFreesThePage)
{
    begin(2);
    FCB* f = data_file(1, std::string(8192, 'r'));
    recorder_->fail_reads(true);
    char c;
    EXPECT_EQ(ikvio81x(0, f, 0, 100, &c, 1, nullptr, 0), 748);
    EXPECT_EQ(inst().data_pages_in_use, 0u);
    check_invariants();
    recorder_->fail_reads(false);
    ASSERT_EQ(ikvio81x(0, f, 0, 100, &c, 1, nullptr, 0), 0);
    EXPECT_EQ(c, 'r');
}

// A page encoding that flips every byte with 0x5A, in place.
uint8_t* flip_pages(uint8_t* buffer, uint32_t, uint32_t, uint32_t length, int, uint32_t,
                    const uint8_t*, uint32_t, int)
{
    for (uint32_t i = 0; i < length; ++i) buffer[i] ^= 0x5A;
    return buffer;
}

TEST_F(PageCache, StoredBytesWrittenPastTheCacheAreNotTakenAsPlainOnes)
{
    begin(2);
    std::string stored(4096, static_cast<char>('p' ^ 0x5A));
    FCB* f = data_file(1, stored);
    uint8_t key = 1;
    f->enc_mode = 1;
    f->enc_keylen = 1;
    f->enc_start = 1;
    f->enc_key = &key;
    inst().page_encode_hook = flip_pages;
    char c;
    ASSERT_EQ(ikvio81x(1, f, 0, 2048 + 10, const_cast<char*>("dirty"), 5, nullptr, 0), 0);   // cached
    ASSERT_EQ(ikvio81x(0, f, 0, 2048, &c, 1, nullptr, 0), 0);
    ASSERT_EQ(c, 'p');
    std::string raw(16, static_cast<char>('R' ^ 0x5A));
    ASSERT_EQ(ikvio81x(kIoModeRaw | kIoModeNoCache | kIoModeWrite, f, 0, 2048 + 64, raw.data(), 16, nullptr, 0), 0);
    char back[16];
    ASSERT_EQ(ikvio81x(0, f, 0, 2048 + 64, back, 16, nullptr, 0), 0);
    EXPECT_EQ(std::string(back, 16), std::string(16, 'R'));
    ASSERT_EQ(ikvio81x(0, f, 0, 2048 + 10, back, 5, nullptr, 0), 0);
    EXPECT_EQ(std::string(back, 5), "dirty");   // the pending write was not lost
    ASSERT_EQ(kvflushcache(f, 0), 0);
    const std::string d = disk(1);
    EXPECT_EQ(d.substr(2048 + 64, 16), raw);
    EXPECT_EQ(d[2048 + 10], static_cast<char>('d' ^ 0x5A));
    inst().page_encode_hook = nullptr;
}

TEST_F(PageCache, DirectHeaderWriteDoesNotComeBackFromACachedPage)
{
    begin(2);
    FCB* f = data_file(1, std::string(4096, '\0'));
    ASSERT_EQ(ikvio81x(1, f, 0, 200, const_cast<char*>("rec"), 3, nullptr, 0), 0);   // page 0 dirty
    hset32(f, hdroff::kEntries, 1234);
    ASSERT_EQ(ikvio81x(0x11, f, 0, 0, f->hdr, 128, nullptr, 0), 0);   // header past the cache
    ASSERT_EQ(kvflushcache(f, 0), 0);
    const std::string d = disk(1);
    EXPECT_EQ(rd32(reinterpret_cast<const uint8_t*>(d.data()) + 24), 1234u);
    EXPECT_EQ(d.substr(200, 3), "rec");
}

// A stand-alone FCB lies outside the file table and carries file number 0;
// the pages cached under number 0 belong to the table's file 0, so a write
// of the stand-alone file must not reach them, patched or evicted.
TEST_F(PageCache, StandAloneWritesLeaveThePagesOfFileZeroAlone)
{
    begin(4);
    FCB* f = data_file(0, std::string(4096, 't'));
    ASSERT_EQ(ikvio81x(1, f, 0, 10, const_cast<char*>("table"), 5, nullptr, 0), 0);   // page 0 dirty

    write_file(path("alone.dat"), std::string(4096, 's'));
    auto alone = std::make_unique<FCB>();
    std::strncpy(alone->name, path("alone.dat").c_str(), sizeof alone->name - 1);
    alone->filno = 0;
    alone->status = kFcbStandAlone;
    alone->first = alone.get();
    alone->host = alone.get();
    alone->mirrorhandle = kInvalidOsHandle;
    alone->oshandle = kvOsOpenFile(alone.get(), alone->name, 0);
    ASSERT_NE(alone->oshandle, kInvalidOsHandle);
    std::string header(64, 'H');
    ASSERT_EQ(ikvio81x(0x11, alone.get(), 0, 0, header.data(), 64, nullptr, 0), 0);
    std::string stored(16, 'R');
    ASSERT_EQ(ikvio81x(kIoModeRaw | kIoModeNoCache | kIoModeWrite, alone.get(), 0, 2048, stored.data(), 16,
                       nullptr, 0), 0);
    kvOsCloseFile(alone.get(), alone->oshandle);

    uint32_t len = 2048;
    DataBuffer* page = kvcachefind(0, 0, 0, kCacheProbe, &len);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->dirty, 1);
    char back[20];
    ASSERT_EQ(ikvio81x(0, f, 0, 0, back, 20, nullptr, 0), 0);
    EXPECT_EQ(std::string(back, 20), std::string(10, 't') + "table" + std::string(5, 't'));
    ASSERT_EQ(kvflushcache(f, 0), 0);
    EXPECT_TRUE(disk(0) == std::string(10, 't') + "table" + std::string(4096 - 15, 't'));
    const std::string other = read_file(path("alone.dat"));
    EXPECT_EQ(other.substr(0, 64), header);
    EXPECT_EQ(other.substr(2048, 16), stored);
    check_invariants();
}

// The hash chain of a page ignores the position's high word: pages 4 GB
// apart share a chain and must still be told apart.
TEST_F(PageCache, PagesFourGigabytesApartStayApart)
{
    begin(8);
    FCB* f = data_file(1, std::string(8192, 'l'));
    hset16(f, hdroff::kXModeBits, kXbHuge);
    hset64(f, hdroff::kPhyrec, (uint64_t{1} << 32) + 8191);
    ASSERT_EQ(ikvio81x(1, f, 1, 2048 + 10, const_cast<char*>("HIGH"), 4, nullptr, 0), 0);
    char back[4];
    ASSERT_EQ(ikvio81x(0, f, 0, 2048 + 10, back, 4, nullptr, 0), 0);
    EXPECT_EQ(std::string(back, 4), "llll");
    ASSERT_EQ(ikvio81x(1, f, 0, 2048 + 20, const_cast<char*>("LOW!"), 4, nullptr, 0), 0);
    ASSERT_EQ(ikvio81x(0, f, 1, 2048 + 10, back, 4, nullptr, 0), 0);
    EXPECT_EQ(std::string(back, 4), "HIGH");
    check_invariants();
    ASSERT_EQ(kvflushcache(f, 0), 0);
    ASSERT_EQ(ikvio81x(0x10, f, 1, 2048 + 10, back, 4, nullptr, 0), 0);
    EXPECT_EQ(std::string(back, 4), "HIGH");
    ASSERT_EQ(ikvio81x(0x10, f, 0, 2048 + 10, back, 4, nullptr, 0), 0);
    EXPECT_EQ(std::string(back, 4), "llll");
    ASSERT_EQ(ikvio81x(0x10, f, 0, 2048 + 20, back, 4, nullptr, 0), 0);
    EXPECT_EQ(std::string(back, 4), "LOW!");
}

// A superfile member whose host is missing has no file to write to: a
// cached transfer fails with 61 as a direct one does, instead of leaving a
// page that no write-back can ever take and that, first in line as a
// victim, fails every other file's miss.
TEST_F(PageCache, MemberWithoutAHostFailsWith61)
{
    begin(2);
    FCB* f = data_file(1, std::string(8192, 'o'));
    FCB* member = kvallocfcb(5);
    member->first = member;
    member->status = kFcbOpen;
    member->oshandle = kFcbNoHandle;
    hset16(member, hdroff::kSuperRole, 2);
    std::string page(2048, 'M');
    uint32_t done = 9;
    EXPECT_EQ(ikvio81x(1, member, 0, 0, page.data(), 2048, &done, 0), 61);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(ikvio81x(1, member, 0, 100, page.data(), 10, nullptr, 0), 61);
    EXPECT_EQ(ikvio81x(0, member, 0, 100, page.data(), 10, nullptr, 0), 61);
    EXPECT_EQ(inst().data_pages_in_use, 0u);
    check_invariants();
    char c = 0;
    for (uint32_t at : {0u, 2048u, 4096u}) {
        ASSERT_EQ(ikvio81x(0, f, 0, at, &c, 1, nullptr, 0), 0) << at;
        EXPECT_EQ(c, 'o');
    }
}

// Reads, writes, write-backs and flushes that fail at random, over three
// files with quotas: whatever fails, the structures stay whole (every page
// on the ring or dedicated, chains and counts true) and the cache goes on
// serving the files.
TEST_F(PageCache, RandomFailuresLeaveTheStructuresWhole)
{
    begin(8, 50);
    std::mt19937 rng(4711);
    FCB* files[3];
    for (int i = 0; i < 3; ++i) {
        files[i] = data_file(static_cast<int16_t>(i + 1), std::string(12 * 2048, 'f'), 16 * 2048);
        files[i]->cachequota = static_cast<uint32_t>(i + 1);
    }
    std::vector<char> buf(4 * 2048, 'w');
    int failures = 0;
    for (int step = 0; step < 1500; ++step) {
        FCB* f = files[rng() % 3];
        const bool fail = rng() % 5 == 0;
        recorder_->fail_reads(fail && rng() % 2);
        recorder_->fail_writes(fail);
        const uint32_t len = rng() % 4 == 0 ? 2048 * (1 + rng() % 3) + rng() % 100 : 1 + rng() % 300;
        const uint32_t pos = rng() % (14 * 2048 - len);
        const uint32_t what = rng() % 10;
        int16_t rc = 0;
        if (what < 4) {
            rc = ikvio81x(0, f, 0, pos, buf.data(), static_cast<int32_t>(len), nullptr, 0);
        } else if (what < 8) {
            rc = ikvio81x(what == 7 ? 33 : 1, f, 0, pos, buf.data(), static_cast<int32_t>(len), nullptr, 0);
        } else if (what == 8) {
            rc = kvflushcache(f, static_cast<int32_t>(rng() % 3) - 1);
        } else {
            rc = kvcachequota(f, rng() % 2 ? 35 : 36);
            if (f->cachequota == 0) f->cachequota = 1 + rng() % 3;
        }
        if (rc != 0 && rc != 36) ++failures;
        recorder_->fail_reads(false);
        recorder_->fail_writes(false);
        check_invariants();
        if (HasFailure()) {
            ADD_FAILURE() << "step " << step;
            return;
        }
    }
    EXPECT_GT(failures, 50);
    for (FCB* f : files) {
        ASSERT_EQ(kvflushcache(f, 0), 0);
        EXPECT_EQ(f->cachecount, 0u);
    }
    EXPECT_EQ(inst().data_pages_in_use, 0u);
    EXPECT_EQ(inst().dedicated_pages, 0u);
    check_invariants();
}

// Where every page sits, as the replacement rules put it: a model of the
// pages (which file and page each holds, dedicated or on the LRU ring, the
// ring's order) driven by random traffic of three files with quotas under a
// dedicated-page limit, and compared with the cache after every step.
class PagePlacement : public PageCache {
protected:
    static constexpr uint32_t kP = 2048;
    struct Slot {
        bool used = false;
        int32_t file = -1;
        uint32_t page = 0;
        bool dedicated = false;
    };
    std::vector<Slot> slots;
    std::vector<int> ring;                 // front: least recently used
    uint32_t quota[4] = {};
    uint32_t held[4] = {};
    uint32_t total = 0;
    uint32_t limit = 0;

    void unring(int i) { ring.erase(std::find(ring.begin(), ring.end(), i)); }
    void to_back(int i)
    {
        if (!slots[i].dedicated) unring(i);
        ring.push_back(i);
    }
    void to_front(int i)
    {
        if (!slots[i].dedicated) unring(i);
        ring.insert(ring.begin(), i);
    }
    void release(int i, bool front)
    {
        Slot& sl = slots[i];
        const bool was = sl.dedicated;
        if (front) to_front(i); else to_back(i);
        if (was) {
            --held[sl.file];
            --total;
            sl.dedicated = false;
        }
    }
    void dedicate(int i)
    {
        unring(i);
        slots[i].dedicated = true;
        ++held[slots[i].file];
        ++total;
    }
    int cached(int32_t file, uint32_t page)
    {
        for (size_t i = 0; i < slots.size(); ++i) {
            if (slots[i].used && slots[i].file == file && slots[i].page == page) return static_cast<int>(i);
        }
        return -1;
    }
    void hit(int i)
    {
        const int32_t f = slots[i].file;
        const uint32_t Q = quota[f], D = held[f];
        if (Q == 0 || D > Q || total > limit) {
            release(i, false);
        } else if (D < Q && total < limit) {
            if (!slots[i].dedicated) dedicate(i);
        } else if (!slots[i].dedicated) {
            to_back(i);
        }
    }
    void find(int32_t file, uint32_t page)
    {
        const int i = cached(file, page);
        if (i >= 0) return hit(i);
        const int v = ring.front();
        slots[v] = Slot{true, file, page, false};
        if (held[file] < quota[file] && total < limit) {
            dedicate(v);
        } else {
            to_back(v);
        }
    }
    void drop(int i)
    {
        release(i, true);
        slots[i] = Slot{};
    }

    void compare(int step)
    {
        EngineInstanceState& s = inst();
        std::vector<const DataBuffer*> pages;
        for (const DataBuffer* p = s.data_buffer_chain; p; p = p->next) pages.push_back(p);
        ASSERT_EQ(pages.size(), slots.size());
        for (size_t i = 0; i < pages.size(); ++i) {
            const DataBuffer* p = pages[i];
            const bool used = !(p->pos_low == 0xFFFFFFFFu && p->pos_high == 0xFFFFFFFFu);
            ASSERT_EQ(used, slots[i].used) << "step " << step << " page " << i;
            if (used) {
                ASSERT_EQ(p->filno, slots[i].file) << "step " << step << " page " << i;
                ASSERT_EQ(p->pos_low, slots[i].page * kP) << "step " << step << " page " << i;
            }
            ASSERT_EQ(p->lru.next == nullptr, slots[i].dedicated) << "step " << step << " page " << i;
        }
        std::vector<int> order;
        for (KvLink* l = s.data_lru->next; l != s.data_lru; l = l->next) {
            order.push_back(static_cast<int>(std::find(pages.begin(), pages.end(), l->owner) - pages.begin()));
        }
        ASSERT_EQ(order, ring) << "step " << step;
        for (int f = 1; f <= 3; ++f) ASSERT_EQ(s.fcb_table[f]->cachecount, held[f]) << "step " << step;
        ASSERT_EQ(s.dedicated_pages, total) << "step " << step;
    }
};

TEST_F(PagePlacement, RandomTrafficOfThreeFilesKeepsTheReplacementRules)
{
    constexpr uint32_t kPages = 10;
    constexpr uint32_t kFilePages = 16;
    begin(kPages, 50);
    limit = inst().data_buffer_share;
    ASSERT_EQ(limit, 5u);
    slots.resize(kPages);
    for (uint32_t i = 0; i < kPages; ++i) ring.push_back(static_cast<int>(i));
    std::mt19937 rng(1512);
    std::string model[4];
    FCB* files[4] = {};
    for (int f = 1; f <= 3; ++f) {
        model[f] = std::string(kFilePages * kP, static_cast<char>('a' + f));
        files[f] = data_file(static_cast<int16_t>(f), model[f]);
    }
    // The quotas of files 1 and 2 come from per-name settings of type 1 (in
    // bytes; the cache takes whole pages), read when a quota that is off is
    // switched on, as an open reads them. File 3 has none.
    const uint32_t setting_pages[4] = {0, 3, 2, 0};
    const struct { const char* pattern; uint32_t bytes; } settings[] = {
        {"*d1.dat", 3 * kP + 100}, {"*D2.DAT", 2 * kP}};
    for (const auto& st : settings) {
        std::string pattern = st.pattern;
        uint32_t bytes = st.bytes;
        ASSERT_EQ(kvAddFileSetting(pattern.data(), &bytes, nullptr, 1, 1), 0);
    }
    for (int f = 1; f <= 3; ++f) {
        ASSERT_EQ(kvcachequota(files[f], 36), 0);
        quota[f] = files[f]->cachequota;
        ASSERT_EQ(quota[f], setting_pages[f]) << f;
    }
    std::vector<char> buf(4 * kP);
    for (int step = 0; step < 2500; ++step) {
        const int f = 1 + static_cast<int>(rng() % 3);
        FCB* fcb = files[f];
        const uint32_t what = rng() % 20;
        uint32_t page = rng() % (kFilePages - 3);
        if (what < 8) {   // a read inside one page
            const uint32_t at = page * kP + rng() % (kP - 8);
            ASSERT_EQ(ikvio81x(0, fcb, 0, at, buf.data(), 8, nullptr, 0), 0);
            ASSERT_EQ(std::memcmp(buf.data(), model[f].data() + at, 8), 0) << "step " << step;
            find(f, page);
        } else if (what < 14) {   // a write inside one page
            const uint32_t at = page * kP + rng() % (kP - 8);
            for (int i = 0; i < 8; ++i) buf[i] = static_cast<char>(rng());
            ASSERT_EQ(ikvio81x(rng() % 4 ? 1 : 33, fcb, 0, at, buf.data(), 8, nullptr, 0), 0);
            std::memcpy(model[f].data() + at, buf.data(), 8);
            find(f, page);
        } else if (what < 15) {   // a long read: its first page, two pages probed, a tail
            const uint32_t at = page * kP;
            const uint32_t len = 3 * kP + 1;
            ASSERT_EQ(ikvio81x(0, fcb, 0, at, buf.data(), static_cast<int32_t>(len), nullptr, 0), 0);
            ASSERT_EQ(std::memcmp(buf.data(), model[f].data() + at, len), 0) << "step " << step;
            find(f, page);
            for (uint32_t k = 1; k <= 2; ++k) {
                const int i = cached(f, page + k);
                if (i >= 0) hit(i);
            }
            find(f, page + 3);
        } else if (what < 17) {   // a long write: the whole pages between go to the disk
            const uint32_t at = page * kP + kP - 100;
            const uint32_t len = 2 * kP + 200;
            for (uint32_t i = 0; i < len; ++i) buf[i] = static_cast<char>(rng());
            ASSERT_EQ(ikvio81x(1, fcb, 0, at, buf.data(), static_cast<int32_t>(len), nullptr, 0), 0);
            std::memcpy(model[f].data() + at, buf.data(), len);
            find(f, page);
            for (uint32_t k = 1; k <= 2; ++k) {
                const int i = cached(f, page + k);
                if (i >= 0) drop(i);
            }
            find(f, page + 3);
        } else if (what == 17) {
            const int32_t keep = static_cast<int32_t>(rng() % 3) - 1;
            ASSERT_EQ(kvflushcache(fcb, keep), 0);
            if (keep != 1) {
                for (size_t i = 0; i < slots.size(); ++i) {
                    if (slots[i].used && slots[i].file == f) drop(static_cast<int>(i));
                }
            }
        } else if (what == 18) {
            const int32_t code = rng() % 2 ? 35 : 36;
            const bool releases = quota[f] != 0 && held[f] > 0;
            ASSERT_EQ(kvcachequota(fcb, code), 0);
            if (code == 35) quota[f] = 0;
            if (code == 36 && quota[f] == 0) quota[f] = setting_pages[f];
            EXPECT_EQ(fcb->cachequota, quota[f]) << "step " << step;
            for (size_t i = 0; releases && i < slots.size() && held[f] > 0; ++i) {
                if (slots[i].used && slots[i].file == f && slots[i].dedicated) release(static_cast<int>(i), true);
            }
            if (fcb->cachequota == 0 && rng() % 2) quota[f] = fcb->cachequota = 1 + rng() % 4;   // as an open sets it
        } else if (quota[f] > 1) {   // a quota lowered under pages it holds: hits give them back
            quota[f] = fcb->cachequota = quota[f] - 1;
        }
        compare(step);
        check_invariants();
        if (HasFailure()) return;
    }
    for (int f = 1; f <= 3; ++f) {
        ASSERT_EQ(kvflushcache(files[f], 0), 0);
        EXPECT_TRUE(disk(static_cast<int16_t>(f)) == model[f]) << f;
    }
}

// Read-ahead, from the transfers at the seam: a run of misses on ascending
// pages reads the pages after the missed one in the same call, up to 64 KiB
// and an eighth of the cache, stopping before a cached page and at the end
// of the file's records; misses in any other order read one page each.
TEST_F(PageCache, AscendingMissesReadTheFollowingPagesInOneCall)
{
    begin(64);   // pages of 2048 bytes: at most 8 pages ahead
    constexpr uint32_t P = 2048;
    std::string content(40 * P + 100, '\0');
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / P);
    FCB* f = data_file(1, content);
    char c = 0;
    ASSERT_EQ(ikvio81x(0, f, 0, 5 * P + 3, &c, 1, nullptr, 0), 0);   // the next read would be cached
    io().clear();
    for (uint32_t page = 0; page < 40; ++page) {
        const uint32_t at = page * P + (page * 13) % P;
        const uint32_t len = 16;
        char got[16];
        ASSERT_EQ(ikvio81x(0, f, 0, at, got, static_cast<int32_t>(len), nullptr, 0), 0) << page;
        ASSERT_EQ(std::memcmp(got, content.data() + at, len), 0) << page;
        check_invariants();
    }
    struct Read {
        uint32_t pos, len;
    };
    const std::vector<Read> want = {
        {0, P},                               // a first miss: one page
        {P, P}, {2 * P, 3 * P},               // page 1 continues it: pages 2-4, stopped by cached page 5
        {6 * P, P},                           // after page 5, a hit, the run starts again
        {7 * P, P}, {8 * P, 8 * P},           // pages 8-15
        {16 * P, P}, {17 * P, 8 * P},         // page 16 continues the run: 17-24
        {25 * P, P}, {26 * P, 8 * P},
        {34 * P, P}, {35 * P, 5 * P},         // 35-39: page 40 is not whole in the file
    };
    ASSERT_EQ(io().size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_FALSE(io()[i].write);
        EXPECT_EQ(io()[i].pos, want[i].pos) << i;
        EXPECT_EQ(io()[i].len, want[i].len) << i;
    }
    // the part page at the end is read as it always was
    io().clear();
    ASSERT_EQ(ikvio81x(0, f, 0, 40 * P + 50, &c, 1, nullptr, 0), 0);
    EXPECT_EQ(c, content[40 * P + 50]);
    for (const Transfer& t : io()) {
        EXPECT_GE(t.pos, 40u * P);
        EXPECT_LE(t.len, P);
    }

    // descending and scattered misses read one page each
    ASSERT_EQ(kvflushcache(f, 0), 0);
    io().clear();
    for (uint32_t page : {30u, 29u, 28u, 3u, 17u, 9u, 31u, 12u}) {
        ASSERT_EQ(ikvio81x(0, f, 0, page * P, &c, 1, nullptr, 0), 0);
        EXPECT_EQ(c, content[page * P]);
    }
    ASSERT_EQ(io().size(), 8u);
    for (const Transfer& t : io()) EXPECT_EQ(t.len, P);
    check_invariants();
}

// A read-ahead whose read fails or comes back short is not an error of the
// read that started it: the missed page is there, the error words are as
// before, and the pages it did not bring are read when they are asked for.
// Pages read ahead of an encoded file are decoded like any other.
TEST_F(PageCache, ReadAheadFailuresStayInvisible)
{
    constexpr uint32_t P = 2048;
    struct Case {
        const char* what;
        bool fail;         // the read-ahead's read fails at the seam
        bool encoded;      // the file's pages are stored flipped
    };
    for (const Case& k : {Case{"failing read", true, false}, Case{"encoded pages", false, true},
                          Case{"encoded and failing", true, true}}) {
        SCOPED_TRACE(k.what);
        begin(32);
        std::string plain(12 * P, '\0');
        for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<char>('a' + i % 23 + i / P);
        std::string stored = plain;
        if (k.encoded)
            for (auto& ch : stored) ch = static_cast<char>(ch ^ 0x5A);
        FCB* f = data_file(1, stored);
        uint8_t key = 1;
        if (k.encoded) {
            f->enc_mode = 1;
            f->enc_keylen = 1;
            f->enc_start = 1;
            f->enc_key = &key;
            inst().page_encode_hook = flip_pages;
        }
        recorder_->fail_reads_at(2 * P, k.fail);
        inst().uerr_cod = 0;
        inst().sysiocod = 0;
        for (uint32_t page = 0; page < 12; ++page) {
            char got[8];
            ASSERT_EQ(ikvio81x(0, f, 0, page * P + 5, got, 8, nullptr, 0), 0) << page;
            EXPECT_EQ(std::string(got, 8), plain.substr(page * P + 5, 8)) << page;
            EXPECT_EQ(inst().uerr_cod, 0) << page;
            EXPECT_EQ(inst().sysiocod, 0) << page;
            check_invariants();
            // the read ahead of page 1 was the one that failed
            if (page == 1) {
                EXPECT_EQ(recorder_->failed(), k.fail ? 1 : 0);
                recorder_->fail_reads_at(0, false);
            }
        }
        inst().page_encode_hook = nullptr;
        ASSERT_EQ(kvflushcache(f, 0), 0);
        EXPECT_TRUE(disk(1) == stored);
        stop();
    }
}

// The encoder as the file layer meets it: the substitution mode codes only
// the bytes from the first encrypted position on, the cipher modes code the
// whole transfer they are given.
uint8_t* flip_like_the_encoder(uint8_t* buffer, uint32_t, uint32_t low, uint32_t length, int,
                               uint32_t skip_below, const uint8_t*, uint32_t, int mode)
{
    const uint32_t skip = mode < 2 && low < skip_below ? std::min(length, skip_below - low) : 0;
    for (uint32_t i = skip; i < length; ++i) buffer[i] ^= 0x5A;
    return buffer;
}

// A file encrypted from the middle on (the clear part before it was written
// earlier): a sequential run that starts in the clear part and reaches the
// encoded one brings every page as its own miss would, decoded or not.
TEST_F(PageCache, ReadAheadAcrossTheFirstEncryptedPageDecodesAsSinglePages)
{
    constexpr uint32_t P = 2048;
    for (uint16_t mode : {uint16_t{1}, uint16_t{2}}) {
        SCOPED_TRACE(mode);
        begin(64);
        std::string plain(20 * P + 10, '\0');
        for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<char>('A' + i % 29 + i / P);
        std::string stored = plain;
        for (size_t i = 4 * P; i < stored.size(); ++i) stored[i] = static_cast<char>(stored[i] ^ 0x5A);
        FCB* f = data_file(1, stored);
        uint8_t key = 1;
        f->enc_mode = mode;
        f->enc_keylen = 1;
        f->enc_unitsize = P;
        f->enc_start = 4 * P;
        f->enc_key = &key;
        inst().page_encode_hook = flip_like_the_encoder;
        uint32_t longest = 0;
        for (uint32_t page = 0; page < 20; ++page) {
            char got[8];
            const size_t before = io().size();
            ASSERT_EQ(ikvio81x(0, f, 0, page * P + 3, got, 8, nullptr, 0), 0) << page;
            EXPECT_EQ(std::string(got, 8), plain.substr(page * P + 3, 8)) << page;
            for (size_t t = before; t < io().size(); ++t) longest = std::max(longest, io()[t].len);
            check_invariants();
        }
        EXPECT_GT(longest, P);   // the runs were read ahead
        inst().page_encode_hook = nullptr;
        f->enc_keylen = 0;
        f->enc_key = nullptr;
        stop();
    }
}

// A transfer of a cipher file that starts in the clear part and reaches the
// first encrypted position moves its clear bytes as stored and its units
// through the cipher, both ways: what a page's own read gives back is what
// the long transfer wrote, and a long read gives what single pages hold.
TEST_F(PageCache, TransferAcrossTheFirstEncryptedPositionSplitsThere)
{
    constexpr uint32_t P = 2048;
    begin(8);
    std::string plain(8 * P, '\0');
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<char>('a' + i % 23 + i / P);
    std::string stored = plain;
    for (size_t i = 4 * P; i < stored.size(); ++i) stored[i] = static_cast<char>(stored[i] ^ 0x5A);
    FCB* f = data_file(1, stored);
    uint8_t key = 1;
    f->enc_mode = 2;
    f->enc_keylen = 1;
    f->enc_unitsize = P;
    f->enc_start = 4 * P;
    f->enc_key = &key;
    inst().page_encode_hook = flip_like_the_encoder;

    std::string got(3 * P, '\0');
    uint32_t done = 0;
    ASSERT_EQ(kvFileIO(0, f, 0, 0, 3 * P, got.data(), 3 * P, &done), 0);
    EXPECT_EQ(done, 3 * P);
    EXPECT_TRUE(got == plain.substr(3 * P, 3 * P));

    std::string fresh(3 * P, '\0');
    for (size_t i = 0; i < fresh.size(); ++i) fresh[i] = static_cast<char>(i * 7 + 1);
    ASSERT_EQ(kvFileIO(kIoWrite, f, 0, 0, 3 * P, fresh.data(), 3 * P, &done), 0);
    EXPECT_EQ(done, 3 * P);
    plain.replace(3 * P, 3 * P, fresh);
    for (uint32_t page = 0; page < 8; ++page) {
        std::string one(P, '\0');
        ASSERT_EQ(kvFileIO(0, f, 0, 0, page * P, one.data(), P, &done), 0);
        EXPECT_TRUE(one == plain.substr(page * P, P)) << page;
    }
    const std::string on_disk = disk(1);
    EXPECT_TRUE(on_disk.substr(3 * P, P) == fresh.substr(0, P));   // the clear page as written

    inst().page_encode_hook = nullptr;
    f->enc_keylen = 0;
    f->enc_key = nullptr;
    stop();
}

// Sequential runs of reads mixed with writes, flushes and quotas against a
// model of the file: read-ahead never takes a dirty page, never brings an old
// copy of a page that is cached, and keeps the structures whole.
TEST_F(PageCache, SequentialRunsAmongWritesMatchAModel)
{
    begin(48, 25);
    constexpr uint32_t P = 2048;
    constexpr uint32_t kSize = 96 * P;
    std::mt19937 rng(20261216);
    std::string model(kSize, '\0');
    for (auto& ch : model) ch = static_cast<char>(rng());
    FCB* f = data_file(1, model);
    f->cachequota = 3;
    std::vector<char> buf(3 * P);
    uint32_t ahead_reads = 0;
    for (int step = 0; step < 600; ++step) {
        const int what = static_cast<int>(rng() % 10);
        if (what < 5) {
            // a run of short reads over ascending pages
            uint32_t page = rng() % 90;
            const uint32_t pages = rng() % 30 + 1;
            for (uint32_t i = 0; i < pages && page < 96; ++i, ++page) {
                const uint32_t len = rng() % 200 + 1;
                const uint32_t at = page * P + rng() % (P - len);
                const size_t before = io().size();
                ASSERT_EQ(ikvio81x(0, f, 0, at, buf.data(), static_cast<int32_t>(len), nullptr, 0), 0);
                ASSERT_EQ(std::memcmp(buf.data(), model.data() + at, len), 0) << "step " << step;
                for (size_t t = before; t < io().size(); ++t)
                    if (!io()[t].write && io()[t].len > P) ++ahead_reads;
            }
        } else if (what < 9) {
            const uint32_t len = rng() % 3 == 0 ? 2 * P : rng() % 600 + 1;
            const uint32_t at = rng() % (kSize - len);
            for (uint32_t i = 0; i < len; ++i) buf[i] = static_cast<char>(rng());
            ASSERT_EQ(ikvio81x(1, f, 0, at, buf.data(), static_cast<int32_t>(len), nullptr, 0), 0);
            std::memcpy(model.data() + at, buf.data(), len);
        } else {
            ASSERT_EQ(kvflushcache(f, static_cast<int32_t>(rng() % 3) - 1), 0);
        }
        check_invariants();
        if (HasFailure()) return;
    }
    EXPECT_GT(ahead_reads, 0u);
    ASSERT_EQ(kvflushcache(f, 0), 0);
    EXPECT_TRUE(disk(1) == model);
}

// Every page that is not dirty holds the bytes the disk holds at its place:
// no write-back marks a page clean that did not reach the disk.
void expect_clean_pages_on_disk(const std::string& disk_bytes)
{
    const uint32_t P = static_cast<uint32_t>(kvCur().page_size);
    for (DataBuffer* p = kvCur().data_buffer_chain; p != nullptr; p = p->next) {
        if (p->pos_low == 0xFFFFFFFFu || p->dirty || p->valid <= 0) continue;
        const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(p->valid), P);
        ASSERT_LE(p->pos_low + n, disk_bytes.size());
        ASSERT_EQ(std::memcmp(p->data, disk_bytes.data() + p->pos_low, n), 0) << "page at " << p->pos_low;
    }
}

// Dirty pages that follow one another go back in one write (a page that
// leaves the cache or is flushed takes its dirty successors along): after
// random small writes, reads and flushes the disk is the model's, every
// clean page holds what the disk holds, and write-backs carried runs.
TEST_F(PageCache, WriteBackRunsMatchAModel)
{
    constexpr uint32_t P = 2048;
    constexpr uint32_t kPages = 24;
    begin(8);
    std::string model(kPages * P, 'a');
    FCB* f = data_file(1, model, (kPages + 4) * P);
    std::mt19937 rng(99);
    std::vector<char> buf(300);
    for (int step = 0; step < 4000; ++step) {
        const uint32_t what = rng() % 10;
        const uint32_t len = 1 + rng() % 300;
        const uint32_t pos = rng() % (kPages * P - len);
        if (what < 6) {
            for (uint32_t i = 0; i < len; ++i) buf[i] = static_cast<char>('b' + rng() % 20);
            ASSERT_EQ(ikvio81x(1, f, 0, pos, buf.data(), static_cast<int32_t>(len), nullptr, 0), 0);
            model.replace(pos, len, buf.data(), len);
        } else if (what < 9) {
            ASSERT_EQ(ikvio81x(0, f, 0, pos, buf.data(), static_cast<int32_t>(len), nullptr, 0), 0);
            ASSERT_EQ(std::string(buf.data(), len), model.substr(pos, len)) << "step " << step;
        } else {
            ASSERT_EQ(kvflushcache(f, rng() % 2 ? 1 : 0), 0);
        }
        if (step % 50 == 0) {
            expect_clean_pages_on_disk(disk(1));
            check_invariants();
            if (HasFailure()) FAIL() << "step " << step;
        }
    }
    ASSERT_EQ(kvflushcache(f, 0), 0);
    EXPECT_TRUE(disk(1) == model);
    size_t runs = 0;
    for (const auto& t : io()) runs += t.write && t.len > P ? 1 : 0;
    EXPECT_GT(runs, 100u) << "no request wrote more than one page: nothing went back in runs";
}

// The k-th write of a stretch of traffic that writes back runs fails: the
// request that met it fails when that was a single page's write (a failed
// run sends its first page again alone, which then goes through), no page
// is left clean that did not reach the disk, and once the disk takes
// writes again a flush loses nothing.
TEST_F(PageCache, FailedRunWriteBackLosesNoPage)
{
    constexpr uint32_t P = 2048;
    constexpr uint32_t kPages = 24;
    begin(8);
    int failures = 0;
    int run_failures = 0;
    for (int k = 1; k < 16; ++k) {   // a file number of its own each
        SCOPED_TRACE(k);
        const auto n = static_cast<int16_t>(k);
        std::string model(kPages * P, 'a');
        FCB* f = data_file(n, model, (kPages + 4) * P);
        std::mt19937 rng(static_cast<uint32_t>(k));
        int16_t first_error = 0;
        {
            SeamGuard guard;
            failing::countdown = k;
            failing::failed = 0;
            plat().file.write_at = failing::write_at;
            for (uint32_t i = 0; i < 3 * kPages; ++i) {
                const uint32_t page = (i + rng() % 3) % kPages;
                char mark[5];
                for (char& c : mark) c = static_cast<char>('c' + rng() % 20);
                const uint32_t at = page * P + rng() % (P - sizeof mark);
                const int16_t rc = ikvio81x(1, f, 0, at, mark, sizeof mark, nullptr, 0);
                if (rc == 0) {
                    model.replace(at, sizeof mark, mark, sizeof mark);
                } else if (first_error == 0) {
                    first_error = rc;
                }
            }
            plat().file.write_at = plat_defaults().file.write_at;
        }
        if (failing::failed == 0) break;
        ++failures;
        if (failing::failed_len > P) {
            ++run_failures;
        } else {
            EXPECT_NE(first_error, 0);
        }
        expect_clean_pages_on_disk(disk(n));
        check_invariants();
        ASSERT_EQ(kvflushcache(f, 0), 0);
        EXPECT_TRUE(disk(n) == model);
    }
    EXPECT_GT(failures, 3);
    EXPECT_GT(run_failures, 0);
}

}  // namespace

namespace {

// A damaged spot of the disk: every write that covers it fails, every other
// write goes through (so a page's own write fails only for the page that
// holds the spot).
uint64_t g_bad_spot = 0;
std::vector<Transfer> g_refused;   // the writes it refused
uint32_t write_unless_bad(OsHandle h, const void* b, uint32_t len, uint64_t pos, uint32_t* done)
{
    if (pos <= g_bad_spot && g_bad_spot < pos + len) {
        g_refused.push_back({true, pos, len});
        *done = 0;
        return 112;
    }
    return plat_defaults().file.write_at(h, b, len, pos, done);
}

}  // namespace

// Dirty pages 0..7 that would go back as one run, the disk refusing writes
// over a spot in page 3: only page 3's own write fails. A page that leaves
// the cache goes out whatever its run holds, and a flush writes, and a
// dropping flush keeps on disk, every page but page 3, which a keeping
// flush keeps dirty until the disk takes it.
TEST_F(PageCache, WriteBackAroundABadSpotFailsOnlyThatPage)
{
    constexpr uint32_t P = 2048;
    constexpr uint32_t kPages = 24;
    constexpr uint32_t kBadPage = 3;
    enum Way { kEvict, kFlushKeep, kFlushDrop, kFlushDropAll };
    for (Way way : {kEvict, kFlushKeep, kFlushDrop, kFlushDropAll}) {
        SCOPED_TRACE(way);
        begin(8);
        std::string model(kPages * P, 'a');
        FCB* f = data_file(1, model, (kPages + 4) * P);
        f->cachequota = 0;
        for (uint32_t page = 0; page < 8; ++page) {
            const std::string mark = "page " + std::to_string(page);
            ASSERT_EQ(ikvio81x(1, f, 0, page * P + 100, const_cast<char*>(mark.data()),
                               static_cast<int32_t>(mark.size()), nullptr, 0), 0);
            model.replace(page * P + 100, mark.size(), mark);
        }
        std::string on_disk_wanted = model;   // all but the bad page's change
        on_disk_wanted.replace(kBadPage * P, P, std::string(P, 'a'));
        SeamGuard guard;
        g_bad_spot = kBadPage * P + 700;
        plat().file.write_at = write_unless_bad;
        if (way == kEvict) {
            // reads elsewhere take the oldest pages, 0 first: 0, 1 and 2 go,
            // then page 3 cannot and stays where it is
            char c;
            for (uint32_t i = 0; i < kBadPage; ++i) {
                ASSERT_EQ(ikvio81x(0, f, 0, (12 + 2 * i) * P, &c, 1, nullptr, 0), 0) << i;
            }
            EXPECT_EQ(ikvio81x(0, f, 0, 20 * P, &c, 1, nullptr, 0), 37);
            const std::string d = disk(1);
            EXPECT_TRUE(d.substr(0, kBadPage * P) == model.substr(0, kBadPage * P));
            plat().file.write_at = plat_defaults().file.write_at;
            ASSERT_EQ(kvflushcache(f, 0), 0);
            EXPECT_TRUE(disk(1) == model);
        } else {
            const int32_t keep = way == kFlushKeep ? 1 : way == kFlushDrop ? 0 : -1;
            EXPECT_EQ(kvflushcache(f, keep), 37);
            EXPECT_TRUE(disk(1) == on_disk_wanted);
            plat().file.write_at = plat_defaults().file.write_at;
            ASSERT_EQ(kvflushcache(f, 0), 0);
            EXPECT_TRUE(disk(1) == (way == kFlushKeep ? model : on_disk_wanted));
        }
        check_invariants();
        stop();
    }
}

// The status log names the writes that failed as each page's own write
// would meet them: dirty pages 0..7, the disk refusing a spot in page 3,
// pages 0, 1 and 2 leave the cache (each run they start is refused, each
// page's own write goes through) and no write error is logged; page 3's
// own write then fails and is the one logged.
TEST_F(PageCache, ARefusedRunLogsNoWriteErrorOfItsOwn)
{
    constexpr uint32_t P = 2048;
    constexpr uint32_t kBadPage = 3;
    begin(8);
    std::string model(24 * P, 'a');
    FCB* f = data_file(1, model, 28 * P);
    f->cachequota = 0;
    for (uint32_t page = 0; page < 8; ++page) {
        char mark = static_cast<char>('0' + page);
        ASSERT_EQ(ikvio81x(1, f, 0, page * P + 100, &mark, 1, nullptr, 0), 0);
    }
    auto write_errors = [&] {
        std::vector<std::string> lines;
        for (const auto& e : log_entries()) {
            if (e.line.find("WRITE_ERR") != std::string::npos) lines.push_back(e.line);
        }
        return lines;
    };
    SeamGuard guard;
    g_bad_spot = kBadPage * P + 700;
    plat().file.write_at = write_unless_bad;
    char c;
    for (uint32_t i = 0; i < kBadPage; ++i) {
        ASSERT_EQ(ikvio81x(0, f, 0, (12 + 2 * i) * P, &c, 1, nullptr, 0), 0) << i;
    }
    EXPECT_EQ(write_errors(), std::vector<std::string>{});
    EXPECT_EQ(ikvio81x(0, f, 0, 20 * P, &c, 1, nullptr, 0), 37);
    const std::vector<std::string> logged = write_errors();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("at 0:1800x"), std::string::npos) << logged[0];
    EXPECT_NE(logged[0].find("bufsiz=2048"), std::string::npos) << logged[0];
    plat().file.write_at = plat_defaults().file.write_at;
}

// A run the mirror refuses while the primary takes it is no refused run:
// the write succeeds on the primary alone, and the mirror's write error is
// logged, as the first page's own write would log it without runs.
namespace {
OsHandle g_refusing_mirror = kInvalidOsHandle;
uint32_t write_unless_mirror(OsHandle h, const void* b, uint32_t len, uint64_t pos, uint32_t* done)
{
    if (h == g_refusing_mirror) {
        *done = 0;
        return 112;
    }
    return plat_defaults().file.write_at(h, b, len, pos, done);
}
}  // namespace

TEST_F(PageCache, ARunTheMirrorRefusesLogsTheMirrorsWriteError)
{
    constexpr uint32_t P = 2048;
    begin(8);
    const std::string model(24 * P, 'a');
    write_file(path("m1.dat"), model);
    FCB* f = data_file(1, model, 28 * P);
    f->cachequota = 0;
    g_refusing_mirror = attach_mirror(f, "m1.dat");
    ASSERT_NE(g_refusing_mirror, kInvalidOsHandle);
    for (uint32_t page = 0; page < 8; ++page) {
        char mark = static_cast<char>('0' + page);
        ASSERT_EQ(ikvio81x(1, f, 0, page * P + 100, &mark, 1, nullptr, 0), 0);
    }
    {
        SeamGuard guard;
        plat().file.write_at = write_unless_mirror;
        EXPECT_EQ(kvflushcache(f, 1), 0);
        plat().file.write_at = plat_defaults().file.write_at;
    }
    g_refusing_mirror = kInvalidOsHandle;
    size_t write_errors = 0;
    for (const auto& e : log_entries()) write_errors += e.line.find("WRITE_ERR") != std::string::npos ? 1 : 0;
    EXPECT_EQ(write_errors, 1u);
    // (the header written when the mirror went off lands in page 0 here)
    const std::string on_disk = disk(1);
    for (uint32_t page = 1; page < 8; ++page) EXPECT_EQ(on_disk[page * P + 100], static_cast<char>('0' + page));
    check_invariants();
}

// A flush writes each dirty page once, as without runs: with the disk
// refusing a spot in page 3 of dirty pages 0..7, page 3's own write is
// tried and logged once, whether the flush keeps or drops the pages and
// whether the pages are met in position order or against it (the pages
// after page 3 start their runs at it while it stays dirty).
TEST_F(PageCache, AFlushTriesAPageTheDiskRefusesOnce)
{
    constexpr uint32_t P = 2048;
    constexpr uint32_t kBadPage = 3;
    for (const bool descending : {false, true}) {
        for (const int32_t keep : {1, 0}) {
            SCOPED_TRACE(std::string(descending ? "descending" : "ascending") + (keep ? " keep" : " drop"));
            begin(8);
            std::string model(24 * P, 'a');
            FCB* f = data_file(1, model, 28 * P);
            f->cachequota = 0;
            // the pages are taken from the cache in its chain's order
            for (uint32_t i = 0; i < 8; ++i) {
                const uint32_t page = descending ? 7 - i : i;
                char mark = static_cast<char>('0' + page);
                ASSERT_EQ(ikvio81x(1, f, 0, page * P + 100, &mark, 1, nullptr, 0), 0);
            }
            {
                SeamGuard guard;
                g_bad_spot = kBadPage * P + 700;
                plat().file.write_at = write_unless_bad;
                g_refused.clear();
                EXPECT_EQ(kvflushcache(f, keep), 37);
                plat().file.write_at = plat_defaults().file.write_at;
            }
            size_t tries = 0;
            for (const auto& t : g_refused) tries += t.pos == kBadPage * P && t.len == P ? 1 : 0;
            EXPECT_EQ(tries, 1u) << "page " << kBadPage << " written alone";
            size_t failed = 0, write_errors = 0;
            for (const auto& e : log_entries()) {
                failed += e.line.find("FAILED IO: kvwrtbuf") != std::string::npos ? 1 : 0;
                write_errors += e.line.find("WRITE_ERR") != std::string::npos ? 1 : 0;
            }
            EXPECT_EQ(failed, 1u);
            EXPECT_EQ(write_errors, 1u);
            check_invariants();
            stop();
        }
    }
}

// Write-back in runs against what each page's own write would leave, for
// files whose stored bytes are not the plain ones: the engine's own encoder
// under each coding, pages smaller than, equal to and larger than a cipher
// unit (runs that start inside a unit), a clear part before the first
// encrypted position, a mirror, and a last page shorter than a page. After
// random writes, reads and flushes, the disk decoded unit by unit (each unit
// on its own, as no run would have it) is the model, the mirror holds the
// primary's bytes, and runs did go out.
TEST_F(PageCache, RunsOfCodedAndMirroredFilesStoreWhatSinglePagesWould)
{
    struct Case {
        int mode;             // 0 stored as is, 1 substitution, else a cipher id
        uint32_t page;
        uint32_t enc_start;   // the first encrypted position
        bool mirror;
    };
    const Case cases[] = {
        {1, 2048, 2 * 2048 + 300, false}, {7, 2048, 2 * 2048, true},  {8, 512, 3 * 2048, false},
        {5, 4096, 4096, true},            {6, 1024, 2048, false},     {2, 2048, 2048, false},
        {0, 2048, 0, true},
    };
    kvSetEncodeHooks();
    kvBuildSubstitution();
    uint8_t key[16];
    for (size_t i = 0; i < sizeof key; ++i) key[i] = static_cast<uint8_t>(0x31 + 7 * i);
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " page " + std::to_string(c.page));
        FilesGeometry g;
        g.data_buffers = 12;
        g.page = c.page;
        start(g);
        record_io();
        const uint32_t P = c.page;
        const uint32_t size = 20 * 2048 - 700;   // the last page holds less than a page
        std::string model(size, '\0');
        for (size_t i = 0; i < model.size(); ++i) model[i] = static_cast<char>('A' + i % 37);
        // the stored form: clear before the start; whole units, or bytes by
        // position, after it (the file's last unit stored whole)
        auto code = [&](std::string bytes, int action) {
            if (c.mode == 0) return bytes;
            const size_t units_end = (bytes.size() + 2047) / 2048 * 2048;
            if (c.mode >= 2) bytes.resize(units_end, '\xFF');
            for (size_t at = c.enc_start; at < bytes.size(); at += 2048) {
                const auto n = static_cast<uint32_t>(c.mode >= 2 ? 2048 : std::min<size_t>(2048, bytes.size() - at));
                auto* unit = reinterpret_cast<uint8_t*>(bytes.data() + at);
                uint8_t* out = kvEncodeData(unit, 0, static_cast<uint32_t>(at), n, action, c.enc_start, key,
                                            sizeof key, c.mode);
                if (out != unit) std::memcpy(unit, out, n);
            }
            return bytes;
        };
        const std::string stored = code(model, kEncodeAction);
        write_file(path("d1.dat"), stored);
        write_file(path("m1.dat"), stored);
        FCB* f = open_fcb(1, "d1.dat", false);
        f->openend_low = size - 1;
        hset32(f, hdroff::kPhyrec, size - 1);
        f->cachequota = 0;
        if (c.mode != 0) {
            f->enc_mode = static_cast<uint16_t>(c.mode);
            f->enc_keylen = sizeof key;
            f->enc_unitsize = 2048;
            f->enc_start = c.enc_start;
            f->enc_key = key;
            inst().page_encode_hook = kvEncodeData;
        }
        if (c.mirror) {
            ASSERT_NE(attach_mirror(f, "m1.dat"), kInvalidOsHandle);
        }
        io().clear();
        std::mt19937 rng(static_cast<uint32_t>(c.mode * 1000 + P));
        std::vector<char> buf(300);
        for (int step = 0; step < 1500; ++step) {
            const uint32_t what = rng() % 10;
            const uint32_t len = 1 + rng() % 300;
            const uint32_t pos = rng() % (size - len);
            if (what < 6) {
                for (uint32_t i = 0; i < len; ++i) buf[i] = static_cast<char>('a' + rng() % 26);
                ASSERT_EQ(ikvio81x(1, f, 0, pos, buf.data(), static_cast<int32_t>(len), nullptr, 0), 0) << step;
                model.replace(pos, len, buf.data(), len);
            } else if (what < 9) {
                ASSERT_EQ(ikvio81x(0, f, 0, pos, buf.data(), static_cast<int32_t>(len), nullptr, 0), 0) << step;
                ASSERT_EQ(std::string(buf.data(), len), model.substr(pos, len)) << "step " << step;
            } else {
                ASSERT_EQ(kvflushcache(f, rng() % 2 ? 1 : 0), 0);
            }
        }
        ASSERT_EQ(kvflushcache(f, 0), 0);
        size_t runs = 0;
        for (const auto& t : io()) runs += t.write && t.len > P ? 1 : 0;
        EXPECT_GT(runs, 20u) << "no request wrote more than one page";
        const std::string on_disk = disk(1);
        // the last page went back with its bytes only: the file kept its
        // length (a cipher file its whole last unit)
        ASSERT_EQ(on_disk.size(), stored.size());
        EXPECT_TRUE(code(on_disk, kDecodeAction).substr(0, size) == model);
        if (c.mirror) {
            EXPECT_TRUE(read_file(path("m1.dat")) == on_disk);
        }
        inst().page_encode_hook = nullptr;
        f->enc_keylen = 0;
        f->enc_key = nullptr;
        if (inst().encode_work_buffer != nullptr) kvFreeEncryptWorkBuffer(&inst().encode_work_buffer);
        stop();
    }
}

// A program that closes its files from a static destructor, after the C++
// runtime has destroyed its thread's and its own objects: the close writes
// its dirty pages back in runs and the reads that follow it are read ahead,
// both through the instance's run buffer. A child makes the cache's run
// buffer once, then writes a second fill and leaves the close to an object
// destroyed at exit. That object first takes a block of the run's size from
// the heap, where a run buffer the runtime freed would be handed out again,
// and checks after the close that nothing wrote into it; then it reads every
// record back from the file opened again, and ends the child with the
// result.
namespace exitclose {

constexpr int kRecords = 200;   // 12800 bytes: seven pages of a run
constexpr uint16_t kRecLen = 64;
constexpr int kOk = 0, kSetupFailed = 1, kCloseFailed = 2, kHeapWritten = 3, kWrongRecord = 4, kNotRun = 5;

std::vector<uint8_t> image(int fill, int i)
{
    std::vector<uint8_t> out(kRecLen);
    for (size_t j = 0; j < out.size(); ++j) out[j] = static_cast<uint8_t>('a' + (fill * 11 + i * 7 + j) % 26);
    return out;
}

bool fill(int16_t no, const std::string& name, int round, std::vector<uint32_t>* positions)
{
    if (OPENFILE(no, name.c_str(), 0) != 0) return false;
    for (int i = 0; i < kRecords; ++i) {
        const uint32_t pos = round == 0 ? NEWREC(no) : (*positions)[static_cast<size_t>(i)];
        if (pos == 0 || WRITEREC(no, pos, image(round, i).data()) != 0) return false;
        if (round == 0) positions->push_back(pos);
    }
    return true;
}

struct CloseAtExit {
    int16_t no = 0;
    std::string name;
    std::vector<uint32_t> positions;
    ~CloseAtExit()
    {
        constexpr size_t kRunBytes = 7 * 2048;
        auto* probe = static_cast<uint8_t*>(std::malloc(kRunBytes));
        if (probe == nullptr) _exit(kSetupFailed);
        std::memset(probe, 0x5A, kRunBytes);
        if (CLOSEFILE(no, 0) != 0) _exit(kCloseFailed);
        const bool intact = std::all_of(probe, probe + kRunBytes, [](uint8_t b) { return b == 0x5A; });
        std::free(probe);
        if (!intact) _exit(kHeapWritten);
        if (OPENFILE(no, name.c_str(), 0) != 0) _exit(kSetupFailed);
        std::vector<uint8_t> back(kRecLen);
        for (int i = 0; i < kRecords; ++i) {
            if (READREC(no, positions[static_cast<size_t>(i)], back.data()) != 0 || back != image(1, i))
                _exit(kWrongRecord);
        }
        _exit(CLOSEFILE(no, 0) == 0 ? kOk : kCloseFailed);
    }
};

}  // namespace exitclose

class CacheAtExit : public openfix::OpenTest {
protected:
    void SetUp() override { start(FilesGeometry{16, 3, 16, 2048, 0}); }
};

TEST_F(CacheAtExit, FileClosedFromAStaticDestructorWritesAndReadsItsRecords)
{
    using namespace exitclose;
    const std::string name = created_data("x.dat");
    const int status = in_child([&]() {
        std::vector<uint32_t> positions;
        if (!fill(openfix::kNo, name, 0, &positions) || CLOSEFILE(openfix::kNo, 0) != 0) return kSetupFailed;
        if (!fill(openfix::kNo, name, 1, &positions)) return kSetupFailed;
        static CloseAtExit closer;
        closer.no = openfix::kNo;
        closer.name = name;
        closer.positions = positions;
        std::exit(kNotRun);
    });
    EXPECT_EQ(status, kOk);
}
