// Finding a cached page: the lookup checks the page it found last and its
// bucket's hint before it walks a chain. Record traffic of two files through
// a cache of a few pages is checked against a model of the records and, at
// every read, against the test's own walk of the hash chains: which page
// holds a key, whether the read counts as a hit, and that a probe finds what
// the walk finds. Hints are left stale on purpose (pages freed and reused
// for other keys behind them) and, at every step, aimed at pages that hold
// other keys: a lookup must never take a hint the walk would not confirm.
#include <map>
#include <random>
#include <string>
#include <vector>

#include "files/close.h"
#include "files/create.h"
#include "files/open.h"
#include "files/pagecache.h"
#include "files/records.h"
#include "files_fixture.h"

namespace {

constexpr uint16_t kLen = 128;

class PageLookup : public FilesTest {
protected:
    void SetUp() override {}

    // The page holding a key, found from the chains alone.
    const DataBuffer* walk(int32_t filno, uint64_t page)
    {
        EngineInstanceState& s = inst();
        const DataBuffer* found = nullptr;
        for (uint32_t b = 0; b < s.data_buckets; ++b) {
            EXPECT_EQ(s.data_heads[b], s.data_heads[0] + b) << "the anchors lie in one block in order";
            KvLink* head = s.data_heads[b];
            for (KvLink* l = head->next; l != head; l = l->next) {
                const auto* p = static_cast<const DataBuffer*>(l->owner);
                EXPECT_EQ(&p->hash, l);
                if (p->filno == filno && p->pos_low == static_cast<uint32_t>(page) &&
                    p->pos_high == static_cast<uint32_t>(page >> 32)) {
                    EXPECT_EQ(found, nullptr) << "a key on two pages";
                    found = p;
                }
            }
        }
        return found;
    }

    // The hint of a key's bucket.
    EngineInstanceState::DataPageHint& hint(int32_t filno, uint64_t page)
    {
        EngineInstanceState& s = inst();
        return s.data_hints[kvcachebucketindex(filno, static_cast<uint32_t>(page), s.data_buckets,
                                               s.data_page_shift)];
    }

    const DataBuffer* probe(int32_t filno, uint64_t page)
    {
        uint32_t len = 0;
        return kvcachefind(filno, static_cast<uint32_t>(page >> 32), static_cast<uint32_t>(page), kCacheProbe, &len);
    }

    void create(int16_t filno)
    {
        const std::string p = path("f" + std::to_string(filno) + ".dat");
        ASSERT_EQ(CREATEDATFILX(filno, p.c_str(), kLen, 0, 0, 0, nullptr, nullptr, nullptr), 0) << inst().uerr_cod;
    }
    void reopen(int16_t filno)
    {
        ASSERT_EQ(CLOSEFILE(filno, 0), 0);
        const std::string p = path("f" + std::to_string(filno) + ".dat");
        ASSERT_EQ(OPENFILE(filno, p.c_str(), 0), 0) << inst().uerr_cod;
    }
};

std::vector<uint8_t> image(uint32_t seed)
{
    std::vector<uint8_t> rec(kLen);
    std::mt19937 rng(seed);
    for (auto& b : rec) b = static_cast<uint8_t>(rng());
    rec[0] = 1;   // never the deleted mark
    return rec;
}

// Cache sizes: a power-of-two bucket count and others (the bucket is then
// taken by division), and one large enough for read-ahead.
struct Geometry {
    uint32_t buffers;
    uint32_t buckets;
};
constexpr Geometry kGeometries[] = {{5, 2}, {9, 3}, {11, 3}, {16, 4}, {24, 6}};

TEST_F(PageLookup, RecordTrafficAgreesWithTheChainsAndAModel)
{
    for (const Geometry& g : kGeometries) {
        SCOPED_TRACE(g.buffers);
        FilesGeometry fg;
        fg.data_buffers = g.buffers;
        start(fg);
        ASSERT_EQ(inst().data_buckets, g.buckets);
        const uint32_t P = static_cast<uint32_t>(inst().page_size);
        create(1);
        create(2);
        std::map<uint32_t, std::vector<uint8_t>> model[3];
        std::mt19937 rng(17 + g.buffers);
        std::vector<uint8_t> out(kLen);
        for (int step = 0; step < 3000; ++step) {
            SCOPED_TRACE(step);
            const int16_t f = static_cast<int16_t>(1 + rng() % 2);
            auto& m = model[f];
            const uint32_t op = rng() % 100;
            if (op < 15 || m.size() < 4) {
                const uint32_t pos = NEWREC(f);
                ASSERT_NE(pos, 0u) << inst().uerr_cod;
                m[pos] = image(rng());
                ASSERT_EQ(WRITEREC(f, pos, m[pos].data()), 0);
            } else if (op < 22) {
                auto it = std::next(m.begin(), static_cast<long>(rng() % m.size()));
                it->second = image(rng());
                ASSERT_EQ(WRITEREC(f, it->first, it->second.data()), 0);
            } else if (op < 27) {
                auto it = std::next(m.begin(), static_cast<long>(rng() % m.size()));
                ASSERT_EQ(FREEREC(f, it->first), 0);
                m.erase(it);
            } else if (op < 28) {
                reopen(f);
            } else {
                auto it = std::next(m.begin(), static_cast<long>(rng() % m.size()));
                const uint32_t pos = it->first;
                const uint64_t page = pos / P * P;
                const DataBuffer* holder = walk(f, page);
                const bool cached = holder != nullptr;
                // now and then the key's hint names another page (stale,
                // free, or one that holds the same position of the other
                // file), and the page found last is another one too
                if (rng() % 3 == 0) {
                    DataBuffer* other = inst().data_buffer_chain;
                    for (uint32_t k = rng() % g.buffers; k > 0 && other->next != nullptr; --k) other = other->next;
                    if (other != holder) {
                        hint(f, page) = {other, other->data};
                        inst().data_last_found = other;
                    }
                }
                const uint32_t lookups = inst().data_cache_lookups;
                const uint32_t hits = inst().data_cache_hits;
                ASSERT_EQ(READREC(f, pos, out.data()), 0);
                ASSERT_EQ(out, it->second);
                // the read leaves its page as its bucket's hint, unless it
                // was the page found last (read-ahead names the pages it
                // fills in their buckets' hints without finding them)
                const DataBuffer* now = walk(f, page);
                ASSERT_NE(now, nullptr);
                if (hint(f, page).page != now) EXPECT_EQ(inst().data_last_found, now);
                else EXPECT_EQ(hint(f, page).data, now->data);
                EXPECT_EQ(inst().data_cache_lookups, lookups + 1);
                EXPECT_EQ(inst().data_cache_hits, hits + (cached ? 1 : 0));
                // the same page again, and the other file's page at the same position
                if (rng() % 2) {
                    const uint32_t again = static_cast<uint32_t>(page) + (rng() % (P / kLen)) * kLen;
                    if (m.count(again)) {
                        ASSERT_EQ(READREC(f, again, out.data()), 0);
                        ASSERT_EQ(out, m[again]);
                        EXPECT_EQ(inst().data_cache_hits, hits + (cached ? 2 : 1));
                    }
                }
                // the other file's record at the same position, right after
                // this file's page was found: a hit only when the chains hold
                // the other file's page
                const int16_t o = static_cast<int16_t>(3 - f);
                if (model[o].count(pos)) {
                    const bool other_cached = walk(o, page) != nullptr;
                    const uint32_t before = inst().data_cache_hits;
                    ASSERT_EQ(READREC(o, pos, out.data()), 0);
                    ASSERT_EQ(out, model[o][pos]);
                    EXPECT_EQ(inst().data_cache_hits, before + (other_cached ? 1 : 0));
                }
            }
            // a probe finds exactly what the chains hold: the page found
            // last, the same position of the other file, nearby pages
            const DataBuffer* last = inst().data_last_found;
            if (last != nullptr && !(last->pos_low == 0xFFFFFFFFu && last->pos_high == 0xFFFFFFFFu)) {
                const uint64_t at = (static_cast<uint64_t>(last->pos_high) << 32) | last->pos_low;
                EXPECT_EQ(probe(last->filno, at), walk(last->filno, at));
                EXPECT_EQ(probe(3 - last->filno, at), walk(3 - last->filno, at));
            }
            const uint64_t any = (rng() % 40) * P;
            EXPECT_EQ(probe(f, any), walk(f, any));
            if (HasFailure()) return;
        }
        for (int16_t f = 1; f <= 2; ++f) {
            reopen(f);
            for (const auto& [pos, rec] : model[f]) {
                ASSERT_EQ(READREC(f, pos, out.data()), 0) << pos;
                ASSERT_EQ(out, rec) << pos;
            }
            ASSERT_EQ(CLOSEFILE(f, 0), 0);
        }
    }
}

}  // namespace
