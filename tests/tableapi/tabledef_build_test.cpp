// The record layout and file definition of a table: the hidden fields and
// indexes each create mode gives, file modes bit for bit, key lengths and
// the edge cases of the build.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "platform/seam.h"
#include "support/countdown_fault.h"
#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/fileobject.h"
#include "tableapi/lists.h"
#include "tabledef_fixture.h"

namespace {

struct ModeRow {
    const char* label;
    uint32_t mode;
    bool aux;              // the table has an aux item
    uint16_t delfld;       // $DELFLD$ length of a table without variable fields; 0 none
    bool nulfld;
    bool rowid;
    int16_t recbyt;        // $RECBYT$ key length; 0 none
    int16_t rowidMode;     // 3 by offset, 257 by field position
    int16_t dataMode;      // dfilmod without a variable-length field
    uint32_t format;       // record format without a variable-length field
};

// Expected with the open mode 0 (shared); ifilmod is then 0x1 throughout.
const ModeRow kModes[] = {
    {"plain", 0, false, 5, true, true, 5, 3, 0x1, 0},
    {"no recbyt", 0x20, false, 5, true, true, 0, 3, 0x1, 0},
    {"no rowid", 0x40, false, 5, true, false, 5, 0, 0x1, 0},
    {"no rowid but aux", 0x40, true, 5, true, true, 5, 3, 0x1, 0},
    {"aux", 0, true, 5, true, true, 5, 3, 0x1, 0},
    {"8-byte positions", 0x100, false, 9, true, true, 9, 3, 0x1, 0},
    {"no delfld", 0x200, false, 0, true, true, 5, 3, 0x1, 0},
    {"no nulfld", 0x400, false, 5, false, true, 5, 3, 0x1, 0},
    {"short delfld", 0x1000, false, 4, true, true, 5, 3, 0x1, 0},
    {"short delfld, 8-byte", 0x1100, false, 4, true, true, 9, 3, 0x1, 0},
    {"variable", 0x2000, false, 0, true, true, 5, 3, 0x5, 4},
    {"rowid by field", 0x10000, false, 5, true, true, 5, 257, 0x5, 0},
    {"no hidden index", 0x60, false, 5, true, false, 0, 0, 0x1, 0},
    {"nothing hidden", 0x660, false, 0, false, false, 0, 0, 0x1, 0},
};

using IidxRow = std::tuple<std::string, int16_t, int16_t, int16_t, int16_t, int16_t, int16_t>;

IidxRow iidx_row(const IIDX& x)
{
    return {x.ridxnam != nullptr ? x.ridxnam : "(null)", x.ikeylen, x.ikeydup, x.inumseg,
            x.isegarr[0].soffset, x.isegarr[0].slength, x.isegarr[0].segmode};
}

class HiddenFields : public TableDefTest {};

TEST_F(HiddenFields, EachCreateModeByUserFieldCountWithAndWithoutAVariableField)
{
    for (const ModeRow& row : kModes)
        for (int users : {0, 1, 8, 9, 17})
            for (bool variable : {false, true}) {
                SCOPED_TRACE(std::string(row.label) + ", " + std::to_string(users) + " fields" +
                             (variable ? ", variable" : ""));
                TearDown();
                SetUp();
                table_->createMode = row.mode;
                if (row.aux)
                    PtrArrayAppend(table_->auxItems,
                                   handles_.table_aux(table_, handles_.session_aux(session_)));
                std::vector<Row> expected;
                for (int i = 0; i < users; ++i)
                    field(("f" + std::to_string(i)).c_str());
                if (variable)
                    field("v", KV_2STRING, 30);
                const int all = users + (variable ? 1 : 0);
                const uint16_t delfld = variable ? 0 : row.delfld;
                const uint16_t nulfld = uint16_t(std::max(1, (all + 7) / 8));
                if (delfld != 0)
                    expected.emplace_back("$DELFLD$", KV_ARRAY, delfld);
                if (row.nulfld)
                    expected.emplace_back("$NULFLD$", KV_ARRAY, nulfld);
                const int rowidAt = int(expected.size());
                if (row.rowid)
                    expected.emplace_back("$ROWID$", KV_INT8, 8);
                const int hidden = int(expected.size());
                for (int i = 0; i < users; ++i)
                    expected.emplace_back("f" + std::to_string(i), KV_INT4, 4);
                if (variable)
                    expected.emplace_back("v", KV_2STRING, 30);

                ASSERT_TRUE(build()) << last_error();
                EXPECT_EQ(doda_rows(), expected);
                EXPECT_EQ(table_->hiddenFieldCount, uint32_t(hidden));
                EXPECT_EQ(table_->dodaSize, uint32_t(expected.size() * sizeof(DODA)));
                if (row.rowid) {
                    EXPECT_EQ(table_->rowidFieldNumber, rowidAt);
                }

                std::vector<IidxRow> hiddenIndexes;
                if (row.recbyt != 0)
                    hiddenIndexes.emplace_back("$RECBYT$", row.recbyt, 1, 1, 0, 1, 256);
                if (row.rowid) {
                    // the hidden fields before it are KV_ARRAY: no padding,
                    // then a KV_INT8 is aligned to 8
                    const int before = delfld + (row.nulfld ? nulfld : 0);
                    const int16_t offset =
                        row.rowidMode == 257 ? int16_t(rowidAt) : int16_t((before + 7) / 8 * 8);
                    hiddenIndexes.emplace_back("$ROWID$", 8, 0, 1, offset, 8, row.rowidMode);
                }
                const IFIL* ifil = table_->ifil;
                ASSERT_NE(ifil, nullptr);
                ASSERT_EQ(ifil->dnumidx, int16_t(hiddenIndexes.size()));
                if (hiddenIndexes.empty()) {
                    EXPECT_EQ(ifil->iidxarr, nullptr);
                }
                std::vector<IidxRow> got;
                for (int i = 0; i < ifil->dnumidx; ++i) {
                    got.push_back(iidx_row(iidx(i)));
                    EXPECT_EQ(iidx(i).aidxnam, nullptr);
                    EXPECT_EQ(iidx(i).ialtcol, nullptr);
                    EXPECT_EQ(iidx(i).ipadchr, nullptr);
                }
                EXPECT_EQ(got, hiddenIndexes);
                EXPECT_EQ(ifil->dfilmod, variable ? int16_t(row.dataMode | 0x4) : row.dataMode);
                EXPECT_EQ(ifil->ifilmod, 0x1);
                EXPECT_EQ(table_->recordFormat, variable ? 0u : row.format);
                EXPECT_EQ(ifil->dfilno, -1);
                EXPECT_EQ(ifil->tfilno, 0);
                EXPECT_EQ(ifil->rfstfld, nullptr);
                EXPECT_EQ(ifil->tlstfld, nullptr);
            }
}

TEST_F(HiddenFields, TheDeleteFlagOfAVariableTableIsKeptWithoutTheVariableCheck)
{
    field("v", KV_STRING, 20);
    ASSERT_EQ(kvdbTableBuildDodaByMode(table_, 0), 1);
    EXPECT_EQ(doda_rows(), (std::vector<Row>{{"$DELFLD$", KV_ARRAY, 5}, {"$NULFLD$", KV_ARRAY, 1},
                                             {"v", KV_STRING, 20}}));
    // explicit flags: 8-byte positions lengthen $DELFLD$
    ASSERT_EQ(kvdbTableBuildDoda(table_, 1, 0, 1), 1);
    EXPECT_EQ(doda_rows(), (std::vector<Row>{{"$DELFLD$", KV_ARRAY, 9}, {"v", KV_STRING, 20}}));
    EXPECT_EQ(table_->hasDeleteFlag, 1u);
    EXPECT_EQ(table_->hasNullFlags, 0u);
}

struct FileModeRow {
    uint32_t create;
    uint32_t open;
    int16_t data;
    int16_t index;
};

TEST_F(HiddenFields, FileModeWordsBitForBit)
{
    const FileModeRow rows[] = {
        {0, 0, 0x1, 0x1},          {0x1, 0, 0x11, 0x11},   {0x2, 0, 0x31, 0x31},
        {0x3, 0, 0x31, 0x31},      {0x4, 0, 0x41, 0x41},   {0x8, 0, 0x81, 0x1},
        {0x80, 0, 0x401, 0x1},     {0, 0x1, 0x0, 0x0},     {0, 0x2, 0x3, 0x3},
        {0, 0x20, 0x1, 0x9},       {0, 0x21, 0x0, 0x8},    {0x8F, 0x23, 0x4F2, 0x7A},
        {0x2000, 0x1, 0x4, 0x0},   {0x10000, 0, 0x5, 0x1},
    };
    for (const FileModeRow& row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << "create 0x" << row.create << " open 0x"
                                        << row.open);
        table_->createMode = row.create;
        table_->openMode = row.open;
        table_->recordFormat = 0;
        ASSERT_TRUE(build()) << last_error();
        EXPECT_EQ(table_->ifil->dfilmod, row.data);
        EXPECT_EQ(table_->ifil->ifilmod, row.index);
    }
    // record formats 3 and 5 make the data file variable; 1 and 4 alone do not
    for (uint32_t format : {1u, 3u, 4u, 5u}) {
        table_->createMode = 0;
        table_->openMode = 0;
        table_->recordFormat = format;
        EXPECT_EQ(kvdbTableDataFileMode(table_), format == 3 || format == 5 ? 0x5 : 0x1) << format;
    }
}

class DefinitionEdges : public TableDefTest {};

TEST_F(DefinitionEdges, UserIndexesFollowTheHiddenOnesWithTheirKeyLengthsAndKinds)
{
    kvdbField* a = field("a");
    kvdbField* name = field("name", KV_FSTRING, 10);
    struct Case {
        const char* label;
        uint32_t createMode;
        uint32_t duplicates;
        uint32_t stats;
        int16_t kind;
        int16_t keyLength;  // segments a (4) and name (10)
    };
    const Case cases[] = {
        {"unique", 0, 0, 0, 0, 14},
        {"duplicates", 0, 1, 0, 1, 18},
        {"duplicates, stats", 0, 1, 1, 3, 18},
        {"unique, stats", 0, 0, 1, 4, 14},
        {"duplicates, 8-byte", 0x100, 1, 0, 1, 22},
        {"duplicates, 8-byte, no hidden index", 0x160, 1, 0, 1, 22},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        while (PtrArrayCount(table_->indexes) > 0)
            ASSERT_EQ(kvdbDeleteIndex(table_, 0), 0);
        table_->createMode = c.createMode;
        index("first");
        kvdbIndex* x = index("second", c.duplicates);
        x->distinctStats = c.stats;
        x->emptyChar = ' ';
        x->nullKey = 1;
        x->keyType = 4;
        segment(x, a, 0);
        segment(x, name, 2);
        ASSERT_TRUE(build()) << last_error();
        const int hidden = int(table_->hasRecbytIndex + table_->hasRowid);
        ASSERT_EQ(table_->ifil->dnumidx, hidden + 2);
        // index k's file number is data file + 1 + hidden + k
        EXPECT_STREQ(iidx(hidden).ridxnam, "first");
        EXPECT_EQ(iidx(hidden).inumseg, 0);
        EXPECT_EQ(iidx(hidden).isegarr, nullptr);
        const IIDX& second = iidx(hidden + 1);
        EXPECT_STREQ(second.ridxnam, "second");
        EXPECT_EQ(second.ridxnam, x->name);   // borrowed, not copied
        EXPECT_EQ(second.ikeydup, c.kind);
        EXPECT_EQ(second.ikeylen, c.keyLength);
        EXPECT_EQ(second.ikeytyp, 4);
        EXPECT_EQ(second.iempchr, ' ');
        EXPECT_EQ(second.inulkey, 1);
        ASSERT_EQ(second.inumseg, 2);
        // $DELFLD$ 5 (9), $NULFLD$ 1, $ROWID$ at 8 (16) when present: a at 16 (24)
        const int16_t aOffset = c.createMode == 0 ? 16 : c.createMode == 0x100 ? 24 : 12;
        EXPECT_EQ(second.isegarr[0].soffset, aOffset);
        EXPECT_EQ(second.isegarr[1].soffset, aOffset + 4);
        EXPECT_EQ(second.isegarr[1].slength, 10);
        EXPECT_EQ(second.isegarr[1].segmode, 2);
    }
}

TEST_F(DefinitionEdges, AVariableFieldGivesItsDataLengthToAKeyButNoOffsetWhileClosed)
{
    kvdbField* text = field("text", KV_2STRING, 30);
    kvdbSegment* s = segment(index("byText"), text, 12);
    ASSERT_TRUE(build()) << last_error();
    const IIDX& x = iidx(2);
    EXPECT_EQ(x.ikeylen, 28);
    EXPECT_EQ(x.isegarr[0].slength, 28);
    EXPECT_EQ(x.isegarr[0].soffset, 2);   // after $NULFLD$ and $ROWID$: no $DELFLD$ when variable
    EXPECT_EQ(x.isegarr[0].segmode, 12);

    s->mode = 0;   // an offset mode on the variable field of a closed table
    clear_error();
    EXPECT_FALSE(build());
    EXPECT_EQ(last_error(), uint32_t(KVDBRET_NOSEGPOS));
    EXPECT_EQ(table_->ifil, nullptr);
}

TEST_F(DefinitionEdges, FixedFieldsPastTheRecordLimitEndTheFixedPartThere)
{
    field("big", KV_ARRAY, 40000);
    field("huge", KV_ARRAY, 30000);
    field("after");
    table_->createMode = 0x200;  // $NULFLD$ 1 and $ROWID$ 8 at 8 before big
    ASSERT_TRUE(build()) << last_error();
    EXPECT_EQ(table_->ifil->dreclen, 16 + 40000);
    EXPECT_EQ(table_->recordFormat, 3u);
    EXPECT_EQ(table_->ifil->dfilmod & 0x4, 0x4);
    EXPECT_EQ(kvdbTableFixedLength(table_), 16u + 40000u);
}

struct SegmentFailure {
    const char* label;
    int32_t code;
};

TEST_F(DefinitionEdges, SegmentRuleFailuresLeaveNoFileDefinition)
{
    // each case builds a fresh table; the rows say what goes wrong
    const SegmentFailure cases[] = {
        {"rowid marker without a rowid", KVDBRET_NOROWIDINDEX},
        {"offset past 15 bits", KVDBRET_NOSEGPOS},
        {"fixed-part field in mode 4", KVDBRET_BADFIELD},
        {"field without a layout entry", KVDBRET_BADFIELD},
    };
    for (const SegmentFailure& c : cases) {
        SCOPED_TRACE(c.label);
        TearDown();
        SetUp();
        kvdbIndex* x = index("x");
        const std::string label = c.label;
        if (label == "rowid marker without a rowid") {
            table_->createMode = 0x40;
            ASSERT_NE(kvdbAddRowidSegment(x), nullptr);
        } else if (label == "offset past 15 bits") {
            field("big", KV_ARRAY, 40000);
            segment(x, field("late"), 0);
        } else if (label == "fixed-part field in mode 4") {
            segment(x, field("a"), 4);
        }
        kvdbTableChooseHiddenIndexes(table_);
        if (label == "field without a layout entry") {
            field("a");
            ASSERT_EQ(kvdbTableBuildDodaByMode(table_, 1), 1);
            segment(x, field("b"), 0);   // added after the layout was built
        } else {
            ASSERT_EQ(kvdbTableBuildDodaByMode(table_, 1), 1);
        }
        clear_error();
        EXPECT_EQ(kvdbTableBuildIfil(table_, 1), 0);
        EXPECT_EQ(last_error(), uint32_t(c.code));
        EXPECT_EQ(table_->ifil, nullptr);
    }
}

TEST_F(DefinitionEdges, RowidMarkerSegmentCopiesTheRowidKey)
{
    field("a");
    kvdbIndex* x = index("x", 1);
    ASSERT_NE(kvdbAddRowidSegment(x), nullptr);
    ASSERT_NE(kvdbAddSegmentByOffset(x, 2, 3, 0), nullptr);
    table_->createMode = 0x10000;
    ASSERT_TRUE(build()) << last_error();
    const IIDX& user = iidx(2);
    EXPECT_EQ(user.isegarr[0].soffset, 2);   // $ROWID$ by its DODA position
    EXPECT_EQ(user.isegarr[0].slength, 8);
    EXPECT_EQ(user.isegarr[0].segmode, 257);
    EXPECT_EQ(user.isegarr[1].soffset, 2);   // by offset: its own values
    EXPECT_EQ(user.isegarr[1].slength, 3);
    EXPECT_EQ(user.ikeylen, 8 + 3 + 4);
}

TEST_F(DefinitionEdges, WithoutTheFillFlagTheDefinitionIsAllZero)
{
    field("a");
    ASSERT_EQ(kvdbTableBuildIfil(table_, 0), 1);
    const IFIL zero{};
    ASSERT_NE(table_->ifil, nullptr);
    EXPECT_EQ(std::memcmp(table_->ifil, &zero, sizeof zero), 0);
}

TEST_F(DefinitionEdges, DataFileNames)
{
    struct Case {
        const char* path;
        const char* mirrorPath;
        const char* mirrorName;
        const char* expected;
    };
    const Case cases[] = {
        {"", nullptr, nullptr, "table"},
        {"/d", nullptr, nullptr, "/d/table"},
        {"/d/", nullptr, nullptr, "/d/table"},
        {"/h.dat!", nullptr, nullptr, "/h.dat!table"},
        {"/d", "/m", "copy", "/d/table|/m/copy"},
        {"/d", "/m", nullptr, "/d/table|/m"},
        // an empty mirror ("dir|" given as the path) names no mirror
        {"/d", "", nullptr, "/d/table"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        kvdbFree(table_->path);
        table_->path = kvdbStrDup(c.path);
        table_->mirrorPath = c.mirrorPath != nullptr ? kvdbStrDup(c.mirrorPath) : nullptr;
        table_->mirrorName = c.mirrorName != nullptr ? kvdbStrDup(c.mirrorName) : nullptr;
        ASSERT_TRUE(build()) << last_error();
        EXPECT_STREQ(table_->ifil->pfilnam, c.expected);
        kvdbFree(table_->mirrorPath);
        kvdbFree(table_->mirrorName);
        table_->mirrorPath = table_->mirrorName = nullptr;
    }
    kvdbFileObject* host = kvdbFileObjectCreate(session_);
    ASSERT_EQ(kvdbFileObjectSetName(host, "/h/host.dat"), 0);
    table_->hostFile = host;
    ASSERT_TRUE(build());
    EXPECT_STREQ(table_->ifil->pfilnam, "/h/host.dat!table");
    // a name past the 512-byte text
    ASSERT_EQ(kvdbFileObjectSetName(host, std::string(520, 'h').c_str()), 0);
    clear_error();
    EXPECT_FALSE(build());
    EXPECT_EQ(last_error(), uint32_t(KVDBRET_NAMELONG));
    table_->hostFile = nullptr;
    kvdbFileObjectFree(host);
}

TEST_F(DefinitionEdges, ARefusedAllocationAnywhereLeavesNoDefinition)
{
    kvdbField* a = field("a");
    kvdbField* b = field("b", KV_FSTRING, 6);
    kvdbIndex* x = index("x", 1);
    segment(x, a, 0);
    segment(x, b, 0);
    segment(index("y"), b, 0);
    table_->mirrorPath = kvdbStrDup("/m");
    kvdbTableChooseHiddenIndexes(table_);
    for (int k = 1;; ++k) {
        SCOPED_TRACE(testing::Message() << "allocation " << k);
        clear_error();
        int32_t doda = 0;
        int32_t ifil = 0;
        bool fired = false;
        {
            SeamGuard guard;
            countdown_fault::install_memory();
            countdown_fault::arm(k, true);
            doda = kvdbTableBuildDodaByMode(table_, 1);
            ifil = doda == 1 ? kvdbTableBuildIfil(table_, 1) : 0;
            fired = countdown_fault::fired;
        }
        if (!fired) {
            ASSERT_EQ(ifil, 1);
            EXPECT_STREQ(table_->ifil->pfilnam, "table|/m");
            EXPECT_EQ(table_->ifil->dnumidx, 4);
            // DODA, name, its mirror, both joined, IFIL, IIDX array, four segment arrays
            EXPECT_GT(k, 10);
            break;
        }
        EXPECT_EQ(last_error(), uint32_t(KVDBRET_NOMEMORY));
        if (doda == 0) {
            EXPECT_EQ(table_->doda, nullptr);
            EXPECT_EQ(table_->dodaCount, 0);
        }
        EXPECT_EQ(table_->ifil, nullptr);
        ASSERT_LT(k, 40);
    }
    kvdbFree(table_->mirrorPath);
    table_->mirrorPath = nullptr;
}

TEST_F(DefinitionEdges, AnIfilWithOwnedTextsIsReleasedWhole)
{
    auto* ifil = static_cast<IFIL*>(kvdbAllocZero(1, sizeof(IFIL)));
    ifil->pfilnam = kvdbStrDup("data");
    ifil->dnumidx = 2;
    ifil->iidxarr = static_cast<IIDX*>(kvdbAllocZero(2, sizeof(IIDX)));
    for (int i = 0; i < 2; ++i) {
        IIDX& x = ifil->iidxarr[i];
        x.inumseg = 1;
        x.isegarr = static_cast<ISEG*>(kvdbAllocZero(1, sizeof(ISEG)));
        x.ridxnam = kvdbStrDup("name");
        x.aidxnam = i == 0 ? kvdbStrDup("file") : nullptr;
        x.ialtcol = static_cast<uint8_t*>(kvdbAllocZero(1, 512));
        x.ipadchr = static_cast<uint8_t*>(kvdbAllocZero(1, 1));
    }
    kvdbIfilFree(ifil);   // the sanitizer build reports what stays
    kvdbIfilFree(nullptr);
}

} // namespace
