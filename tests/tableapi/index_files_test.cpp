// Index and segment objects over files the engine made: a data file with
// two indexes, a condition on the first, a kind-2 definition on its first
// segment, keys for the distinct counts and a "$BIXL$" entry; the table
// object is marked open on them as an open leaves it.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/alloc.h"
#include "files/fileinfo.h"
#include "files/resources.h"
#include "isam/cidx.h"
#include "isam/ifilset_fixture.h"
#include "isam/keyseg.h"
#include "isam/records.h"
#include "support/defblock_codec.h"
#include "support/handle_builders.h"
#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/eng_calls.h"
#include "tableapi/fields.h"
#include "tableapi/indexes.h"
#include "tableapi/table.h"
#include "tableapi/lists.h"

namespace {

using setfix::inst;

class IndexFiles : public setfix::IsamSetTest {
protected:
    void SetUp() override
    {
        setfix::IsamSetTest::SetUp();
        kvdbEngineCallsReset();
        ifilbuild::Set s;
        s.data = path("orders");
        s.reclen = 16;
        s.indexes.push_back(ifilbuild::index({{0, 4, 1}}, 0, path("orders_id")));
        s.indexes.push_back(ifilbuild::index({{4, 4, 1}}, 1, path("orders_grp")));
        built_ = std::make_unique<ifilbuild::Built>(s);
        ASSERT_EQ(kvCreateIfil(&built_->ifil), 0) << inst().isamerr_cod;
        d_ = built_->ifil.tfilno;
        for (uint32_t i = 1; i <= 6; ++i) {
            uint8_t record[16] = {};
            const uint32_t group = i % 3;
            std::memcpy(record, &i, 4);
            std::memcpy(record + 4, &group, 4);
            ASSERT_EQ(kvAddRecord(d_, record), 0) << inst().isamerr_cod;
        }
        // conditions compile against the stored record layout, read at open
        static char id[] = "id", grp[] = "grp", rest[] = "rest";
        DODA doda[3] = {};
        doda[0] = DODA{id, 0, KV_INT4U, 4, 0, {}};
        doda[1] = DODA{grp, 4, KV_INT4U, 4, 0, {}};
        doda[2] = DODA{rest, 8, KV_FSTRING, 8, 0, {}};
        ASSERT_EQ(kvPutDoda(d_, doda, 3), 0) << inst().uerr_cod;
        ASSERT_EQ(kvCloseIsamFile(d_), 0);
        ASSERT_EQ(kvOpenFileIfil(d_, (path("orders") + ".dat").c_str(), 0), d_) << inst().isamerr_cod;
        ASSERT_EQ(kvSetIdxCondition(int16_t(d_ + 1), "id > 0"), 0) << inst().isamerr_cod;
        KsegDefinition def{};
        def.input_rule = -1;
        def.kind = kKsegKindNumeric;
        def.conversion = 3;
        ASSERT_GE(KsegPutDef(d_ + 1, 0, &def), 1) << inst().uerr_cod;

        session_ = handles_.session();
        table_ = kvdbTableAlloc(session_);
        ASSERT_NE(table_, nullptr);
        kvdbFree(table_->name);
        table_->name = kvdbStrDup("orders");
        id_ = kvdbAddField(table_, "id", KV_INT4U, 4);
        group_ = kvdbAddField(table_, "grp", KV_INT4U, 4);
        for (int k = 0; k < 2; ++k) {
            kvdbIndex* index = kvdbAddIndex(table_, k == 0 ? "byId" : "byGroup", 0, uint32_t(k), 0);
            ASSERT_NE(index, nullptr);
            kvdbSegment* segment = kvdbAddSegment(index, k == 0 ? id_ : group_, 1);
            ASSERT_NE(segment, nullptr);
            index->fileNumber = uint16_t(d_ + 1 + k);
            index->changeFlags = 0;
            segment->changeFlags = 0;
            index_[k] = index;
            segment_[k] = segment;
        }
        id_->changeFlags = group_->changeFlags = 0;
        table_->isOpen = 1;
        table_->dataFile = d_;
    }
    void TearDown() override
    {
        kvdbTableFree(table_);
        kvdbEngineCallsReset();
        setfix::IsamSetTest::TearDown();
    }
    void add_bixl(const std::vector<std::string>& names)
    {
        std::vector<uint8_t> body = defcodec::bgld_body(names);
        ASSERT_EQ(kvAddResource(d_, body.data(), uint32_t(body.size())), 0) << inst().uerr_cod;
        bixl_ = body;
    }

    std::unique_ptr<ifilbuild::Built> built_;
    int16_t d_ = -1;
    HandleBuilder handles_;
    kvdbSession* session_ = nullptr;
    kvdbTable* table_ = nullptr;
    kvdbField* id_ = nullptr;
    kvdbField* group_ = nullptr;
    kvdbIndex* index_[2] = {};
    kvdbSegment* segment_[2] = {};
    std::vector<uint8_t> bixl_;
};

TEST_F(IndexFiles, ConditionsReadOnce)
{
    EXPECT_STREQ(kvdbIndexConditionText(index_[0]), "id > 0");
    EXPECT_EQ(index_[0]->conditionState, 1);
    EXPECT_EQ(kvdbIndexConditionText(index_[1]), nullptr);
    EXPECT_EQ(index_[1]->conditionState, 0);
    // the cached text stays although the stored one changes
    ASSERT_EQ(kvSetIdxCondition(int16_t(d_ + 1), "id > 3"), 0);
    EXPECT_STREQ(kvdbIndexConditionText(index_[0]), "id > 0");
}

TEST_F(IndexFiles, FileModeFlagOnce)
{
    uint32_t mode = 0;
    ASSERT_EQ(kvdbEngGetFileInfo(int16_t(d_ + 1), 26, &mode), 0);
    EXPECT_EQ(kvdbIndexGetFileModeFlag(index_[0]), (mode & 0x20) != 0 ? 1 : 0);
    EXPECT_NE(index_[0]->fileModeFlag, -1);
    index_[0]->fileModeFlag = 1;   // cached: not read again
    EXPECT_EQ(kvdbIndexGetFileModeFlag(index_[0]), 1);
}

TEST_F(IndexFiles, ExtendedDefinitionsOfTheFirstKindAndNone)
{
    EXPECT_EQ(kvdbSegmentHasKsegDef(segment_[0]), 1);
    KsegDefinition image{};
    ASSERT_EQ(kvdbSegmentGetKsegDef(segment_[0], reinterpret_cast<uint8_t*>(&image)), 0);
    EXPECT_EQ(image.kind, kKsegKindNumeric);
    EXPECT_EQ(image.conversion, 3u);
    EXPECT_EQ(kvdbSegmentHasKsegDef(segment_[1]), 0);
    EXPECT_EQ(segment_[1]->defState, 0);
    EXPECT_EQ(kvdbSegmentLoadKsegDef(segment_[1], 0), 454);
    EXPECT_EQ(segment_[1]->defState, 0);
}

TEST_F(IndexFiles, DistinctCountsAndStatistics)
{
    uint64_t count = 0;
    EXPECT_EQ(kvdbIndexDistinctCount(index_[0], 0, nullptr, nullptr, &count), 0);
    EXPECT_EQ(count, 6u);
    EXPECT_EQ(kvdbIndexDistinctCount(index_[0], 0, nullptr, nullptr, nullptr), KVDBRET_NULLARG);
    KeyPrefixStat stats[4] = {};
    int32_t used = -1;
    uint64_t total = 0;
    const int32_t code = kvdbIndexDistinctCount(index_[0], 4, stats, &used, &total);
    EXPECT_EQ(code, 0);
    EXPECT_GE(used, 0);
    EXPECT_LE(used, 4);
    EXPECT_EQ(total, 6u);
    const int32_t dup = kvdbIndexDistinctCount(index_[1], 0, nullptr, nullptr, &count);
    EXPECT_EQ(dup, 845);   // a duplicates index that keeps no statistics
    EXPECT_EQ(session_->lastError, 845u);
    uint32_t mode = 0;
    ASSERT_EQ(kvdbEngGetFileInfo(d_, 26, &mode), 0);
    ASSERT_NE(mode & 0x315E004Au, 0u);   // this file can keep statistics
    EXPECT_EQ(kvdbIndexSetDistinctStats(index_[1], 1), 0);
    EXPECT_EQ(kvdbIndexGetDistinctStats(index_[1]), 1u);
    EXPECT_EQ(kvdbIndexGetChangeFlags(index_[1]), KVDB_INDEX_DISTINCT);
    // a file mode word without any of the statistics bits: refused, flag cleared
    g_kvdbEngineCalls.kvGetFileInfo = [](int16_t, int16_t) -> uint32_t { return 0x1; };
    index_[1]->changeFlags = 0;
    EXPECT_EQ(kvdbIndexSetDistinctStats(index_[1], 1), KVDBRET_NOTSUPPORTED);
    EXPECT_EQ(session_->lastError, uint32_t(KVDBRET_NOTSUPPORTED));
    EXPECT_EQ(kvdbIndexGetDistinctStats(index_[1]), 0u);
    EXPECT_EQ(kvdbIndexGetChangeFlags(index_[1]), KVDB_INDEX_DISTINCT);
    index_[1]->changeFlags = 0;
    EXPECT_EQ(kvdbIndexSetDistinctStats(index_[1], 1), KVDBRET_NOTSUPPORTED);
    EXPECT_EQ(kvdbIndexGetChangeFlags(index_[1]), 0u);   // was clear already
    kvdbEngineCallsReset();
    // turning off the duplicates clears the statistics
    ASSERT_EQ(kvdbIndexSetDistinctStats(index_[1], 1), 0);
    ASSERT_EQ(kvdbIndexSetDuplicates(index_[1], 0), 0);
    EXPECT_EQ(kvdbIndexGetDistinctStats(index_[1]), 0u);
}

TEST_F(IndexFiles, BixlEntry)
{
    uint8_t out[120] = {};
    EXPECT_EQ(kvdbTableGetBixlEntry(table_, out), KVDBRET_NORESENTRY);   // no resource
    EXPECT_EQ(session_->lastError, uint32_t(KVDBRET_NORESENTRY));
    add_bixl({"$BIXL$other", "$BIXL$orders"});
    ASSERT_EQ(kvdbTableGetBixlEntry(table_, out), 0);
    EXPECT_EQ(std::memcmp(out, bixl_.data() + 24 + 120, 120), 0);
    kvdbFree(table_->name);
    table_->name = kvdbStrDup("missing");
    EXPECT_EQ(kvdbTableGetBixlEntry(table_, out), KVDBRET_NORESENTRY);   // no entry
}

} // namespace
