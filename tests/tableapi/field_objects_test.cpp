// Field objects: lengths by type, the name hash, lookups, the loader
// flag's name checks, change flags, and what a refused edit leaves (the
// field as it was, the code as the session's last error).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "definition_fixture.h"
#include "tableapi/codes.h"
#include "tableapi/alloc.h"
#include "tableapi/lists.h"

namespace {

using FieldObjects = DefinitionTest;

// The stored length of a field of the type, written from the type table.
int64_t fixed_size(uint32_t type)
{
    switch (type) {
    case 8: return 1;
    case 51: return 4;
    case 105: return 20;
    case 231: return 8;
    default: return -1;
    }
}

TEST_F(FieldObjects, LengthByTypeAndLimit)
{
    const int64_t lengths[] = {-1, 0, 1, 4, 10, 255, 256, 65535, 65536, 70000};
    const uint32_t types[] = {8, 51, 105, 231, 146, 144, 152, 154, 162, 259, 500};
    int n = 0;
    for (uint32_t type : types) {
        for (int64_t length : lengths) {
            const std::string name = "f" + std::to_string(n++);
            clear_error();
            kvdbField* f = kvdbAddField(table_, name.c_str(), type, length);
            const int64_t limit = (type == 152 || type == 154) ? 255 : 65535;
            const int32_t expected = length < 0 ? 4006 : length > limit ? 4043 : 0;
            if (expected != 0) {
                EXPECT_EQ(f, nullptr) << type << " " << length;
                EXPECT_EQ(last_error(), uint32_t(expected)) << type << " " << length;
                continue;
            }
            ASSERT_NE(f, nullptr) << type << " " << length;
            const int64_t size = fixed_size(type);
            EXPECT_EQ(kvdbFieldGetRawLength(f), size < 0 ? length : size) << type << " " << length;
            EXPECT_EQ(kvdbFieldGetChangeFlags(f), KVDB_FIELD_NEW);
        }
    }
    EXPECT_EQ(kvdbFieldGetRawLength(kvdbFieldGetByName(table_, "f14")), 4);   // 51 with 10
}

TEST_F(FieldObjects, NameHash)
{
    EXPECT_EQ(kvdbFieldNameHash("A"), 66u);
    EXPECT_EQ(kvdbFieldNameHash("AB"), 66u);
    EXPECT_EQ(kvdbFieldNameHash(""), 1u);
    EXPECT_EQ(kvdbFieldNameHash("ab"), 66u);
    EXPECT_EQ(kvdbFieldNameHash("abc"), 66u + 67u * 2);
    EXPECT_EQ(kvdbFieldNameHash("Price"), kvdbFieldNameHash("PRICE"));
    // the position is a 16-bit counter: past 65535 characters it starts at 0 again
    std::string wide(65537, 'A');
    uint32_t sum = 0;
    for (uint32_t i = 0; i < wide.size(); ++i)
        sum += 65u * (i & 0xFFFF);
    EXPECT_EQ(kvdbFieldNameHash(wide.c_str()), sum);
    kvdbField* f = field("Price");
    EXPECT_EQ(f->nameHash, kvdbFieldNameHash("price"));
}

TEST_F(FieldObjects, PrecisionAndScaleDefaults)
{
    struct Row {
        uint32_t type;
        int32_t precision, scale;
    };
    const Row rows[] = {{67, 10, 2}, {105, 32, 0}, {143, 19, 4}, {146, 30, 0}, {51, 4, 0}};
    for (const Row& row : rows) {
        kvdbField* f = field(("p" + std::to_string(row.type)).c_str(), row.type, 30);
        EXPECT_EQ(kvdbFieldGetPrecision(f), row.precision) << row.type;
        EXPECT_EQ(kvdbFieldGetScale(f), row.scale) << row.type;
        EXPECT_EQ(kvdbFieldSetPrecision(f, 7), 0);
        EXPECT_EQ(kvdbFieldSetScale(f, 3), 0);
        EXPECT_EQ(kvdbFieldGetPrecision(f), 7);
        EXPECT_EQ(kvdbFieldGetScale(f), 3);
        EXPECT_EQ(kvdbFieldGetChangeFlags(f), KVDB_FIELD_NEW | KVDB_FIELD_ATTRIBUTES);
    }
    kvdbField* f = field("neg", KV_MONEY);
    clear_error();
    EXPECT_EQ(kvdbFieldSetPrecision(f, -1), KVDBRET_UNDERFLOW);
    EXPECT_EQ(last_error(), uint32_t(KVDBRET_UNDERFLOW));
    EXPECT_EQ(kvdbFieldGetPrecision(f), 10);
    EXPECT_EQ(kvdbFieldGetChangeFlags(f), KVDB_FIELD_NEW);
}

TEST_F(FieldObjects, DuplicateNamesOnlyWhileTheLoaderFlagIsSet)
{
    field("Price");
    clear_error();
    EXPECT_EQ(kvdbAddField(table_, "PRICE", KV_INT4, 4), nullptr);
    EXPECT_EQ(last_error(), uint32_t(KVDBRET_DUPFIELD));
    table_->loaderFlag = 0;
    EXPECT_NE(kvdbAddField(table_, "PRICE", KV_INT4, 4), nullptr);
    EXPECT_NE(kvdbAddField(table_, "$ROWID$", KV_INT8, 8), nullptr);
    table_->loaderFlag = 1;
    EXPECT_EQ(PtrArrayCount(table_->fields), 3);
}

TEST_F(FieldObjects, HiddenNamesRefusedByAddRenameAndSetProperties)
{
    kvdbField* f = field("plain");
    for (const char* hidden : {"$DELFLD$", "$nulfld$", "$RecByt$", "$ROWID$"}) {
        clear_error();
        EXPECT_EQ(kvdbAddField(table_, hidden, KV_INT4, 4), nullptr) << hidden;
        EXPECT_EQ(last_error(), uint32_t(KVDBRET_RESERVEDNAME)) << hidden;
        EXPECT_EQ(kvdbFieldRename(f, hidden), KVDBRET_RESERVEDNAME) << hidden;
        EXPECT_EQ(kvdbFieldSetProperties(f, hidden, 0, 4), KVDBRET_RESERVEDNAME) << hidden;
        EXPECT_STREQ(kvdbFieldGetName(f), "plain");
        EXPECT_EQ(kvdbFieldGetChangeFlags(f), KVDB_FIELD_NEW);
    }
    EXPECT_EQ(PtrArrayCount(table_->fields), 1);
}

TEST_F(FieldObjects, InsertPositions)
{
    field("a");
    field("c");
    kvdbField* b = kvdbInsertField(table_, 1, "b", KV_INT4, 4);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(kvdbFieldGetNbr(b), 1);
    struct Row {
        int32_t position;
        int32_t code;
    };
    for (Row row : {Row{-1, 4005}, Row{3, 4005}, Row{99, 4005}}) {
        clear_error();
        EXPECT_EQ(kvdbInsertField(table_, row.position, "x", KV_INT4, 4), nullptr);
        EXPECT_EQ(last_error(), uint32_t(row.code)) << row.position;
    }
    EXPECT_EQ(kvdbInsertField(table_, 0, nullptr, KV_INT4, 4), nullptr);
    EXPECT_EQ(last_error(), uint32_t(KVDBRET_NULLARG));
    kvdbField* a0 = kvdbInsertFieldBefore(table_, "A", "first", KV_INT4, 4);
    ASSERT_NE(a0, nullptr);
    EXPECT_EQ(kvdbFieldGetNbr(a0), 0);
    EXPECT_EQ(kvdbInsertFieldBefore(table_, "nothing", "y", KV_INT4, 4), nullptr);
    EXPECT_EQ(last_error(), uint32_t(KVDBRET_BADFIELD));
    // a virtual field is numbered past the user fields
    ASSERT_EQ(kvdbSetVirtualFieldHook(table_, [](void*) { return 0; }), 0);
    ASSERT_NE(kvdbAddVirtualField(table_, "v", KV_INT4, 4, nullptr), nullptr);
    EXPECT_EQ(kvdbFieldGetNbrByName(table_, "v"), 4);
    EXPECT_EQ(kvdbInsertFieldBefore(table_, "v", "z", KV_INT4, 4), nullptr);
    EXPECT_EQ(last_error(), uint32_t(KVDBRET_BADPOS));
    const char* order[] = {"first", "a", "b", "c", "v"};
    for (int32_t i = 0; i < 5; ++i)
        EXPECT_STREQ(kvdbFieldGetName(kvdbFieldGet(table_, i)), order[i]);
    clear_error();
    EXPECT_EQ(kvdbFieldGet(table_, 5), nullptr);
    EXPECT_EQ(last_error(), uint32_t(KVDBRET_BADPOS));
}

TEST_F(FieldObjects, VirtualFieldHookRules)
{
    clear_error();
    EXPECT_EQ(kvdbAddVirtualField(table_, "v", KV_INT4, 4, nullptr), nullptr);
    EXPECT_EQ(last_error(), uint32_t(KVDBRET_NOVIRTUALHOOK));
    auto hook = [](void*) { return 0; };
    EXPECT_EQ(kvdbSetVirtualFieldHook(table_, hook), 0);
    auto marker = reinterpret_cast<kvdbFieldHook>(uintptr_t(7));
    kvdbField* v = kvdbAddVirtualField(table_, "v", KV_INT4, 4, marker);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->hooks[FieldHookVirtual], marker);
    EXPECT_EQ(last_error(), 0u);
    EXPECT_EQ(kvdbSetVirtualFieldHook(table_, hook), KVDBRET_VIRTUALEXISTS);
    EXPECT_EQ(last_error(), uint32_t(KVDBRET_VIRTUALEXISTS));
    // names are unique across both lists
    EXPECT_EQ(kvdbAddField(table_, "V", KV_INT4, 4), nullptr);
    EXPECT_EQ(last_error(), uint32_t(KVDBRET_DUPFIELD));
}

TEST_F(FieldObjects, SetTypeChecksTheLengthForTheNewType)
{
    kvdbField* f = field("s", KV_STRING, 300);
    clear_error();
    EXPECT_EQ(kvdbFieldSetType(f, KV_FPSTRING), KVDBRET_NAMELONG);
    EXPECT_EQ(last_error(), uint32_t(KVDBRET_NAMELONG));
    EXPECT_EQ(kvdbFieldGetType(f), KV_STRING);
    EXPECT_EQ(kvdbFieldGetChangeFlags(f), KVDB_FIELD_NEW);
    EXPECT_EQ(kvdbFieldSetType(f, KV_INT4), 0);
    EXPECT_EQ(kvdbFieldGetRawLength(f), 4);
    EXPECT_EQ(kvdbFieldGetChangeFlags(f), KVDB_FIELD_NEW | KVDB_FIELD_TYPE);
    EXPECT_EQ(kvdbFieldSetType(f, KV_INT4), 0);
}

TEST_F(FieldObjects, SetPropertiesChecksAllBeforeChangingAny)
{
    field("other");
    kvdbField* f = stored(field("s", KV_STRING, 300));
    struct Row {
        const char* name;
        uint32_t type;
        int64_t length;
        int32_t code;
    };
    const Row refused[] = {{"t", KV_PSTRING, 300, 4043}, {"t", KV_STRING, -1, 4006},
                           {"OTHER", KV_INT4, 4, 4016}, {"t", 0, 70000, 4043}};
    for (const Row& row : refused) {
        clear_error();
        EXPECT_EQ(kvdbFieldSetProperties(f, row.name, row.type, row.length), row.code) << row.name;
        EXPECT_EQ(last_error(), uint32_t(row.code));
        EXPECT_STREQ(kvdbFieldGetName(f), "s");
        EXPECT_EQ(kvdbFieldGetType(f), KV_STRING);
        EXPECT_EQ(kvdbFieldGetRawLength(f), 300);
        EXPECT_EQ(kvdbFieldGetChangeFlags(f), 0u);
    }
    EXPECT_EQ(kvdbFieldSetProperties(f, "t", KV_PSTRING, 200), 0);
    EXPECT_EQ(kvdbFieldGetChangeFlags(f), KVDB_FIELD_NAME | KVDB_FIELD_TYPE | KVDB_FIELD_LENGTH);
    EXPECT_EQ(kvdbFieldGetNbrByName(table_, "T"), 1);
    EXPECT_EQ(f->nameHash, kvdbFieldNameHash("t"));
}

TEST_F(FieldObjects, RenameAndChangeFlags)
{
    kvdbField* f = stored(field("name", KV_STRING, 20));
    EXPECT_EQ(kvdbFieldRename(f, "NAME"), 0);
    EXPECT_EQ(kvdbFieldGetChangeFlags(f), 0u);
    EXPECT_EQ(kvdbFieldRename(f, nullptr), KVDBRET_NULLARG);
    EXPECT_EQ(kvdbFieldRename(f, "label"), 0);
    EXPECT_EQ(kvdbFieldGetNbrByName(table_, "LABEL"), 0);
    EXPECT_EQ(kvdbFieldGetNbrByName(table_, "name"), -1);
    EXPECT_EQ(kvdbFieldSetLength(f, 20), 0);
    EXPECT_EQ(kvdbFieldGetChangeFlags(f), KVDB_FIELD_NAME);
    EXPECT_EQ(kvdbFieldSetLength(f, 21), 0);
    EXPECT_EQ(kvdbFieldSetOption(f, 18), KVDBRET_BADARG);
    EXPECT_EQ(kvdbFieldSetOption(f, 17), 0);
    EXPECT_EQ(kvdbFieldGetChangeFlags(f), KVDB_FIELD_NAME | KVDB_FIELD_LENGTH | KVDB_FIELD_ATTRIBUTES);
    EXPECT_EQ(kvdbMoveField(f, 0), 0);
    EXPECT_EQ(kvdbFieldGetChangeFlags(f) & KVDB_FIELD_MOVED, 0u);
    // not a field: the getters' fixed answers
    kvdbIndex* index = kvdbAddIndex(table_, "i", 0, 0, 0);
    EXPECT_EQ(kvdbFieldGetName(index), nullptr);
    EXPECT_EQ(kvdbFieldGetRawLength(index), -1);
    EXPECT_EQ(kvdbFieldGetLength(index), -1);
    EXPECT_EQ(kvdbFieldGetType(index), 0u);
    EXPECT_EQ(kvdbFieldSetOption(index, 1), KVDBRET_NOSUCHFIELD);
    EXPECT_EQ(kvdbFieldGetInfo(index, nullptr, nullptr, nullptr), KVDBRET_NOSUCHFIELD);
}

TEST_F(FieldObjects, MoveField)
{
    kvdbField* a = field("a");
    field("b");
    field("c");
    EXPECT_EQ(kvdbMoveField(a, 3), 0);   // the count: to the end
    EXPECT_EQ(kvdbFieldGetNbr(a), 2);
    EXPECT_EQ(kvdbFieldGetChangeFlags(a), KVDB_FIELD_NEW | KVDB_FIELD_MOVED);
    EXPECT_EQ(kvdbMoveField(a, 4), KVDBRET_BADPOS);
    EXPECT_EQ(last_error(), uint32_t(KVDBRET_BADPOS));
    EXPECT_EQ(kvdbFieldGetNbr(a), 2);
}

TEST_F(FieldObjects, HooksAndTheirKinds)
{
    kvdbField* f = field("h", KV_STRING, 10);
    auto type_hook = [](void*, void* out, intptr_t, intptr_t) -> int32_t {
        *static_cast<uint32_t*>(out) = KV_INT8;
        return 0;
    };
    for (int32_t kind = 0; kind <= 8; ++kind)
        EXPECT_EQ(kvdbFieldSetHook(f, kind, nullptr), 0) << kind;
    EXPECT_EQ(kvdbFieldSetHook(f, 9, type_hook), KVDBRET_BADCALLBACK);
    EXPECT_EQ(kvdbFieldSetHook(f, -1, type_hook), KVDBRET_BADCALLBACK);
    EXPECT_EQ(kvdbFieldSetHook(table_, 0, type_hook), KVDBRET_BADHANDLE);
    EXPECT_EQ(last_error(), uint32_t(KVDBRET_BADHANDLE));
    ASSERT_EQ(kvdbFieldSetHook(f, FieldHookType, type_hook), 0);
    EXPECT_EQ(kvdbFieldGetType(f), KV_INT8);
    uint32_t type = 0;
    int32_t length = 0;
    const char* name = nullptr;
    EXPECT_EQ(kvdbFieldGetInfo(f, &name, &type, &length), 0);
    EXPECT_STREQ(name, "h");
    EXPECT_EQ(type, KV_INT8);
    EXPECT_EQ(length, 10);
    EXPECT_EQ(f->type, KV_STRING);
}

TEST_F(FieldObjects, NumericTypes)
{
    const uint32_t numeric[] = {16, 24, 33, 41, 51, 59, 67, 75, 83, 91, 103, 105, 119, 124, 143,
                                231, 239, 257, 258};
    int32_t n = 0;
    for (uint32_t type = 0; type < 300; ++type) {
        kvdbField probe{};
        probe.kind = KVDB_KIND_FIELD;
        probe.type = type;
        const bool listed = std::find(std::begin(numeric), std::end(numeric), type) != std::end(numeric);
        EXPECT_EQ(kvdbFieldIsNumericType(&probe), listed ? 1 : 0) << type;
        n += listed;
    }
    EXPECT_EQ(n, 19);
}

TEST_F(FieldObjects, DeletingNewAndStoredFields)
{
    kvdbField* a = field("a");
    kvdbField* b = stored(field("b"));
    table_->identityField = kvdbStrDup("a");
    table_->identitySeed = 5;
    EXPECT_EQ(kvdbDeleteField(table_, 2), KVDBRET_BADPOS);
    EXPECT_EQ(kvdbDeleteFieldByName(table_, "zz"), KVDBRET_BADFIELD);
    EXPECT_EQ(last_error(), uint32_t(KVDBRET_BADFIELD));
    EXPECT_EQ(kvdbDeleteFieldByName(table_, "A"), 0);
    EXPECT_EQ(table_->identityField, nullptr);
    EXPECT_EQ(table_->identitySeed, 0u);
    EXPECT_EQ(PtrArrayCount(table_->fields), 1);
    (void)a;
    EXPECT_EQ(kvdbDeleteField(table_, 0), 0);
    EXPECT_EQ(PtrArrayCount(table_->fields), 1);
    EXPECT_EQ(kvdbFieldGetChangeFlags(b), KVDB_FIELD_DELETED);
}

} // namespace
