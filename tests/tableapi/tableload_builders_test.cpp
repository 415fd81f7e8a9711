// The three builders that install a caller's DODA on a table, read back
// byte by byte as the formats are written down: the record layout image (a
// 16-byte little-endian head, then 6-byte entries), the field name list
// ({size, name, NUL} items, a lone 1 for no name) and the one-block DODA
// copy that owns its names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "definition_fixture.h"
#include "support/countdown_fault.h"
#include "platform/seam.h"
#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/tabledef.h"
#include "tableapi/tableload.h"
#include "tableapi/tablesup.h"

namespace {

uint32_t u32_at(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t u16_at(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}

DODA entry(const char* name, uint16_t type, uint16_t length, uint64_t address = 0)
{
    DODA d{};
    d.fsymb = const_cast<char*>(name);
    d.fadr = address;
    d.ftype = type;
    d.flen = length;
    return d;
}

// The items a name list holds for these names (null: no name).
std::vector<uint8_t> name_items(const std::vector<const char*>& names)
{
    std::vector<uint8_t> out;
    for (const char* n : names) {
        if (n == nullptr) {
            out.push_back(1);
            continue;
        }
        out.push_back(uint8_t(std::strlen(n) + 2));
        out.insert(out.end(), n, n + std::strlen(n) + 1);
    }
    return out;
}

class TableLoadBuilders : public DefinitionTest {};

TEST_F(TableLoadBuilders, RecordLayoutImageReadsBackAsItsFormat)
{
    struct Row {
        DODA doda;
        uint16_t length;   // the default size of the type when none is given
        uint16_t type;
    };
    const std::vector<Row> rows = {
        {entry("a", KV_INT4, 0), 4, KV_INT4},
        {entry("b", KV_FSTRING, 12), 12, KV_FSTRING},
        {entry("c", KV_INT2, 0), 2, KV_INT2},
        {entry("d", KV_CHAR, 0), 1, KV_CHAR},
        {entry("e", KV_DFLOAT, 0), 8, KV_DFLOAT},
        {entry("f", KV_INT8, 0), 8, KV_INT8},
        {entry("g", KV_DATE, 0), 4, KV_DATE},
        {entry("h", KV_STRING, 0), 0, KV_STRING},     // variable: no default size
        {entry("i", 0, 0), 0, KV_STRING},             // type 0 is stored as a string
        {entry("j", KV_ARRAY, 16), 16, KV_ARRAY},     // a given length is taken as it is
        {entry(nullptr, KV_INT4U, 0), 4, KV_INT4U},
    };
    std::vector<DODA> doda;
    for (const Row& r : rows)
        doda.push_back(r.doda);

    for (int32_t n : {int32_t(rows.size()), 3, 0}) {
        SCOPED_TRACE(n);
        ASSERT_EQ(kvdbTableMakeRecordLayout(table_, n, doda.data()), 0);
        const uint8_t* image = table_->layoutImage;
        ASSERT_NE(image, nullptr);
        const uint32_t length = 16 + 6 * uint32_t(n);
        EXPECT_EQ(table_->layoutLength, length);
        EXPECT_EQ(std::vector<uint8_t>(image, image + 4), (std::vector<uint8_t>{2, 8, 0, 0x20}));
        EXPECT_EQ(u32_at(image + 4), length);
        EXPECT_EQ(u32_at(image + 8), uint32_t(n));    // fields
        EXPECT_EQ(u32_at(image + 12), uint32_t(n));   // entries
        for (int32_t i = 0; i < n; ++i) {
            const uint8_t* e = image + 16 + 6 * i;
            EXPECT_EQ(u16_at(e), rows[size_t(i)].length) << "entry " << i;
            EXPECT_EQ(u16_at(e + 2), rows[size_t(i)].type) << "entry " << i;
            EXPECT_EQ(e[4], 0) << "entry " << i;   // no repeats
            EXPECT_EQ(e[5], 0) << "entry " << i;
        }
    }
}

// A type that needs a length, given none, is refused: the table is left
// without layout image and without field name list.
TEST_F(TableLoadBuilders, AnEntryTheSizeRuleRefusesGives4025AndNoDefinitions)
{
    const DODA good[] = {entry("a", KV_INT4, 0)};
    ASSERT_EQ(kvdbTableMakeRecordLayout(table_, 1, good), 0);
    ASSERT_EQ(kvdbTableMakeFieldNames(table_, 1, good), 0);
    ASSERT_NE(table_->fieldNameList, nullptr);

    const DODA bad[] = {entry("a", KV_INT4, 0), entry("raw", KV_ARRAY, 0)};
    clear_error();
    EXPECT_EQ(kvdbTableMakeRecordLayout(table_, 2, bad), KVDBRET_BADMODE);
    EXPECT_EQ(last_error(), uint32_t(KVDBRET_BADMODE));
    EXPECT_EQ(table_->layoutImage, nullptr);
    EXPECT_EQ(table_->layoutLength, 0u);
    EXPECT_EQ(table_->fieldNameList, nullptr);
}

TEST_F(TableLoadBuilders, BadArgumentsGiveTheirCodesAndStoreThem)
{
    using Builder = int32_t (*)(kvdbTable*, int32_t, const DODA*);
    const DODA one[] = {entry("a", KV_INT4, 4)};
    for (Builder build : {Builder(kvdbTableMakeRecordLayout), Builder(kvdbTableMakeFieldNames),
                          Builder(kvdbTableCopyDoda)}) {
        EXPECT_EQ(build(nullptr, 1, one), KVDBRET_NOTABLE);
        clear_error();
        EXPECT_EQ(build(table_, 1, nullptr), KVDBRET_NOTABLE);
        EXPECT_EQ(last_error(), uint32_t(KVDBRET_NOTABLE));
        clear_error();
        EXPECT_EQ(build(table_, -1, one), KVDBRET_BADARG);
        EXPECT_EQ(last_error(), uint32_t(KVDBRET_BADARG));
    }
}

TEST_F(TableLoadBuilders, FieldNameListsHoldOneItemPerEntry)
{
    const DODA doda[] = {entry("id", KV_INT4, 4), entry(nullptr, KV_INT4, 4),
                         entry("name", KV_FSTRING, 8), entry("", KV_INT2, 2)};
    const std::vector<uint8_t> items = name_items({"id", nullptr, "name", ""});
    ASSERT_EQ(items, (std::vector<uint8_t>{4, 'i', 'd', 0, 1, 6, 'n', 'a', 'm', 'e', 0, 2, 0}));

    ASSERT_EQ(kvdbTableMakeFieldNames(table_, 4, doda), 0);
    ASSERT_NE(table_->fieldNameList, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(table_->fieldNameList, table_->fieldNameList + items.size()),
              items);

    // the caller's copy of the table's DODA names, with its closing zero
    ASSERT_EQ(kvdbTableCopyDoda(table_, 4, doda), 0);
    session_->lastError = 99;
    uint8_t* list = kvdbGetTableFieldNameList(table_);
    ASSERT_NE(list, nullptr);
    std::vector<uint8_t> closed = items;
    closed.push_back(0);
    EXPECT_EQ(std::vector<uint8_t>(list, list + closed.size()), closed);
    EXPECT_EQ(last_error(), 0u);
    kvdbFree(list);

    // no entries: an empty list, still a block
    ASSERT_EQ(kvdbTableMakeFieldNames(table_, 0, doda), 0);
    EXPECT_NE(table_->fieldNameList, nullptr);
}

TEST_F(TableLoadBuilders, NameListWithoutDodaOrTableIsRefused)
{
    kvdbTableFreeDoda(table_);
    clear_error();
    EXPECT_EQ(kvdbGetTableFieldNameList(table_), nullptr);
    EXPECT_EQ(last_error(), 438u);
    EXPECT_EQ(kvdbGetTableFieldNameList(session_), nullptr);
    EXPECT_EQ(last_error(), uint32_t(KVDBRET_NOTABLE));
    EXPECT_EQ(kvdbGetTableFieldNameList(nullptr), nullptr);
}

// The size byte holds the name's length + 2: 253 characters fit, 254 do
// not and are refused with 4043 by both lists.
TEST_F(TableLoadBuilders, ANameTooLongForItsSizeByteGives4043)
{
    const std::string fits(253, 'f');
    const std::string over(254, 'o');
    const DODA ok[] = {entry(fits.c_str(), KV_INT4, 4)};
    ASSERT_EQ(kvdbTableMakeFieldNames(table_, 1, ok), 0);
    EXPECT_EQ(table_->fieldNameList[0], 255);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(table_->fieldNameList + 1)), fits);

    const DODA long_name[] = {entry("a", KV_INT4, 4), entry(over.c_str(), KV_INT4, 4)};
    clear_error();
    EXPECT_EQ(kvdbTableMakeFieldNames(table_, 2, long_name), KVDBRET_NAMELONG);
    EXPECT_EQ(last_error(), uint32_t(KVDBRET_NAMELONG));
    EXPECT_EQ(table_->fieldNameList, nullptr);

    ASSERT_EQ(kvdbTableCopyDoda(table_, 2, long_name), 0);
    clear_error();
    EXPECT_EQ(kvdbGetTableFieldNameList(table_), nullptr);
    EXPECT_EQ(last_error(), uint32_t(KVDBRET_NAMELONG));
}

// The copy is one block that owns its names: the caller's names are freed
// and overwritten right after the copy (a copy that kept pointing at them
// would read freed memory), and only fadr, ftype and flen come across.
TEST_F(TableLoadBuilders, DodaCopyIsOneBlockOwningItsNames)
{
    const std::vector<std::string> names = {"first", "", "third_field"};
    std::vector<char*> owned;
    for (const std::string& n : names)
        owned.push_back(kvdbStrDup(n.c_str()));
    std::vector<DODA> doda = {
        entry(owned[0], KV_INT4, 4, 0x1111), entry(nullptr, KV_ARRAY, 3, 0x2222),
        entry(owned[1], KV_INT2, 2, 0x3333), entry(owned[2], KV_FSTRING, 9, 0x4444)};
    for (DODA& d : doda) {
        d.fend = 0xFFFF;
        std::memset(d.caller, 0xAB, sizeof d.caller);
    }
    ASSERT_EQ(kvdbTableCopyDoda(table_, 4, doda.data()), 0);
    for (char* n : owned) {
        std::memset(n, 'x', std::strlen(n));
        kvdbFree(n);
    }

    EXPECT_EQ(table_->dodaCount, 4);
    const uint32_t entries = 4 * sizeof(DODA);
    EXPECT_EQ(table_->dodaSize, entries + (5 + 1) + (0 + 1) + (11 + 1));
    const auto* block = reinterpret_cast<const char*>(table_->doda);
    const std::vector<const char*> expected = {"first", nullptr, "", "third_field"};
    for (int32_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const DODA& d = table_->doda[i];
        EXPECT_EQ(d.fadr, doda[size_t(i)].fadr);
        EXPECT_EQ(d.ftype, doda[size_t(i)].ftype);
        EXPECT_EQ(d.flen, doda[size_t(i)].flen);
        EXPECT_EQ(d.fend, 0);
        EXPECT_EQ(std::vector<uint8_t>(d.caller, d.caller + sizeof d.caller),
                  std::vector<uint8_t>(sizeof d.caller, 0));
        if (expected[size_t(i)] == nullptr) {
            EXPECT_EQ(d.fsymb, nullptr);
            continue;
        }
        ASSERT_NE(d.fsymb, nullptr);
        EXPECT_GE(d.fsymb, block + entries);
        EXPECT_LT(d.fsymb, block + table_->dodaSize);
        EXPECT_STREQ(d.fsymb, expected[size_t(i)]);
    }

    // copying the table's own DODA onto itself keeps it
    ASSERT_EQ(kvdbTableCopyDoda(table_, 4, table_->doda), 0);
    EXPECT_STREQ(table_->doda[3].fsymb, "third_field");
    // no entries: no DODA
    ASSERT_EQ(kvdbTableCopyDoda(table_, 0, doda.data()), 0);
    EXPECT_EQ(table_->doda, nullptr);
    EXPECT_EQ(table_->dodaSize, 0u);
    EXPECT_EQ(table_->dodaCount, 0);
}

// Every allocation of each builder refused in turn: 4001 stored and the
// block absent, or success; the table's free releases whatever was made
// (the leak checker watches the rest).
TEST_F(TableLoadBuilders, AllocationSweep)
{
    const DODA doda[] = {entry("id", KV_INT4, 4), entry("name", KV_FSTRING, 8)};
    struct Step {
        const char* name;
        int32_t (*run)(kvdbTable*, const DODA*);
        bool (*present)(const kvdbTable*);   // null: the block is the caller's
    };
    const Step steps[] = {
        {"layout", [](kvdbTable* t, const DODA* d) { return kvdbTableMakeRecordLayout(t, 2, d); },
         [](const kvdbTable* t) { return t->layoutImage != nullptr; }},
        {"names", [](kvdbTable* t, const DODA* d) { return kvdbTableMakeFieldNames(t, 2, d); },
         [](const kvdbTable* t) { return t->fieldNameList != nullptr; }},
        {"copy", [](kvdbTable* t, const DODA* d) { return kvdbTableCopyDoda(t, 2, d); },
         [](const kvdbTable* t) { return t->doda != nullptr; }},
        {"caller's list",
         [](kvdbTable* t, const DODA*) {
             uint8_t* list = kvdbGetTableFieldNameList(t);
             kvdbFree(list);
             return list != nullptr ? 0 : int32_t(t->session->lastError);
         },
         nullptr},
    };
    for (const Step& step : steps) {
        for (int k = 1;; ++k) {
            SCOPED_TRACE(testing::Message() << step.name << ", allocation " << k);
            int32_t code = -1;
            bool fired = false;
            clear_error();
            {
                SeamGuard guard;
                countdown_fault::install_calloc();
                countdown_fault::arm(k, false);
                code = step.run(table_, doda);
                fired = countdown_fault::fired;
            }
            if (!fired) {
                EXPECT_EQ(code, 0);
                EXPECT_TRUE(step.present == nullptr || step.present(table_));
                EXPECT_GT(k, 1) << "no allocation was reached";
                break;
            }
            EXPECT_EQ(code, KVDBRET_NOMEMORY);
            EXPECT_EQ(last_error(), uint32_t(KVDBRET_NOMEMORY));
            EXPECT_TRUE(step.present == nullptr || !step.present(table_));
            ASSERT_LT(k, 20);
        }
    }
}

} // namespace
