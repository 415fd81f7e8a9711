// The table routines that need an open table, on sets the ISAM layer made
// and opened (the open-set fixture): index conditions the engine stored,
// the alter a condition change asks for, the partition rule resource, the
// conversion entry and request, the filter-callback texts, the resource and
// default copies, and the table object's identity, lock, context and file
// setting calls. What only a fake can answer (401 and 438, a failing add,
// the alter's rebuild results) comes through the engine-call seam or the
// alter hook.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/alloc.h"
#include "files/dar.h"
#include "files/resources.h"
#include "isam/cidx.h"
#include "isam/context.h"
#include "isam/records.h"
#include "open_table_fixture.h"
#include "tableapi/codes.h"
#include "tableapi/fields.h"
#include "tableapi/session.h"
#include "tableapi/tableopen.h"
#include "tableapi/tablesup.h"

namespace {

using setfix::inst;

// A resource record: u32 type, u32 number, the name and its terminator,
// then the body.
std::vector<uint8_t> resource(uint32_t type, uint32_t number, const std::string& name,
                              const std::string& body)
{
    std::vector<uint8_t> out(8);
    std::memcpy(out.data(), &type, 4);
    std::memcpy(out.data() + 4, &number, 4);
    out.insert(out.end(), name.begin(), name.end());
    out.push_back(0);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Every resource of the file but the chain anchor, walked through the
// engine directly: (type, number) -> the record.
std::map<std::pair<uint32_t, uint32_t>, std::vector<uint8_t>> resources_of(int16_t file)
{
    std::map<std::pair<uint32_t, uint32_t>, std::vector<uint8_t>> out;
    uint32_t key[2] = {0, 0};
    for (;;) {
        uint8_t head[12] = {};
        if (kvGetResource(file, key, head, sizeof head, kResNext | kResHeadOnly) == 0)
            break;
        std::memcpy(key, head, 8);
        uint32_t length = 0;
        std::memcpy(&length, head + 8, 4);
        std::vector<uint8_t> record(length);
        EXPECT_NE(kvGetResource(file, key, record.data(), length, kResExact), 0u);
        out[{key[0], key[1]}] = record;
    }
    return out;
}

class TableSupOpen : public OpenTableTest {
protected:
    // table_: "id" KV_INT4 (identity-capable), "name" 12 bytes; indexes
    // "byId" (unique on id) and "byName" (duplicates on name).
    void define(kvdbTable* table)
    {
        kvdbField* id = kvdbAddField(table, "id", KV_INT4, 4);
        kvdbField* name = kvdbAddField(table, "name", KV_FSTRING, 12);
        kvdbIndex* byId = kvdbAddIndex(table, "byId", 0, 0, 0);
        kvdbIndex* byName = kvdbAddIndex(table, "byName", 0, 1, 0);
        ASSERT_NE(kvdbAddSegment(byId, id, 1), nullptr);
        ASSERT_NE(kvdbAddSegment(byName, name, 0), nullptr);
    }
    void open_default()
    {
        define(table_);
        ASSERT_TRUE(open_set(table_));
    }
    int16_t index_file(int32_t n) const
    {
        return int16_t(static_cast<kvdbIndex*>(PtrArrayGet(table_->indexes, n))->fileNumber);
    }
    int32_t last_error() { return kvdbGetError(table_); }
};

// ---- index conditions

TEST_F(TableSupOpen, ConditionsReadBackWhatTheEngineStored)
{
    open_default();
    EXPECT_EQ(kvdbGetIndexConditionLength(table_, 0), -1);
    EXPECT_EQ(kvdbGetIndexConditionLengthByName(table_, "BYID"), -1);
    char buffer[64] = "x";
    EXPECT_EQ(kvdbGetIndexCondition(table_, 0, buffer, sizeof buffer), 0);
    EXPECT_EQ(buffer[0], '\0');

    ASSERT_EQ(kvSetIdxCondition(index_file(0), "id > 5"), 0) << inst().isamerr_cod;
    EXPECT_EQ(kvdbGetIndexConditionLength(table_, 0), 7);
    EXPECT_EQ(kvdbGetIndexConditionLengthByName(table_, "byId"), 7);
    EXPECT_EQ(kvdbGetIndexConditionLength(table_, 1), -1);
    ASSERT_EQ(kvdbGetIndexConditionByName(table_, "byid", buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "id > 5");
    // a buffer one short of the terminator gets nothing but an empty text
    char small[6] = "abcde";
    EXPECT_EQ(kvdbGetIndexCondition(table_, 0, small, sizeof small), KVDBRET_SMALLBUF);
    EXPECT_EQ(small[0], '\0');

    // the engine's failure: an index file the ISAM level does not know
    static_cast<kvdbIndex*>(PtrArrayGet(table_->indexes, 1))->fileNumber = 60;
    kvdbClearError(table_);
    EXPECT_EQ(kvdbGetIndexConditionLength(table_, 1), -1);
    EXPECT_GT(last_error(), 0);
    EXPECT_LT(last_error(), 4000);

    struct Case {
        const char* what;
        int32_t result;
        int32_t expected;
    };
    const Case cases[] = {
        {"set: no handle", kvdbSetIndexCondition(nullptr, 0, "id > 1"), KVDBRET_NOTABLE},
        {"set: index 7", kvdbSetIndexCondition(table_, 7, "id > 1"), KVDBRET_NOTINDEX},
        {"set: unknown name", kvdbSetIndexConditionByName(table_, "nope", "id > 1"), KVDBRET_NOTINDEX},
        {"set: null name", kvdbSetIndexConditionByName(table_, nullptr, "id > 1"), KVDBRET_NULLARG},
        {"length: index -1", kvdbGetIndexConditionLength(table_, -1), -1},
        {"length: no handle", kvdbGetIndexConditionLengthByName(nullptr, "byId"), -1},
        {"read: null buffer", kvdbGetIndexCondition(table_, 0, nullptr, 8), KVDBRET_NULLARG},
        {"read: unknown name", kvdbGetIndexConditionByName(table_, "nope", buffer, 8), KVDBRET_NOTINDEX},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.result, c.expected) << c.what;
    EXPECT_EQ(last_error(), KVDBRET_NOTINDEX);
    // none of them changed the condition
    EXPECT_EQ(kvdbGetIndexConditionLength(table_, 0), 7);
    EXPECT_STREQ(kvdbIndexConditionText(PtrArrayGet(table_->indexes, 0)), "id > 5");
}

struct AlterRecorder {
    static inline std::vector<uint32_t> modes;
    static inline int32_t answer = 0;
    static int32_t alter(void* handle, uint32_t mode)
    {
        modes.push_back(mode);
        return kvdbSessionFail(handle, answer);
    }
};

TEST_F(TableSupOpen, OnlyAChangedConditionAltersAndRebuiltFilesAreSuccess)
{
    open_default();
    ASSERT_EQ(kvSetIdxCondition(index_file(0), "id > 5"), 0);
    AlterRecorder::modes.clear();
    AlterRecorder::answer = 0;
    auto* const saved = g_kvdbConditionAlter;
    g_kvdbConditionAlter = AlterRecorder::alter;

    // the stored text, and no condition given as null or "" for an index
    // without one, ask for no alter
    EXPECT_EQ(kvdbSetIndexCondition(table_, 0, "id > 5"), 0);
    EXPECT_EQ(kvdbSetIndexConditionByName(table_, "byName", nullptr), 0);
    EXPECT_EQ(kvdbSetIndexConditionByName(table_, "byName", ""), 0);
    EXPECT_TRUE(AlterRecorder::modes.empty());

    // the alter's answers: the rebuild's results for valid files count as
    // success, everything else is the setter's answer
    const std::pair<int32_t, int32_t> answers[] = {
        {0, 0},     {605, 0},   {650, 0},   {651, 0}, {652, 0},     {660, 0}, {661, 0},
        {662, 0},   {663, 0},   {454, 454}, {2, 2},   {664, 664},   {604, 604},
        {869, 869}, {KVDBRET_NOINDEXSEL, KVDBRET_NOINDEXSEL},
    };
    int32_t n = 6;
    for (const auto& [answer, expected] : answers) {
        AlterRecorder::answer = answer;
        const std::string text = "id > " + std::to_string(n++);
        EXPECT_EQ(kvdbSetIndexCondition(table_, 0, text.c_str()), expected) << answer;
        EXPECT_EQ(last_error(), expected) << answer;
        EXPECT_STREQ(kvdbIndexConditionText(PtrArrayGet(table_->indexes, 0)), text.c_str());
    }
    EXPECT_EQ(AlterRecorder::modes, std::vector<uint32_t>(std::size(answers), 1u));
    // the same text again: no further alter
    const std::string last = "id > " + std::to_string(n - 1);
    EXPECT_EQ(kvdbSetIndexCondition(table_, 0, last.c_str()), 0);
    EXPECT_EQ(AlterRecorder::modes.size(), std::size(answers));

    // the alter itself rebuilds the index under its new condition; the
    // table's files are then its own, closed by its own close
    g_kvdbConditionAlter = saved;
    EXPECT_EQ(kvdbSetIndexCondition(table_, 1, "name > \"b\""), 0);
    EXPECT_STREQ(kvdbIndexConditionText(PtrArrayGet(table_->indexes, 1)), "name > \"b\"");
    EXPECT_EQ(kvdbTableCloseFiles(table_), 0);
    table_->isOpen = 0;
}

// ---- the partition rule

// kvGetResource answering no resource with the code the case asks for.
struct ResourceFailure {
    static inline int32_t code = 0;
    static uint32_t get(int16_t, const void*, void*, uint32_t, uint32_t)
    {
        inst().uerr_cod = int16_t(code);
        return 0;
    }
};

TEST_F(TableSupOpen, PartitionRuleRowsAndTheMarker)
{
    open_default();
    char* const marker = reinterpret_cast<char*>(1);
    const int16_t data = table_->dataFile;
    struct Case {
        const char* what;
        const char* stored;    // the rule resource's text; null: none
        int32_t engineCode;    // a failure the seam gives instead; 0: none
        int32_t expected;
        const char* rule;      // null: the marker; "?": not known
    };
    const Case cases[] = {
        {"no rule resource (408)", nullptr, 0, 0, nullptr},
        {"NONE", "NONE", 0, 0, nullptr},
        {"a rule", "partition(id / 100)", 0, 0, "partition(id / 100)"},
        {"NONE is exact", "NONE2", 0, 0, "NONE2"},
        {"an empty text", "", 0, 0, ""},
        {"resources not enabled (401)", nullptr, 401, 0, nullptr},
        {"438", nullptr, 438, 0, nullptr},
        {"another failure", nullptr, 77, 77, "?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kvdbEngineCallsReset();
        // a rule the table held before is released first
        ASSERT_EQ(kvdbSetTablePartitionRule(table_, nullptr), 0);
        ASSERT_EQ(kvdbSetTablePartitionRule(table_, "old"), 0);
        std::vector<uint8_t> record = resource(0, 10, "QZ!PRUL", c.stored != nullptr ? c.stored : "");
        record.push_back(0);
        if (c.stored != nullptr) {
            ASSERT_EQ(kvAddResource(data, record.data(), uint32_t(record.size())), 0)
                << inst().uerr_cod;
        }
        if (c.engineCode != 0) {
            ResourceFailure::code = c.engineCode;
            g_kvdbEngineCalls.kvGetResource = ResourceFailure::get;
        }
        EXPECT_EQ(kvdbTableLoadPartitionRule(table_), c.expected);
        if (c.rule == nullptr)
            EXPECT_EQ(table_->partitionRule, marker);
        else if (std::string(c.rule) == "?")
            EXPECT_EQ(table_->partitionRule, nullptr);
        else
            EXPECT_STREQ(table_->partitionRule, c.rule);
        kvdbEngineCallsReset();
        if (c.stored != nullptr) {
            ASSERT_EQ(kvDeleteResource(data, record.data()), 0);
        }
    }
    EXPECT_EQ(kvdbTableLoadPartitionRule(nullptr), KVDBRET_NOTABLE);
}

// ---- the conversion entry

struct RequestRecorder {
    static inline std::vector<uint32_t> words;
    static inline std::string name;
    static int16_t request(void* block)
    {
        const auto* head = static_cast<const uint32_t*>(block);
        const void* body = nullptr;
        std::memcpy(&body, head + 2, sizeof body);
        const char* text = nullptr;
        std::memcpy(&text, body, sizeof text);
        const auto* tail = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(body) + 8);
        words = {head[0], head[1], tail[0], tail[1]};
        name = text;
        return 0;
    }
};

// An image of the named entry as the engine hands it out: the entry at
// byte 24, its bytes 0, 1, 2, ...
struct BgldImage {
    static inline std::string asked;
    static int16_t get(int16_t, const char* name, uint8_t** buffer, uint32_t* length)
    {
        asked = name;
        *buffer = static_cast<uint8_t*>(kvAlloc(144));
        for (int i = 0; i < 120; ++i)
            (*buffer)[24 + i] = uint8_t(i);
        *length = 144;
        return 0;
    }
};

TEST_F(TableSupOpen, ConversionEntryAndRequest)
{
    open_default();
    kvdbFree(table_->name);
    table_->name = kvdbStrDup("orders");
    uint8_t out[120];
    std::memset(out, 0xEE, sizeof out);
    EXPECT_EQ(kvdbGetTableConversion(table_, out), KVDBRET_NORESENTRY);
    EXPECT_EQ(last_error(), KVDBRET_NORESENTRY);
    EXPECT_EQ(out[0], 0xEE);
    EXPECT_EQ(kvdbTableConversionRequest(table_), 454);
    EXPECT_EQ(last_error(), 454);

    g_kvdbEngineCalls.kvGetBgldEntry = BgldImage::get;
    EXPECT_EQ(kvdbGetTableConversion(table_, out), 0);
    EXPECT_EQ(BgldImage::asked, "$CNV$orders");
    for (int i = 0; i < 116; ++i)
        ASSERT_EQ(out[i], uint8_t(i)) << i;
    EXPECT_EQ(out[116], 0xEE);
    EXPECT_EQ(kvdbGetTableConversion(table_, nullptr), 0);

    g_kvdbEngineCalls.kvreqstub = RequestRecorder::request;
    EXPECT_EQ(kvdbTableConversionRequest(table_), 0);
    EXPECT_EQ(RequestRecorder::words,
              (std::vector<uint32_t>{0xA0001, 16, 1, uint32_t(table_->dataFile)}));
    EXPECT_EQ(RequestRecorder::name, "$CNV$orders");

    kvdbTable* closed = make_table("c");
    EXPECT_EQ(kvdbGetTableConversion(nullptr, out), KVDBRET_NULLARG);
    EXPECT_EQ(kvdbTableConversionRequest(nullptr), KVDBRET_NULLARG);
    EXPECT_EQ(kvdbGetTableConversion(closed, out), KVDBRET_NOTACTIVE);
    EXPECT_EQ(kvdbTableConversionRequest(closed), KVDBRET_NOTACTIVE);
}

// ---- the filter callbacks

struct FilterRecorder {
    static inline std::vector<std::string> texts;
    static int16_t set(int16_t, const char* text)
    {
        texts.emplace_back(text);
        return 0;
    }
};

TEST_F(TableSupOpen, FilterCallbackTextsAndTheirRefusal)
{
    open_default();
    // the engine refuses both texts
    for (uint32_t mode : {1u, 2u, 3u}) {
        EXPECT_EQ(kvdbSetTableFilterCallbackByName(table_, mode), 454) << mode;
        EXPECT_EQ(kvdbSetTableFilterCallback(table_, mode), 454) << mode;
        EXPECT_EQ(last_error(), 454);
    }
    g_kvdbEngineCalls.SETRECFILTER = FilterRecorder::set;
    struct Case {
        const char* what;
        bool byName;
        uint32_t mode;
        const char* physical;   // null: none
        int32_t expected;
        std::vector<std::string> texts;
    };
    const std::string n508(508, 'n');
    const std::string n509(509, 'n');
    const Case cases[] = {
        {"by name, both", true, 3, "t", 0, {"@@?t", "@@!t"}},
        {"by name, !", true, 2, "t", 0, {"@@!t"}},
        {"by name without a name", true, 1, nullptr, 0, {"@@? "}},
        {"plain, both", false, 3, "t", 0, {"@@?", "@@!"}},
        {"plain, ?", false, 1, "t", 0, {"@@?"}},
        {"508 characters fit", true, 1, n508.c_str(), 0, {"@@?" + n508}},
        {"509 do not", true, 3, n509.c_str(), KVDBRET_NAMELONG, {}},
        {"the plain text takes no name", false, 3, n509.c_str(), 0, {"@@?", "@@!"}},
        {"mode 0", true, 0, "t", KVDBRET_BADARG, {}},
        {"mode 4", false, 4, "t", KVDBRET_BADARG, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FilterRecorder::texts.clear();
        kvdbFree(table_->physicalName);
        table_->physicalName = c.physical != nullptr ? kvdbStrDup(c.physical) : nullptr;
        EXPECT_EQ(c.byName ? kvdbSetTableFilterCallbackByName(table_, c.mode)
                           : kvdbSetTableFilterCallback(table_, c.mode),
                  c.expected);
        EXPECT_EQ(FilterRecorder::texts, c.texts);
        if (c.expected != 0) {
            EXPECT_EQ(last_error(), c.expected);
        }
    }
    kvdbTable* closed = make_table("c");
    EXPECT_EQ(kvdbSetTableFilterCallbackByName(closed, 1), KVDBRET_NOTACTIVE);
    EXPECT_EQ(kvdbSetTableFilterCallback(nullptr, 1), KVDBRET_NOTABLE);
    EXPECT_TRUE(FilterRecorder::texts.empty());
}

// ---- copies

struct AddFailure {
    static int16_t add(int16_t, void*, uint32_t)
    {
        inst().uerr_cod = 153;
        return 153;
    }
};

TEST_F(TableSupOpen, ResourceCopyTakesExactlyItsTypes)
{
    open_default();
    kvdbTable* target = make_table("u");
    define(target);
    ASSERT_TRUE(open_set(target));
    const auto before = resources_of(target->dataFile);

    struct Row {
        uint32_t type;
        uint32_t number;
        const char* name;
        bool copied;
    };
    const Row rows[] = {
        {0, 10, "QZ!PRUL", false},   {0, 11, "QZ!DFLD", true},   {0, 12, "QZ!DFL2", true},
        {0, 13, "", false},          {1, 2, "QZ!DPAD", false},   {2, 0, "QZ!VFLT", true},
        {2, 5, "QZ!VFLT", true},     {3, 0, "QZ!VTNB", true},    {3, 1, "", false},
        {4, 0, "", false},           {9, 9, "", false},          {10, 0, "", true},
        {10, 3, "ten", true},        {12, 1, "", false},         {1001, 1, "QZ!KSEG", false},
        {0x10000, 1, "", false},     {0x10001, 0, "mine", true}, {0x7FFFFFFF, 2, "", true},
    };
    std::map<std::pair<uint32_t, uint32_t>, std::vector<uint8_t>> expected = before;
    for (const Row& row : rows) {
        // one view definition larger than the copy's first buffer
        const std::string body = row.type == 2 && row.number == 5
                                     ? std::string(6000, 'v')
                                     : "body " + std::to_string(row.type) + "." + std::to_string(row.number);
        std::vector<uint8_t> record = resource(row.type, row.number, row.name, body);
        ASSERT_EQ(kvAddResource(table_->dataFile, record.data(), uint32_t(record.size())), 0)
            << row.type << "." << row.number << " " << inst().uerr_cod;
        if (row.copied)
            expected[{row.type, row.number}] = record;
    }
    ASSERT_EQ(kvdbTableCopyResources(table_, target), 0) << last_error();
    const auto after = resources_of(target->dataFile);
    std::set<std::pair<uint32_t, uint32_t>> got;
    std::set<std::pair<uint32_t, uint32_t>> want;
    for (const auto& [key, record] : after)
        got.insert(key);
    for (const auto& [key, record] : expected)
        want.insert(key);
    EXPECT_EQ(got, want);
    for (const auto& [key, record] : expected) {
        if (after.count(key) != 0) {
            EXPECT_EQ(after.at(key), record) << key.first << "." << key.second;
        }
    }

    // a second copy meets the resources the first one added
    EXPECT_NE(kvdbTableCopyResources(table_, target), 0);
    g_kvdbEngineCalls.kvAddResource = AddFailure::add;
    EXPECT_EQ(kvdbTableCopyResources(table_, target), 153);
    EXPECT_EQ(kvdbGetError(target), 153);

    kvdbTable* closed = make_table("c");
    EXPECT_EQ(kvdbTableCopyResources(nullptr, target), KVDBRET_NOTABLE);
    EXPECT_EQ(kvdbTableCopyResources(table_, closed), KVDBRET_NOTACTIVE);
    EXPECT_EQ(kvdbTableCopyResources(closed, target), KVDBRET_NOTACTIVE);
}

TEST_F(TableSupOpen, DefaultCopyAndFieldOptions)
{
    kvdbTable* target = make_table("u");
    for (kvdbTable* table : {table_, target})
        for (const char* name : {"a", "b", "c", "d"})
            ASSERT_NE(kvdbAddField(table, name, KV_INT4, 4), nullptr);
    auto field = [](kvdbTable* table, int32_t n) { return kvdbFieldGet(table, n); };
    const uint8_t five[] = {'5'};
    ASSERT_EQ(kvdbFieldSetDefault(field(table_, 0), five, 1), 0);
    ASSERT_EQ(kvdbFieldSetDefaultDateTimeTypes(field(table_, 0), 2, 4), 0);
    ASSERT_EQ(kvdbFieldSetDefaultKind(field(table_, 1), KVDB_DEFAULT_USER), 0);
    ASSERT_EQ(kvdbFieldSetDefaultKind(field(table_, 2), KVDB_DEFAULT_EMPTY), 0);
    field(table_, 2)->status |= 0x2;   // not to be copied
    // the target's "d" keeps what it has
    ASSERT_EQ(kvdbFieldSetDefaultKind(field(target, 3), KVDB_DEFAULT_EMPTY), 0);

    ASSERT_EQ(kvdbTableCopyFieldDefaults(table_, target), 0);
    uint32_t length = 0;
    const uint8_t* value = kvdbFieldGetDefault(field(target, 0), &length);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(value), length), "5");
    EXPECT_EQ(kvdbFieldGetDefaultKind(field(target, 0)), KVDB_DEFAULT_LITERAL);
    EXPECT_EQ(kvdbFieldGetDefaultDateType(field(target, 0)), 2u);
    EXPECT_EQ(kvdbFieldGetDefaultTimeType(field(target, 0)), 4u);
    EXPECT_EQ(kvdbFieldGetDefaultKind(field(target, 1)), KVDB_DEFAULT_USER);
    EXPECT_EQ(kvdbFieldGetDefault(field(target, 1), &length), nullptr);
    EXPECT_EQ(kvdbFieldGetDefaultKind(field(target, 2)), KVDB_DEFAULT_NONE);
    EXPECT_EQ(kvdbFieldGetDefaultKind(field(target, 3)), KVDB_DEFAULT_EMPTY);
    EXPECT_EQ(target->defaultCount, 3u);

    // a source field the target lacks: the lookup's code
    ASSERT_EQ(kvdbDeleteField(target, 1), 0);
    EXPECT_EQ(kvdbTableCopyFieldDefaults(table_, target), KVDBRET_BADFIELD);
    EXPECT_EQ(kvdbGetError(target), KVDBRET_BADFIELD);
    EXPECT_EQ(kvdbTableCopyFieldDefaults(nullptr, target), KVDBRET_NOTABLE);
    EXPECT_EQ(kvdbTableCopyFieldDefaults(table_, nullptr), KVDBRET_NOTABLE);

    EXPECT_EQ(kvdbGetTableFieldOption(table_, 0), 1u);
    EXPECT_EQ(kvdbSetTableFieldOption(table_, 0, 2), 0);
    EXPECT_EQ(kvdbGetTableFieldOption(table_, 0), 2u);
    EXPECT_EQ(kvdbSetTableFieldOption(table_, 0, 18), KVDBRET_BADARG);
    EXPECT_EQ(kvdbGetTableFieldOption(table_, 0), 2u);
    EXPECT_EQ(kvdbSetTableFieldOption(table_, 9, 2), KVDBRET_NOSUCHFIELD);
    EXPECT_EQ(kvdbGetTableFieldOption(table_, 9), 0u);
    EXPECT_EQ(kvdbSetTableFieldOption(nullptr, 0, 2), KVDBRET_NOSUCHFIELD);
}

// ---- the table object's routines on an open set

TEST_F(TableSupOpen, IdentityLockContextsAndFileSettingsOnARealSet)
{
    define(table_);
    ASSERT_TRUE(open_set(table_, KVDB_OPEN_EXCLUSIVE));
    const int16_t data = table_->dataFile;
    const int32_t idAt = kvdbGetDodaPositionByName(table_, "id");
    ASSERT_EQ(kvAddIdentityField(data, 100, 5, uint32_t(idAt)), 0) << inst().uerr_cod;
    ASSERT_EQ(kvdbTableLoadIdentity(table_), 0);
    EXPECT_STREQ(kvdbGetTableIdentityField(table_), "id");
    EXPECT_EQ(table_->identitySeed, 100u);
    EXPECT_EQ(table_->identityIncrement, 5u);
    // two records take 100 and 105
    const int32_t offset = kvdbTableFieldOffset(table_, kvdbFieldGet(table_, 0));
    int32_t taken = 0;
    for (const char* name : {"Ada         ", "Grace       "}) {
        std::string record(table_->ifil->dreclen, '\0');
        std::memcpy(&record[size_t(kvdbTableFieldOffset(table_, kvdbFieldGet(table_, 1)))], name, 12);
        ASSERT_EQ(kvAddRecord(data, record.data()), 0) << inst().isamerr_cod;
        std::memcpy(&taken, &record[size_t(offset)], 4);
    }
    std::string back(table_->ifil->dreclen, '\0');
    ASSERT_EQ(kvReadLast(index_file(0), back.data()), 0) << inst().isamerr_cod;
    std::memcpy(&taken, &back[size_t(offset)], 4);
    EXPECT_EQ(taken, 105);
    uint64_t last = 0;
    ASSERT_EQ(kvdbGetTableIdentityLast(table_, &last), 0);
    EXPECT_EQ(last, 105u);

    EXPECT_EQ(kvdbTableLock(table_), 0);
    EXPECT_EQ(kvdbTableUnlock(table_), 0);

    // a context of the pool is one the ISAM level knows until its release
    int32_t slot = -1;
    ASSERT_EQ(kvdbTableContextNew(table_, &slot), 0);
    auto* pool = static_cast<kvdbIsamContextPool*>(table_->contextPool);
    const int32_t id = pool->slots[slot].id;
    ASSERT_GE(id, 0);
    EXPECT_NE(kvctxfind(uint16_t(id)), nullptr);
    ASSERT_EQ(kvdbTableContextUse(table_, &slot), 0);
    EXPECT_EQ(pool->slots[slot].uses, 1);
    ASSERT_EQ(kvdbTableContextAddRef(table_, slot), 0);
    ASSERT_EQ(kvdbTableContextRelease(table_, slot), 0);
    EXPECT_NE(kvctxfind(uint16_t(id)), nullptr);
    ASSERT_EQ(kvdbTableContextRelease(table_, slot), 0);
    EXPECT_EQ(kvctxfind(uint16_t(id)), nullptr);
    EXPECT_EQ(pool->slots[slot].id, -1);
    EXPECT_EQ(pool->inUse, 0);

    // a file setting: the extension step, read back from the engine
    EXPECT_EQ(kvdbSetTableFileInfo(table_, kInfoExtStep, 32768), 0);
    EXPECT_EQ(kvGetFileInfo(data, kInfoExtStep), 32768u);
    EXPECT_EQ(kvdbGetTableFirstPartition(table_), UINT32_MAX);
    EXPECT_EQ(last_error(), 713);
}

} // namespace
