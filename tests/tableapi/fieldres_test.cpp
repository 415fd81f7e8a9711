// The field attribute and default resources, the 256-byte table records
// and the pad helpers over files the engine made: a table's own record
// layout and index definition are created as a set, the table object is
// marked open on it as an open leaves it, and what the writer stores is
// read back from the disk by an independent decoder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "files/resources.h"
#include "files/xcreblk.h"
#include "isam/ifilset_fixture.h"
#include "support/fieldres_decoder.h"
#include "support/handle_builders.h"
#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/eng_calls.h"
#include "tableapi/fieldres.h"
#include "tableapi/fields.h"
#include "tableapi/table.h"
#include "tableapi/tabledef.h"

namespace {

using setfix::inst;

// The attributes and default of one field as a caller gives them.
struct FieldSpec {
    std::string name;
    uint32_t type;
    uint32_t length;
    uint32_t status = 0;
    int32_t precision = -1;   // -1: not set
    int32_t scale = -1;
    uint32_t option = 1;
    uint32_t kind = 0;        // default kind; 1 with a literal or without
    std::string literal;
};

FieldSpec spec(const std::string& name, uint32_t type, uint32_t length, uint32_t status = 0)
{
    FieldSpec s;
    s.name = name;
    s.type = type;
    s.length = length;
    s.status = status;
    return s;
}

FieldSpec with_default(FieldSpec s, uint32_t kind, const std::string& literal = "")
{
    s.kind = kind;
    s.literal = literal;
    return s;
}

class FieldResources : public setfix::IsamSetTest {
protected:
    void SetUp() override
    {
        setfix::IsamSetTest::SetUp();
        kvdbEngineCallsReset();
    }
    void TearDown() override
    {
        for (kvdbTable* table : tables_) {
            if (table->isOpen != 0) {
                EXPECT_EQ(kvCloseIsamFile(table->dataFile), 0);
            }
            table->isOpen = 0;
            table->dataFile = -1;
            kvdbTableFreeDoda(table);
            kvdbTableFreeIfil(table);
            kvdbTableFree(table);
        }
        kvdbEngineCallsReset();
        setfix::IsamSetTest::TearDown();
    }

    // A table with the fields (attributes and defaults only when given).
    kvdbTable* table(const std::vector<FieldSpec>& specs, uint32_t createMode, const std::string& name,
                     bool attributes = true)
    {
        kvdbTable* t = kvdbTableAlloc(handles_.session());
        EXPECT_NE(t, nullptr);
        tables_.push_back(t);
        kvdbFree(t->path);
        t->path = kvdbStrDup(log_.dir().path().c_str());
        kvdbFree(t->physicalName);
        t->physicalName = kvdbStrDup(name.c_str());
        t->createMode = createMode;
        for (const FieldSpec& s : specs) {
            kvdbField* f = kvdbAddField(t, s.name.c_str(), s.type, s.length);
            EXPECT_NE(f, nullptr) << s.name;
            if (f == nullptr || !attributes)
                continue;
            kvdbFieldSetStatus(f, s.status);
            if (s.precision >= 0)
                kvdbFieldSetPrecision(f, s.precision);
            if (s.scale >= 0)
                kvdbFieldSetScale(f, s.scale);
            kvdbFieldSetOption(f, s.option);
            if (s.kind == KVDB_DEFAULT_LITERAL && !s.literal.empty()) {
                EXPECT_EQ(kvdbFieldSetDefault(f, reinterpret_cast<const uint8_t*>(s.literal.data()),
                                              int32_t(s.literal.size())),
                          0);
            } else if (s.kind != KVDB_DEFAULT_NONE) {
                EXPECT_EQ(kvdbFieldSetDefaultKind(f, s.kind), 0);
            }
        }
        kvdbTableChooseHiddenIndexes(t);
        EXPECT_EQ(kvdbTableBuildDodaByMode(t, 1), 1);
        EXPECT_EQ(kvdbTableBuildIfil(t, 1), 1);
        return t;
    }

    // Creates the table's set and leaves the table open on it.
    void create(kvdbTable* t)
    {
        XCREblk blocks[2] = {};
        ASSERT_EQ(kvCreateIfilXcre(t->ifil, nullptr, nullptr, 0, nullptr, nullptr, blocks), 0)
            << inst().isamerr_cod;
        t->dataFile = t->ifil->tfilno;
        t->isOpen = 1;
        ASSERT_EQ(kvPutDoda(t->dataFile, t->doda, t->dodaCount), 0) << inst().uerr_cod;
    }
    void close(kvdbTable* t)
    {
        ASSERT_EQ(kvCloseIsamFile(t->dataFile), 0);
        t->isOpen = 0;
        t->dataFile = -1;
    }
    void reopen(kvdbTable* t)
    {
        ASSERT_EQ(kvOpenIfil(t->ifil), 0) << inst().isamerr_cod;
        t->dataFile = t->ifil->tfilno;
        t->isOpen = 1;
    }
    std::string data_path(const kvdbTable* t) const { return path(std::string(t->physicalName) + ".dat"); }

    // The table's resources as the disk holds them (the table is closed).
    fieldres::FileResources on_disk(kvdbTable* t)
    {
        close(t);
        fieldres::FileResources r = fieldres::read_file(data_path(t));
        EXPECT_TRUE(r.ok) << r.error;
        return r;
    }

    void add(const kvdbTable* t, std::vector<uint8_t> image)
    {
        ASSERT_EQ(kvAddResource(t->dataFile, image.data(), uint32_t(image.size())), 0) << inst().uerr_cod;
    }

    HandleBuilder handles_;
    std::vector<kvdbTable*> tables_;
};

const std::vector<FieldSpec> kFour = {
    spec("A", KV_INT4, 4, 7),
    with_default(spec("B", KV_FSTRING, 10), KVDB_DEFAULT_LITERAL, "abc"),
    with_default(spec("C", KV_CHAR, 1), KVDB_DEFAULT_USER),
    with_default(spec("D", KV_STRING, 20), KVDB_DEFAULT_LITERAL, "hello"),
};

std::string bytes_of(const resdec::Resource* r)
{
    return r == nullptr ? std::string() : std::string(r->body.begin(), r->body.end());
}

TEST_F(FieldResources, FourFieldsWriteTheirEntriesAndLiteralsToTheByte)
{
    kvdbTable* t = table(kFour, 0, "four");
    create(t);
    ASSERT_EQ(kvdbWriteFieldDefaults(t), 0) << inst().uerr_cod;
    const fieldres::FileResources disk = on_disk(t);
    const resdec::Resource* part1 = disk.find(1, 1);
    const resdec::Resource* part2 = disk.find(1, 4);
    ASSERT_NE(part1, nullptr);
    ASSERT_NE(part2, nullptr);
    EXPECT_EQ(part1->name, "QZ!DFLD");
    EXPECT_EQ(part1->body.size(), 20u + 4 * 32);
    fieldres::Defaults d;
    std::string why;
    ASSERT_TRUE(fieldres::decode_defaults(part1->body, &d, &why)) << why;
    EXPECT_EQ(d.head.word16, 6u);
    EXPECT_TRUE(d.tailsZero);
    // precision is the field length where the type has no default of its own
    const std::vector<fieldres::Entry> want = {
        {7, 4, 0, 1, 0, 0}, {0, 10, 0, 1, 3, 1}, {0, 1, 0, 1, 0, 2}, {0, 20, 0, 1, 5, 1}};
    EXPECT_EQ(d.entries, want);

    EXPECT_EQ(part2->name, "QZ!DFL2");
    ASSERT_EQ(part2->body.size(), 28u);
    fieldres::Literals l;
    ASSERT_TRUE(fieldres::decode_literals(part2->body, &l, &why)) << why;
    EXPECT_EQ(l.head.word16, 0u);
    EXPECT_EQ(bytes_of(part2).substr(20), "abchello");
    std::map<size_t, std::string> split;
    ASSERT_TRUE(fieldres::split_literals(d, l, &split, &why)) << why;
    EXPECT_EQ(split, (std::map<size_t, std::string>{{1, "abc"}, {3, "hello"}}));
}

TEST_F(FieldResources, NoUserFieldsAndNoLiteralsWriteNoSecondPart)
{
    const std::vector<FieldSpec> computed = {with_default(spec("A", KV_INT4, 4), KVDB_DEFAULT_EMPTY),
                                             with_default(spec("B", KV_FSTRING, 8), KVDB_DEFAULT_LITERAL)};
    for (const auto& specs : {std::vector<FieldSpec>{}, computed}) {
        SCOPED_TRACE(specs.size());
        kvdbTable* t = table(specs, 0, "t" + std::to_string(specs.size()));
        create(t);
        ASSERT_EQ(kvdbWriteFieldDefaults(t), 0) << inst().uerr_cod;
        const fieldres::FileResources disk = on_disk(t);
        ASSERT_NE(disk.find(1, 1), nullptr);
        EXPECT_EQ(disk.find(1, 1)->body.size(), 20u + 32 * specs.size());
        EXPECT_EQ(disk.find(1, 4), nullptr);
        fieldres::Defaults d;
        std::string why;
        ASSERT_TRUE(fieldres::decode_defaults(disk.find(1, 1)->body, &d, &why)) << why;
        // computed kinds and a literal kind without bytes keep no length
        for (size_t k = 0; k < d.entries.size(); ++k) {
            EXPECT_EQ(d.entries[k].defaultKind, specs[k].kind);
            EXPECT_EQ(d.entries[k].defaultLength, 0u);
        }
    }
}

// Reading applies what the stored version holds. Fields "A" KV_INT4 and
// "B" KV_FSTRING 10 of a table without $ROWID$, so that its layout is
// $DELFLD$, $NULFLD$, A, B.
struct ReadRow {
    const char* what;
    uint32_t type;
    uint32_t version;
    std::vector<fieldres::Entry> entries;
    const char* part2;   // null: none
    // A's status and option, B's precision, scale, default kind and literal
    uint32_t aStatus, aOption;
    int32_t bPrecision, bScale;
    uint32_t bKind;
    std::string bLiteral;
};

TEST_F(FieldResources, EachVersionAppliesWhatItHolds)
{
    const fieldres::Entry junk{99, 99, 99, 9, 0, 0};
    const std::vector<ReadRow> rows = {
        // before version 3 the entries follow the layout: entry 2 is A's
        {"version 2", 1, 2, {junk, junk, {5, 0, 0, 7, 0, 0}, {0, 12, 3, 7, 4, 1}}, "wxyz", 5, 1, 12, 3, 0, ""},
        {"version 3 options", 1, 3, {{5, 0, 0, 7, 0, 0}, {0, 12, 3, 4, 4, 1}}, "wxyz", 5, 7, 12, 3, 0, ""},
        // version 5: a length takes its bytes whatever the kind word says
        {"version 5", 1, 5, {{5, 0, 0, 7, 0, 0}, {0, 12, 3, 4, 4, 0}}, "wxyz", 5, 7, 12, 3, 1, "wxyz"},
        {"version 5 without part 2", 1, 5, {{5, 0, 0, 7, 0, 0}, {0, 12, 3, 4, 4, 0}}, nullptr, 5, 7, 12, 3, 0, ""},
        {"version 6 computed kind", 1, 6, {{5, 0, 0, 7, 0, 2}, {0, 12, 3, 4, 2, 1}}, "wx", 5, 7, 12, 3, 1, "wx"},
        {"version 7 reads as 6", 1, 7, {{5, 0, 0, 7, 0, 3}, {0, 12, 3, 4, 2, 1}}, "wx", 5, 7, 12, 3, 1, "wx"},
        {"another writer's type", 0x0F000000u, 6, {{5, 0, 0, 7, 0, 0}, {0, 12, 3, 4, 2, 1}}, "wx", 5, 7, 12, 3, 1,
         "wx"},
        // negative precision and scale are refused and left as they were
        {"negative", 1, 6, {{5, 0, 0, 7, 0, 0}, {0, 0x8000, 0xFFFF, 4, 0, 0}}, nullptr, 5, 7, 10, 0, 0, ""},
    };
    for (const ReadRow& row : rows) {
        SCOPED_TRACE(row.what);
        kvdbTable* t = table({spec("A", KV_INT4, 4), spec("B", KV_FSTRING, 10)}, KVDB_CREATE_NO_ROWID,
                             "v" + std::to_string(&row - rows.data()));
        ASSERT_EQ(t->dodaCount, 4);
        ASSERT_STREQ(t->doda[0].fsymb, "$DELFLD$");
        create(t);
        add(t, fieldres::defaults_image(row.type, row.version, row.entries));
        if (row.part2 != nullptr)
            add(t, fieldres::literals_image(row.part2));
        kvdbField* a = kvdbFieldGet(t, 0);
        kvdbField* b = kvdbFieldGet(t, 1);
        ASSERT_EQ(kvdbReadFieldDefaults(t), 0) << inst().uerr_cod;
        EXPECT_EQ(kvdbFieldGetStatus(a), row.aStatus);
        EXPECT_EQ(kvdbFieldGetOption(a), row.aOption);
        EXPECT_EQ(kvdbFieldGetDefaultKind(a), row.entries.size() == 2 && row.version >= 6
                                                  ? row.entries[0].defaultKind
                                                  : 0u);
        EXPECT_EQ(kvdbFieldGetPrecision(b), row.bPrecision);
        EXPECT_EQ(kvdbFieldGetScale(b), row.bScale);
        EXPECT_EQ(kvdbFieldGetDefaultKind(b), row.bKind);
        uint32_t length = 0;
        const uint8_t* literal = kvdbFieldGetDefault(b, &length);
        EXPECT_EQ(literal == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(literal), length),
                  row.bLiteral);
        EXPECT_EQ(kvdbFieldGetChangeFlags(a), 0u);
        EXPECT_EQ(kvdbFieldGetChangeFlags(b), 0u);
    }
}

TEST_F(FieldResources, DamagedOrMissingResourcesAreReportedAndNothingIsReadPastThem)
{
    const fieldres::Entry plain{5, 0, 0, 7, 0, 0};
    struct Row {
        const char* what;
        std::vector<uint8_t> part1;   // empty: none
        const char* part2;
        int32_t code;
    };
    std::vector<uint8_t> headOnly = fieldres::defaults_image(1, 6, {});
    headOnly.resize(16);
    const std::vector<Row> rows = {
        {"part 2 shorter than its lengths", fieldres::defaults_image(1, 6, {plain, {0, 0, 0, 1, 9, 1}}), "abcd",
         KVDBRET_BADVIEWDEF},
        {"the second literal runs past", fieldres::defaults_image(1, 6, {{0, 0, 0, 1, 2, 1}, {0, 0, 0, 1, 3, 1}}),
         "abcd", KVDBRET_BADVIEWDEF},
        {"a length of four gigabytes", fieldres::defaults_image(1, 5, {plain, {0, 0, 0, 1, 0xFFFFFFFFu, 0}}), "ab",
         KVDBRET_BADVIEWDEF},
        {"fewer entries than fields", fieldres::defaults_image(1, 6, {plain}), nullptr, KVDBRET_BADVIEWDEF},
        {"no version word", headOnly, nullptr, KVDBRET_BADVIEWDEF},
        {"no part 1", {}, "abcd", 408},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        kvdbTable* t = table({spec("A", KV_INT4, 4), spec("B", KV_FSTRING, 10)}, 0, "d" + std::to_string(&row - rows.data()));
        create(t);
        if (!row.part1.empty())
            add(t, row.part1);
        if (row.part2 != nullptr)
            add(t, fieldres::literals_image(row.part2));
        EXPECT_EQ(kvdbReadFieldDefaults(t), row.code);
        EXPECT_EQ(kvdbFieldGetDefaultKind(kvdbFieldGet(t, 1)), 0u);
    }
}

TEST_F(FieldResources, ReadAndWriteRefuseWhatIsNoTable)
{
    EXPECT_EQ(kvdbReadFieldDefaults(nullptr), KVDBRET_NOTABLE);
    EXPECT_EQ(kvdbWriteFieldDefaults(nullptr), KVDBRET_NOTABLE);
    EXPECT_EQ(kvdbFieldDefaultsBlock(nullptr), nullptr);
    uint8_t buffer[256] = {};
    kvdbTable* t = table({}, 0, "none");
    const std::vector<std::pair<int32_t, int32_t>> answers = {
        {kvdbGetTableResource256(nullptr, buffer, 0), KVDBRET_NOTABLE},
        {kvdbGetTableResource256(t, nullptr, 0), KVDBRET_NULLARG},
        {kvdbAddTableResource256(nullptr, buffer), KVDBRET_NOTABLE},
        {kvdbAddTableResource256(t, nullptr), KVDBRET_NULLARG},
        {kvdbUpdateTableResource256(nullptr, buffer), KVDBRET_NOTABLE},
        {kvdbUpdateTableResource256(t, nullptr), KVDBRET_NULLARG},
        {kvdbReadTablePadding(nullptr), KVDBRET_NOTABLE},
        {kvdbPadField(nullptr, 4, 1, ' ', 0), KVDBRET_NULLARG},
        {kvdbUnpadField(nullptr, 4, nullptr, ' ', 0), KVDBRET_NULLARG}};
    for (size_t i = 0; i < answers.size(); ++i)
        EXPECT_EQ(answers[i].first, answers[i].second) << "call " << i;
}

// A fake add of the resource calls that fails the nth call with 409.
struct FailingAdd {
    static inline int calls = 0;
    static inline int failing = 0;
    static int16_t add(int16_t file, void* record, uint32_t length)
    {
        return ++calls == failing ? int16_t(409) : kvAddResource(file, record, length);
    }
};

TEST_F(FieldResources, AFailingAddIsTheResultAndStopsTheWrite)
{
    for (int failing : {1, 2}) {
        SCOPED_TRACE(failing);
        kvdbTable* t = table(kFour, 0, "f" + std::to_string(failing));
        create(t);
        FailingAdd::calls = 0;
        FailingAdd::failing = failing;
        g_kvdbEngineCalls.kvAddResource = FailingAdd::add;
        EXPECT_EQ(kvdbWriteFieldDefaults(t), 409);
        kvdbEngineCallsReset();
        EXPECT_EQ(FailingAdd::calls, failing);
        const fieldres::FileResources disk = on_disk(t);
        EXPECT_EQ(disk.find(1, 1) != nullptr, failing == 2);
        EXPECT_EQ(disk.find(1, 4), nullptr);
    }
}

// Random field lists with random attributes and defaults are written,
// read back into a table built from the same layout and compared field by
// field; the decoder checks the stored literals against the fields too.
TEST_F(FieldResources, RoundTripOfRandomFieldLists)
{
    const char* env = std::getenv("KV_FIELDRES_SEEDS");
    const int seeds = env != nullptr ? std::atoi(env) : 12;
    struct Kind {
        uint32_t type, length;
    };
    const Kind kinds[] = {{KV_INT4, 4}, {KV_INT2, 2}, {KV_CHAR, 1}, {KV_MONEY, 4}, {KV_CURRENCY, 8},
                          {KV_NUMBER, 17}, {KV_DFLOAT, 8}, {KV_FSTRING, 0}, {KV_STRING, 0}};
    for (int seed = 1; seed <= seeds; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng{uint32_t(seed)};
        auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
        std::vector<FieldSpec> specs;
        const uint32_t count = pick(13);
        for (uint32_t k = 0; k < count; ++k) {
            const Kind& kind = kinds[pick(std::size(kinds))];
            FieldSpec s = spec("f" + std::to_string(k), kind.type, kind.length != 0 ? kind.length : 1 + pick(40));
            s.status = uint32_t(rng());
            s.precision = pick(3) == 0 ? -1 : int32_t(pick(32768));
            s.scale = pick(3) == 0 ? -1 : int32_t(pick(32768));
            s.option = pick(18);
            s.kind = pick(4);
            if (s.kind == KVDB_DEFAULT_LITERAL && pick(5) != 0)
                for (uint32_t n = 1 + pick(30); n > 0; --n)
                    s.literal.push_back(char(rng()));   // zero bytes included
            specs.push_back(s);
        }
        const uint32_t mode = pick(2) == 0 ? 0u : uint32_t(KVDB_CREATE_NO_ROWID);
        kvdbTable* written = table(specs, mode, "w" + std::to_string(seed));
        create(written);
        ASSERT_EQ(kvdbWriteFieldDefaults(written), 0) << inst().uerr_cod;
        const fieldres::FileResources disk = on_disk(written);
        reopen(written);

        kvdbTable* read = table(specs, mode, "w" + std::to_string(seed), false);
        read->dataFile = written->dataFile;
        ASSERT_EQ(kvdbReadFieldDefaults(read), 0) << inst().uerr_cod;
        read->dataFile = -1;

        fieldres::Defaults d;
        fieldres::Literals l;
        std::string why;
        ASSERT_TRUE(fieldres::decode_defaults(disk.find(1, 1)->body, &d, &why)) << why;
        if (disk.find(1, 4) != nullptr) {
            ASSERT_TRUE(fieldres::decode_literals(disk.find(1, 4)->body, &l, &why)) << why;
        }
        std::map<size_t, std::string> split;
        ASSERT_TRUE(fieldres::split_literals(d, l, &split, &why)) << why;
        ASSERT_EQ(d.entries.size(), specs.size());
        for (uint32_t k = 0; k < count; ++k) {
            SCOPED_TRACE(specs[k].name);
            kvdbField* w = kvdbFieldGet(written, int32_t(k));
            kvdbField* r = kvdbFieldGet(read, int32_t(k));
            EXPECT_EQ(kvdbFieldGetStatus(r), specs[k].status & 0xFFFF);
            EXPECT_EQ(kvdbFieldGetPrecision(r), kvdbFieldGetPrecision(w));
            EXPECT_EQ(kvdbFieldGetScale(r), kvdbFieldGetScale(w));
            EXPECT_EQ(kvdbFieldGetOption(r), specs[k].option);
            EXPECT_EQ(kvdbFieldGetDefaultKind(r), specs[k].kind);
            uint32_t length = 0;
            const uint8_t* value = kvdbFieldGetDefault(r, &length);
            const std::string back = value == nullptr ? "" : std::string(reinterpret_cast<const char*>(value), length);
            EXPECT_EQ(back, specs[k].literal);
            EXPECT_EQ(split.count(k) != 0 ? split[k] : "", specs[k].literal);
            EXPECT_EQ(kvdbFieldGetChangeFlags(r), 0u);
        }
        EXPECT_EQ(read->defaultCount, written->defaultCount);
    }
}

// A 256-byte record with the pad resource's layout.
std::vector<uint8_t> pad_record(uint32_t type, uint8_t pad, uint8_t delimiter)
{
    std::vector<uint8_t> r(256, 0);
    std::memcpy(&r[0], &type, 4);
    const uint32_t number = 2, version = 2, p = pad, d = delimiter;
    std::memcpy(&r[4], &number, 4);
    std::memcpy(&r[8], "QZ!DPAD", 8);
    std::memcpy(&r[16], &version, 4);
    std::memcpy(&r[28], &p, 4);
    std::memcpy(&r[32], &d, 4);
    return r;
}

TEST_F(FieldResources, PadRecordAddedReadWithItsPositionAndReplaced)
{
    kvdbTable* t = table(kFour, 0, "pad");
    create(t);
    // no pad resource: padding stays as it is
    t->padByte = 'x';
    t->delimiterByte = 'y';
    EXPECT_EQ(kvdbReadTablePadding(t), 0);
    EXPECT_EQ(t->padByte, 'x');
    EXPECT_EQ(t->delimiterByte, 'y');
    uint8_t buffer[256];
    std::memset(buffer, 0x55, sizeof buffer);
    EXPECT_EQ(kvdbGetTableResource256(t, buffer, 0), 408);

    std::vector<uint8_t> record = pad_record(1, ' ', '|');
    ASSERT_EQ(kvdbAddTableResource256(t, record.data()), 0) << inst().uerr_cod;
    fieldres::FileResources disk = on_disk(t);
    fieldres::Pad pad;
    std::string why;
    ASSERT_NE(disk.find(1, 2), nullptr);
    ASSERT_TRUE(fieldres::decode_pad(disk.find(1, 2)->body, &pad, &why)) << why;
    EXPECT_EQ(pad.head.name, "QZ!DPAD");
    EXPECT_EQ(pad.head.word16, 2u);
    EXPECT_EQ(pad.position, 0u);
    EXPECT_EQ(pad.pad, uint32_t(' '));
    EXPECT_EQ(pad.delimiter, uint32_t('|'));
    EXPECT_TRUE(pad.restZero);
    const uint64_t where = disk.find(1, 2)->pos;

    reopen(t);
    for (int32_t update : {0, 1}) {
        std::memset(buffer, 0x55, sizeof buffer);
        ASSERT_EQ(kvdbGetTableResource256(t, buffer, update), 0) << update;
        ASSERT_TRUE(fieldres::decode_pad(std::vector<uint8_t>(buffer, buffer + 256), &pad, &why)) << why;
        EXPECT_EQ(pad.position, where) << update;
        EXPECT_EQ(pad.pad, uint32_t(' '));
        EXPECT_TRUE(pad.restZero);
    }
    EXPECT_EQ(kvdbReadTablePadding(t), 0);
    EXPECT_EQ(t->padByte, ' ');
    EXPECT_EQ(t->delimiterByte, '|');

    // replaced with new bytes, the position read kept in the record
    buffer[28] = '.';
    buffer[32] = 0;
    ASSERT_EQ(kvdbUpdateTableResource256(t, buffer), 0) << inst().uerr_cod;
    disk = on_disk(t);
    ASSERT_NE(disk.find(1, 2), nullptr);
    ASSERT_TRUE(fieldres::decode_pad(disk.find(1, 2)->body, &pad, &why)) << why;
    EXPECT_EQ(pad.position, where);
    EXPECT_EQ(pad.pad, uint32_t('.'));
    EXPECT_EQ(pad.delimiter, 0u);
    reopen(t);
    EXPECT_EQ(kvdbReadTablePadding(t), 0);
    EXPECT_EQ(t->padByte, '.');
    EXPECT_EQ(t->delimiterByte, 0);
}

TEST_F(FieldResources, PadRecordOfAnotherWriterIsReadUnderItsType)
{
    kvdbTable* t = table(kFour, 0, "alt");
    create(t);
    add(t, pad_record(0xF0000000u, '_', '#'));
    EXPECT_EQ(kvdbReadTablePadding(t), 0);
    EXPECT_EQ(t->padByte, '_');
    EXPECT_EQ(t->delimiterByte, '#');
    uint8_t buffer[256];
    ASSERT_EQ(kvdbGetTableResource256(t, buffer, 0), 0);
    uint32_t type = 0;
    std::memcpy(&type, buffer, 4);
    EXPECT_EQ(type, 0xF0000000u);
}

TEST_F(FieldResources, ReadingPaddingOfAClosedTableFails)
{
    kvdbTable* t = table({}, 0, "closed");
    t->padByte = 'p';
    const int32_t code = kvdbReadTablePadding(t);
    EXPECT_NE(code, 0);
    EXPECT_NE(code, 408);
    EXPECT_EQ(t->padByte, 'p');
}

TEST(FieldPadding, PadAndUnpadRows)
{
    struct Row {
        const char* what;
        std::string before;
        int32_t total, used;
        char pad, delimiter;
        std::string padded;      // after kvdbPadField
        int32_t unpaddedLength;  // -1: unpad changes nothing
        std::string unpadded;
    };
    using namespace std::string_literals;
    const std::vector<Row> rows = {
        {"the example", "abcXXXXX", 8, 3, ' ', '|', "abc    |", 3, "abc\0   |"s},
        {"used = total - 1", "abcdefgX", 8, 7, ' ', '|', "abcdefg|", 7, "abcdefg\0"s},
        {"used = total: nothing", "abcdefgh", 8, 8, ' ', '|', "abcdefgh", -1, "abcdefgh"},
        {"negative used: nothing", "abcdefgh", 8, -1, ' ', '|', "abcdefgh", -1, "abcdefgh"},
        {"all pad", "XXXXXXXX", 8, 0, ' ', '|', "       |", 0, "\0      |"s},
        {"pad = delimiter", "abXXXXXX", 8, 2, '*', '*', "ab******", 2, "ab\0*****"s},
        {"a delimiter after text", "abcdefg|", 8, 8, ' ', '|', "abcdefg|", 7, "abcdefg\0"s},
        {"one byte", "X", 1, 0, ' ', '|', "|", 0, "\0"s},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::string buffer = row.before;
        auto* bytes = reinterpret_cast<uint8_t*>(buffer.data());
        EXPECT_EQ(kvdbPadField(bytes, row.total, row.used, uint8_t(row.pad), uint8_t(row.delimiter)), 0);
        EXPECT_EQ(buffer, row.padded);
        int32_t length = -1;
        EXPECT_EQ(kvdbUnpadField(bytes, row.total, &length, uint8_t(row.pad), uint8_t(row.delimiter)), 0);
        EXPECT_EQ(length, row.unpaddedLength);
        EXPECT_EQ(buffer, row.unpadded);
    }
    // no delimiter at the end, or no length: nothing changes
    std::string plain = "abc  ";
    int32_t length = -1;
    EXPECT_EQ(kvdbUnpadField(reinterpret_cast<uint8_t*>(plain.data()), 5, &length, ' ', '|'), 0);
    EXPECT_EQ(kvdbUnpadField(reinterpret_cast<uint8_t*>(plain.data()), 0, &length, ' ', ' '), 0);
    EXPECT_EQ(plain, "abc  ");
    EXPECT_EQ(length, -1);
}

TEST(FieldPadding, UnpadStopsAtTheBufferStart)
{
    // pad bytes lie before the buffer too: the scan must not reach them
    std::string memory = "X   " "   |";
    auto* buffer = reinterpret_cast<uint8_t*>(memory.data()) + 4;
    int32_t length = -1;
    EXPECT_EQ(kvdbUnpadField(buffer, 4, &length, ' ', '|'), 0);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(memory, std::string("X   \0  |", 8));
}

} // namespace
