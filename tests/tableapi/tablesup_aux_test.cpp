// The full-text aux objects and the entries this engine does not support:
// allocation (with each allocation refused), the look-ups, the checks of
// the two requests before they reach their "not supported" end, and the
// table's free and reset releasing every block the table owns, counted
// through the platform seam's heap calls.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/seam.h"
#include "support/heap_watch.h"
#include "support/countdown_fault.h"
#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/lists.h"
#include "tableapi/support.h"
#include "tableapi/tablesup.h"
#include "tabledef_fixture.h"

namespace {

class AuxObjects : public TableDefTest {
protected:
    // An aux item in the table's list, owned by the table.
    kvdbTableAux* item(uint16_t options = 0, const char* name = "words")
    {
        kvdbTableAux* x = kvdbTableAuxAlloc(table_);
        EXPECT_NE(x, nullptr);
        x->optionWord = options;
        x->firstText = kvdbStrDup(name);
        PtrArrayAppend(table_->auxItems, x);
        return x;
    }
    void TearDown() override
    {
        table_->isOpen = 0;
        // the items are the table's here: its free releases them
        for (int32_t i = 0; i < PtrArrayCount(table_->auxItems); ++i)
            kvdbTableAuxFree(static_cast<kvdbTableAux*>(PtrArrayGet(table_->auxItems, i)));
        TableDefTest::TearDown();
    }
};

TEST_F(AuxObjects, AllocationLinksAndLookups)
{
    kvdbField* f = field("a");
    kvdbTableAux* x = kvdbTableAuxAlloc(f);   // any handle that leads to the table
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->kind, KVDB_KIND_TABLE_AUX);
    EXPECT_EQ(x->table, table_);
    EXPECT_EQ(x->state, 1u);
    EXPECT_EQ(PtrArrayCount(x->pairs), 0);
    EXPECT_EQ(PtrArrayCount(table_->auxItems), 0);   // not entered by the allocator
    EXPECT_EQ(kvdbGetTableAux(x), x);
    EXPECT_EQ(kvdbGetTableAux(table_), nullptr);
    EXPECT_EQ(kvdbGetTableAux(nullptr), nullptr);

    kvdbSessionAux* s = kvdbSessionAuxAlloc(x);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->kind, KVDB_KIND_SESSION_AUX);
    EXPECT_EQ(s->session, session_);
    EXPECT_EQ(s->state, 1u);
    char* text = nullptr;
    ASSERT_EQ(kvdbSessionAuxText(s, &text), 0);
    EXPECT_STREQ(text, "0002|002d,0001|||||00000000|");
    kvdbFree(text);
    // the item owns its session aux, texts and pairs from here on
    s->text[0] = kvdbStrDup("t1");
    s->text[4] = kvdbStrDup("t5");
    x->sessionAux = s;
    x->secondText = kvdbStrDup("second");
    auto* pair = static_cast<kvdbAuxPair*>(kvdbAllocZero(1, sizeof(kvdbAuxPair)));
    pair->name = kvdbStrDup("a");
    PtrArrayAppend(x->pairs, pair);
    kvdbTableAuxFree(x);
    kvdbTableAuxFree(nullptr);
    kvdbSessionAuxFree(nullptr);

    clear_error();
    EXPECT_EQ(kvdbTableAuxAlloc(session_), nullptr);
    EXPECT_EQ(last_error(), uint32_t(KVDBRET_NOTABLE));
    EXPECT_EQ(kvdbTableAuxAlloc(nullptr), nullptr);
    EXPECT_EQ(kvdbSessionAuxAlloc(nullptr), nullptr);
}

TEST_F(AuxObjects, AllocationsRefusedInTurn)
{
    for (int k = 1; k <= 2; ++k) {
        clear_error();
        kvdbTableAux* x = nullptr;
        kvdbSessionAux* s = nullptr;
        {
            SeamGuard guard;
            countdown_fault::install_calloc();
            countdown_fault::arm(k, false);
            HeapWatch watch;
            x = kvdbTableAuxAlloc(table_);
            countdown_fault::arm(1, false);
            s = kvdbSessionAuxAlloc(table_);
            EXPECT_TRUE(HeapWatch::live.empty()) << "allocation " << k;
        }
        EXPECT_EQ(x, nullptr) << "allocation " << k;
        EXPECT_EQ(s, nullptr);
        EXPECT_EQ(last_error(), uint32_t(KVDBRET_NOMEMORY));
    }
}

TEST_F(AuxObjects, AddFieldChecksItemThenField)
{
    field("price");
    struct Case {
        const char* label;
        bool withItem;
        const char* name;
        int32_t code;
    };
    const Case cases[] = {
        {"no item", false, "price", KVDBRET_NOAUX},
        {"existing field", true, "PRICE", KVDBRET_NOTSUPPORTED},
        {"no such field", true, "none", KVDBRET_BADFIELD},
        {"null name", true, nullptr, KVDBRET_NULLARG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.withItem && PtrArrayCount(table_->auxItems) == 0)
            item();
        clear_error();
        EXPECT_EQ(kvdbTableAuxAddField(table_, 0, c.name), c.code);
        EXPECT_EQ(last_error(), uint32_t(c.code));
    }
    EXPECT_EQ(kvdbTableAuxAddField(table_, 1, "price"), KVDBRET_NOAUX);
    EXPECT_EQ(kvdbTableAuxAddField(session_, 0, "price"), KVDBRET_NOTABLE);
}

// Items 0 (plain), 1 (option 0x100) and 2 (option 0x200). On an open table
// an item that goes on reaches the files' close, which answers 454 until
// tables can be opened; one that ends first answers 4054 without it.
TEST_F(AuxObjects, TableRequestEndsOnUnexaminedItemsBeforeTheFilesAreClosed)
{
    item();
    item(0x100, "tags");
    item(0x200, "more");
    struct Case {
        uint16_t number;
        bool open;
        int32_t code;
    };
    const Case cases[] = {
        // 26: the request reached the close of the files, which this
        // table without data file does not have
        {0, true, 26},         {1, true, KVDBRET_NOTSUPPORTED},
        {2, true, KVDBRET_NOTSUPPORTED}, {65535, true, KVDBRET_NOTSUPPORTED},
        {65534, true, 26},     {3, true, KVDBRET_NOAUX},
        {65533, false, KVDBRET_NOAUX},   {0, false, KVDBRET_NOTSUPPORTED},
        {65534, false, KVDBRET_NOTSUPPORTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.number) + (c.open ? " open" : " closed"));
        table_->isOpen = c.open ? 1 : 0;
        table_->openMode = KVDB_OPEN_EXCLUSIVE;
        clear_error();
        EXPECT_EQ(kvdbTableAuxRequest(table_, c.number), c.code);
        EXPECT_EQ(last_error(), uint32_t(c.code));
        EXPECT_EQ(table_->openMode, uint32_t(KVDB_OPEN_EXCLUSIVE));
    }
    table_->isOpen = 0;
    EXPECT_EQ(kvdbTableAuxRequest(nullptr, 0), KVDBRET_NOTABLE);
}

TEST_F(AuxObjects, SessionRequestIsNotSupported)
{
    char* untouched = reinterpret_cast<char*>(&untouched);
    char* out = untouched;
    clear_error();
    EXPECT_EQ(kvdbSessionAuxRequest(session_, "name", nullptr, &out), KVDBRET_NOTSUPPORTED);
    EXPECT_EQ(last_error(), uint32_t(KVDBRET_NOTSUPPORTED));
    EXPECT_EQ(out, untouched);
    EXPECT_EQ(kvdbSessionAuxRequest(session_, "name", "text", nullptr), KVDBRET_NOTSUPPORTED);
    EXPECT_EQ(kvdbSessionAuxRequest(session_, nullptr, "text", &out), KVDBRET_NULLARG);
    EXPECT_EQ(last_error(), uint32_t(KVDBRET_NULLARG));
}

TEST_F(AuxObjects, NotSupportedEntries)
{
    struct Case {
        const char* name;
        int32_t (*entry)(void*);
        int32_t result;
        bool stores;
    };
    const Case cases[] = {
        {"kvdbTableNotSupported", kvdbTableNotSupported, KVDBRET_NOTSUPPORTED, true},
        {"kvdbTableStub4054", kvdbTableStub4054, KVDBRET_NOTSUPPORTED, false},
        {"kvdbTableAuxStubA", kvdbTableAuxStubA, 0, true},
        {"kvdbTableAuxStubB", kvdbTableAuxStubB, KVDBRET_NOTSUPPORTED, false},
        {"kvdbTableAuxStubC", kvdbTableAuxStubC, KVDBRET_NOTSUPPORTED, true},
        {"kvdbTableNotSupported2", kvdbTableNotSupported2, KVDBRET_NOTSUPPORTED, true},
        {"kvdbTableNotSupported3", kvdbTableNotSupported3, KVDBRET_NOTSUPPORTED, true},
        {"kvdbTableNotSupported4", kvdbTableNotSupported4, KVDBRET_NOTSUPPORTED, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clear_error();
        EXPECT_EQ(c.entry(table_), c.result);
        EXPECT_EQ(last_error(), c.stores ? uint32_t(KVDBRET_NOTSUPPORTED) : 0u);
        EXPECT_EQ(c.entry(nullptr), c.result);
    }
}

// Every block a table can own set at once, and the reset's share of them
// released by a reset, then the rest by the free: nothing the table took
// from the heap is left.
TEST_F(AuxObjects, TableFreeAndResetReleaseEveryBlockTheTableOwns)
{
    HeapWatch watch;
    kvdbTable* t = kvdbTableAlloc(session_);
    ASSERT_NE(t, nullptr);
    auto fill = [&] {
        ASSERT_NE(kvdbAddField(t, "a", KV_INT4, 4), nullptr);
        kvdbIndex* x = kvdbAddIndex(t, "x", 0, 1, 0);
        ASSERT_NE(x, nullptr);
        kvdbTableChooseHiddenIndexes(t);
        ASSERT_EQ(kvdbTableBuildDodaByMode(t, 1), 1);
        ASSERT_EQ(kvdbTableBuildIfil(t, 1), 1);
        for (int i = 0; i < 2; ++i) {
            auto* state =
                static_cast<kvdbSavedFileState*>(kvdbAllocZero(1, sizeof(kvdbSavedFileState)));
            state->oldName = kvdbStrDup("old");
            state->oldPath = i == 0 ? kvdbStrDup("dir") : nullptr;
            state->newName = kvdbStrDup("new");
            state->newPath = kvdbStrDup("dir");
            PtrArrayAppend(t->savedFileStates, state);
        }
        kvdbTableAux* aux = kvdbTableAuxAlloc(t);
        aux->firstText = kvdbStrDup("words");
        aux->secondText = kvdbStrDup("second");
        aux->sessionAux = kvdbSessionAuxAlloc(t);
        for (char*& text : aux->sessionAux->text)
            text = kvdbStrDup("t");
        auto* pair = static_cast<kvdbAuxPair*>(kvdbAllocZero(1, sizeof(kvdbAuxPair)));
        pair->name = kvdbStrDup("a");
        PtrArrayAppend(aux->pairs, pair);
        PtrArrayAppend(t->auxItems, aux);
        ASSERT_EQ(kvdbSetTablePartitionRule(t, "rule"), 0);
        ASSERT_EQ(kvdbSetTableIdentityField(t, "a", 1, 1), 0);
        ASSERT_EQ(kvdbSetTableFileTag(t, "tag"), 0);
        ASSERT_EQ(kvdbSetTablePath(t, "p|m"), 0);
        t->mirrorName = kvdbStrDup("mirror");
        t->layoutImage = static_cast<uint8_t*>(kvdbAllocZero(1, 22));
    };
    fill();
    // what the reset only forgets goes first, as its callers do
    for (char* text : {t->name, t->physicalName, t->path, t->dataExtension, t->indexExtension,
                       t->password, t->group, t->mirrorName, t->mirrorPath})
        kvdbFree(text);
    kvdbTableFreeIfil(t);
    kvdbTableFreeDoda(t);
    kvdbFree(t->layoutImage);
    ASSERT_EQ(kvdbTableReset(t), 0);
    EXPECT_EQ(PtrArrayCount(t->savedFileStates), 0);
    EXPECT_EQ(PtrArrayCount(t->auxItems), 0);
    fill();
    // kept by the reset, released by the free
    t->fieldNameList = static_cast<uint8_t*>(kvdbAllocZero(1, 4));
    t->workText = kvdbStrDup("work");
    t->indexNamePrefix = kvdbStrDup("pre");
    kvdbTableFree(t);
    EXPECT_TRUE(HeapWatch::live.empty()) << HeapWatch::live.size() << " blocks left";
}

TEST_F(AuxObjects, FreeFileStatesEmptiesTheList)
{
    auto* state = static_cast<kvdbSavedFileState*>(kvdbAllocZero(1, sizeof(kvdbSavedFileState)));
    state->newName = kvdbStrDup("new");
    PtrArrayAppend(table_->savedFileStates, state);
    PtrArrayAppend(table_->savedFileStates, nullptr);
    EXPECT_EQ(kvdbTableFreeFileStates(table_), 0);
    EXPECT_EQ(PtrArrayCount(table_->savedFileStates), 0);
    EXPECT_EQ(kvdbTableFreeFileStates(table_), 0);
}

} // namespace
