// Keys on a segmented index: random inserts and deletes against a std::map
// on an index of 1 MB automatic segments, with a close and reopen half way;
// every key is found by its value and the whole index walks in order.
#include <filesystem>
#include <map>
#include <random>

#include "files/close.h"
#include "files/create.h"
#include "files/keydelete.h"
#include "files/keyinsert.h"
#include "files/keynav.h"
#include "files/open.h"
#include "files/xcreblk.h"
#include "files_fixture.h"
#include "support/segment_codec.h"

namespace {

constexpr int16_t kIdx = 1;
constexpr int16_t kKeyLen = 120;

class SegmentKeyModelTest : public FilesTest {};

TEST_F(SegmentKeyModelTest, RandomKeysOnSmallSegmentsMatchTheModel)
{
    const std::string name = path("k.idx");
    XCREblk x{};
    x.x8mode = 0x2 | 0x8 | 0x200000;
    x.segsize = 1;
    x.segmax = 8;
    ASSERT_EQ(CREATEIDXFILX(kIdx, name.c_str(), kKeyLen, 0, 0, 0, 4096, 0, 0, nullptr, nullptr, &x), 0)
        << inst().uerr_cod;
    std::mt19937 rng(11);
    std::map<std::string, uint32_t> model;
    auto key_of = [](uint32_t v) {
        std::string k(kKeyLen, ' ');
        char head[16];
        std::snprintf(head, sizeof head, "%010u", v);
        k.replace(0, 10, head);
        return k;
    };
    for (int step = 0; step < 12000; ++step) {
        if (step == 6000) {
            ASSERT_EQ(CLOSEFILE(kIdx, 0), 0);
            ASSERT_EQ(OPENFILE(kIdx, name.c_str(), 0), 0) << inst().uerr_cod;
        }
        const uint32_t v = rng() % 50000;
        const std::string k = key_of(v);
        if (model.count(k) != 0 && rng() % 4 == 0) {
            ASSERT_EQ(DELKEYPOS(kIdx, k.data(), model[k]), 0) << inst().uerr_cod;
            model.erase(k);
        } else if (model.count(k) == 0) {
            const uint32_t pos = v * 16 + 16;
            ASSERT_EQ(ADDKEYPOS(kIdx, k.data(), pos, 0), 0) << inst().uerr_cod;
            model[k] = pos;
        }
    }
    EXPECT_GE(kvgetfcb(kIdx)->seg_inuse, 2u) << "the index reaches a further segment";
    ASSERT_EQ(CLOSEFILE(kIdx, 0), 0);
    ASSERT_EQ(OPENFILE(kIdx, name.c_str(), 0), 0) << inst().uerr_cod;
    for (const auto& [k, pos] : model) ASSERT_EQ(EQLKEY(kIdx, k.data()), pos);
    std::string got(kKeyLen, '\0');
    auto it = model.begin();
    for (uint32_t pos = FRSKEY(kIdx, got.data()); pos != 0; pos = NXTKEY(kIdx, got.data()), ++it) {
        ASSERT_NE(it, model.end());
        ASSERT_EQ(got, it->first);
        ASSERT_EQ(pos, it->second);
    }
    EXPECT_EQ(it, model.end());
    std::vector<std::string> segs;
    for (uint32_t i = 1; i < kvgetfcb(kIdx)->seg_inuse; ++i) {
        char tail[16];
        std::snprintf(tail, sizeof tail, ".%03u", i);
        segs.push_back(name + tail);
    }
    EXPECT_EQ(CLOSEFILE(kIdx, 0), 0);
    EXPECT_EQ(segcodec::check_set(name, segs, 1024 * 1024), std::vector<std::string>{});
}

}  // namespace
