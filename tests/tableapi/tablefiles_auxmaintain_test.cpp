// The full-text requests of a table's aux items: the request block each
// item makes, the file names items receive, the walk's refusals, and the
// match of a table's name inside a file name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session_fixture.h"
#include "support/handle_builders.h"
#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/eng_calls.h"
#include "tableapi/lists.h"
#include "tableapi/names.h"
#include "tableapi/tablemaint.h"

namespace {

struct SeenRequest {
    uint32_t kind, length;
    uint16_t version, dataFile;
    uint32_t mode, action, createMode;
    std::string text;
};

struct FakeService {
    static inline std::vector<SeenRequest> seen;
    static inline int32_t answer = 454;
    static int32_t request(void* block)
    {
        struct Args {
            uint16_t version, dataFile;
            uint32_t mode, action, createMode;
            char* text;
        };
        struct Block {
            uint32_t kind, length;
            Args* args;
        };
        const auto* b = static_cast<const Block*>(block);
        seen.push_back({b->kind, b->length, b->args->version, b->args->dataFile, b->args->mode,
                        b->args->action, b->args->createMode, b->args->text});
        return answer;
    }
};

class AuxMaintain : public SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        session_ = handles_.session();
        table_ = handles_.table(session_);
        table_->physicalName = handles_.text("orders");
        table_->auxItems = PtrArrayCreate();
        table_->hasRowid = 1;
        table_->dataFile = 7;
        table_->createMode = 0x100;
        g_kvdbEngineCalls.kvftRequest = FakeService::request;
        FakeService::seen.clear();
        FakeService::answer = 0;
    }
    void TearDown() override
    {
        for (int32_t i = 0; i < PtrArrayCount(table_->auxItems); ++i)
            kvdbFree(static_cast<kvdbTableAux*>(PtrArrayGet(table_->auxItems, i))->secondText);
        PtrArrayFree(table_->auxItems);
        kvdbEngineCallsReset();
        SessionTest::TearDown();
    }
    kvdbTableAux* item(const char* name, uint16_t option, uint32_t option1 = 0, uint32_t option2 = 0)
    {
        kvdbSessionAux* aux = handles_.session_aux(session_);
        aux->option1 = option1;
        aux->option2 = option2;
        kvdbTableAux* a = handles_.table_aux(table_, aux);
        a->firstText = handles_.text(name);
        a->optionWord = option;
        a->state = 1;
        static kvdbAuxPair pair{const_cast<char*>("body"), 1};
        PtrArrayAppend(a->pairs, &pair);
        PtrArrayAppend(table_->auxItems, a);
        return a;
    }
    HandleBuilder handles_;
    kvdbSession* session_ = nullptr;
    kvdbTable* table_ = nullptr;
};

TEST_F(AuxMaintain, EachItemMakesOneRequestWithItsModeActionAndFileName)
{
    kvdbTableAux* a = item("orders_body", 0x101, 1, 0);   // examined, low byte 1
    kvdbTableAux* b = item("notes", 0x002, 0, 0);          // low byte 2
    kvdbTableAux* c = item("orders_x", 0x7, 0, 1);         // low byte other
    c->state = 2;                                          // dropped: passed over
    kvdbTableAux* d = item("ordersfoo", 0x0, 0, 5);

    ASSERT_EQ(kvdbTableAuxMaintain(table_, 65535, 0), 0);
    ASSERT_EQ(FakeService::seen.size(), 3u);
    const std::vector<std::pair<uint32_t, uint32_t>> modeAction = {{1, 3}, {10, 2}, {11, 2}};
    for (size_t i = 0; i < 3; ++i) {
        const SeenRequest& r = FakeService::seen[i];
        EXPECT_EQ(r.kind, 0x10001u);
        EXPECT_EQ(r.length, 24u);
        EXPECT_EQ(r.version, 1);
        EXPECT_EQ(r.dataFile, 7);
        EXPECT_EQ(r.createMode, 0x100u);
        EXPECT_EQ(std::make_pair(r.mode, r.action), modeAction[i]) << i;
        EXPECT_EQ(r.text.rfind("0004|", 0), 0u) << r.text;
    }
    EXPECT_STREQ(a->secondText, "?_body");
    EXPECT_STREQ(b->secondText, "notes");
    EXPECT_EQ(c->secondText, nullptr);
    EXPECT_STREQ(d->secondText, "ordersfoo");

    // flag 1 reads the second option; one item by number
    FakeService::seen.clear();
    ASSERT_EQ(kvdbTableAuxMaintain(table_, 3, 1), 0);
    ASSERT_EQ(FakeService::seen.size(), 1u);
    EXPECT_EQ(FakeService::seen[0].action, 2u);
    FakeService::seen.clear();
    ASSERT_EQ(kvdbTableAuxMaintain(table_, 1, 1), 0);
    EXPECT_EQ(FakeService::seen[0].action, 3u);
}

TEST_F(AuxMaintain, TheWalkStopsAtTheFirstRefusal)
{
    item("orders_a", 0x1);
    item("orders_b", 0x1);
    FakeService::answer = 454;
    EXPECT_EQ(kvdbTableAuxMaintain(table_, 65535, 0), 454);
    EXPECT_EQ(FakeService::seen.size(), 1u);
    EXPECT_EQ(session_->lastError, 454u);

    // an item that asks for examination only is not supported
    FakeService::answer = 0;
    static_cast<kvdbTableAux*>(PtrArrayGet(table_->auxItems, 1))->optionWord = 0x201;
    EXPECT_EQ(kvdbTableAuxMaintain(table_, 1, 0), KVDBRET_NOTSUPPORTED);

    // a host file's table marks its items
    int host = 0;
    table_->hostFile = &host;
    EXPECT_EQ(kvdbTableAuxMaintain(table_, 0, 0), 0);
    EXPECT_EQ(static_cast<kvdbTableAux*>(PtrArrayGet(table_->auxItems, 0))->kindByte, 3);
    table_->hostFile = nullptr;

    EXPECT_EQ(kvdbTableAuxMaintain(table_, 2, 0), KVDBRET_BADPOS);
    table_->hasRowid = 0;
    EXPECT_EQ(kvdbTableAuxMaintain(table_, 0, 0), KVDBRET_NOROWID);
    EXPECT_EQ(kvdbTableAuxMaintain(nullptr, 0, 0), KVDBRET_NOTABLE);
}

TEST(FileNameMatch, TheTableNameCountsAtTheStartOrAfterTheSeparator)
{
    struct Row {
        const char* table;
        const char* file;
        int32_t kind, start, end;
    };
    const Row rows[] = {
        {"orders", "orders_byId", 1, 0, 6},
        {"orders", "dir/orders.dat", 2, 4, 10},
        {"orders", "orders", 2, 0, 6},
        {"orders", "xorders.dat", 0, -1, -1},
        {"orders", "dir/ordersx", 0, -1, -1},
        {"ab", "x_ab/ab_1", 1, 5, 7},   // the first place that counts
        {"", "a", 0, -1, -1},
    };
    for (const Row& row : rows) {
        int32_t start = -1, end = -1;
        EXPECT_EQ(kvdbFileNameMatchesTable(row.table, row.file, '/', &start, &end), row.kind) << row.file;
        EXPECT_EQ(start, row.start) << row.file;
        EXPECT_EQ(end, row.end) << row.file;
    }
    EXPECT_EQ(kvdbFileNameMatchesTable(nullptr, "a", '/', nullptr, nullptr), 0);
}

} // namespace
