// View definitions as stored: the bytes of a definition and of the highest
// number checked by an independent decoder, the round trip through the
// open, the older form widened and damaged definitions refused.
#include <cstring>

#include "virtualtable_fixture.h"

using namespace viewfix;

namespace {

std::vector<uint8_t> bytes_of(std::initializer_list<int> values)
{
    std::vector<uint8_t> out;
    for (int v : values)
        out.push_back(uint8_t(v));
    return out;
}

} // namespace

TEST_F(ViewTest, DefinitionAndTopBytes)
{
    physical("t");
    ASSERT_EQ(view("v", "t", "a > 1"), 0) << kvdbGetError(d_);
    kvdbTable* t = opened("t");
    const std::vector<uint8_t> data = resource(t, 2, 0);
    ASSERT_GE(t->layoutLength, 4u);
    std::vector<uint8_t> expected = bytes_of({2, 0, 0, 1, 0, 'v', 0});
    expected.insert(expected.end(), t->layoutImage, t->layoutImage + 4);
    const std::vector<uint8_t> rest = bytes_of({28, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0,          //
                                                4, 0, 59, 0, 0, 0, 4, 0, 51, 0, 0, 0,          //
                                                4, 'i', 'd', 0, 3, 'a', 0,                     //
                                                'a', ' ', '>', ' ', '1', 0});
    expected.insert(expected.end(), rest.begin(), rest.end());
    EXPECT_EQ(data, expected);
    EXPECT_EQ(resource(t, 3, 0), bytes_of({'0', '0', '0', 0}));
    kvdbCloseTable(t);

    // the highest number follows the definitions present
    ASSERT_EQ(view("v1", "t", ""), 0);
    ASSERT_EQ(view("v2", "t", ""), 0);
    t = opened("t");
    EXPECT_EQ(resource(t, 3, 0), bytes_of({'0', '0', '2', 0}));
    ASSERT_EQ(kvdbVirtualTableRemoveDef(t, 2), 0);
    EXPECT_EQ(resource(t, 3, 0), bytes_of({'0', '0', '1', 0}));
    ASSERT_EQ(kvdbVirtualTableRemoveDef(t, 1), 0);
    ASSERT_EQ(kvdbVirtualTableRemoveDef(t, 0), 0);
    EXPECT_EQ(resource(t, 3, 0), bytes_of({'-', '0', '1', 0}));
    EXPECT_EQ(kvdbVirtualTableRemoveDef(t, 0), 408);
    // the number kept text is what the reader answers
    uint32_t out = 7;
    EXPECT_EQ(kvdbGetVirtualDefTop(t, &out), 0);
    EXPECT_EQ(int32_t(out), -1);
    for (int32_t n : {-2, 199, 1000})
        EXPECT_EQ(kvdbSetVirtualDefTop(t, n), KVDBRET_BADARG) << n;
    EXPECT_EQ(resource(t, 3, 0), bytes_of({'-', '0', '1', 0}));
}

TEST_F(ViewTest, RoundTripThroughTheOpen)
{
    const std::vector<FieldSpec> fields = {
        {"id", KV_INT4U, 4}, {"a", KV_INT4, 4}, {"stamp", KV_TIMES_MS, 8}, {"clock", KV_TIME_MS, 4},
        {"doc", KV_JSON, 100}};
    physical("t", fields, 0);
    ASSERT_EQ(view("v", "t", "a > 900", fields), 0) << kvdbGetError(d_);
    kvdbTable* t = opened("t");
    viewdec::Def def;
    ASSERT_TRUE(viewdec::decode(resource(t, 2, 0), &def));
    EXPECT_FALSE(def.olderForm);
    EXPECT_EQ(def.filter, "a > 900");
    std::vector<std::string> storedNames;
    for (const viewdec::Field& f : def.fields)
        storedNames.push_back(f.name);
    // the physical table's hidden fields come with the view
    EXPECT_EQ(def.fields.size(), size_t(t->dodaCount));
    for (int32_t i = 0; i < t->dodaCount && size_t(i) < def.fields.size(); ++i) {
        EXPECT_EQ(def.fields[size_t(i)].type, t->doda[i].ftype) << i;
        EXPECT_STREQ(def.fields[size_t(i)].name.c_str(), t->doda[i].fsymb) << i;
    }

    uint32_t viewUid = 0;
    ASSERT_EQ(kvdbDatabaseGetTableUid(d_, "v", &viewUid), 0);
    kvdbTable* byName = opened("v");
    kvdbTable* byUid = table(d_);
    ASSERT_EQ(kvdbOpenTableByUid(byUid, viewUid, 0), 0) << kvdbGetError(byUid);
    for (kvdbTable* v : {byName, byUid}) {
        EXPECT_STREQ(kvdbGetTableName(v), "v");
        uint32_t uid = 0;
        EXPECT_EQ(kvdbGetTableUid(v, &uid), 0);
        EXPECT_EQ(uid, viewUid);
        EXPECT_EQ(kvdbTableIsVirtual(v), 1u);
        for (const FieldSpec& f : fields) {
            kvdbField* field = kvdbFieldGetByName(v, f.name);
            ASSERT_NE(field, nullptr) << f.name;
            EXPECT_EQ(kvdbFieldGetType(field), f.type) << f.name;
            EXPECT_EQ(kvdbFieldGetLength(field), f.length) << f.name;
        }
        const auto* filter = static_cast<const kvdbVirtualFilter*>(v->virtualFilter);
        ASSERT_NE(filter, nullptr);
        EXPECT_STREQ(filter->filterText, "a > 900");
        EXPECT_STREQ(filter->name, "v");
        EXPECT_NE(filter->layoutImage, nullptr);
        EXPECT_EQ(v->dataFile >= 0, true);
    }
}

// A stored 1, 2 or 3 (the low byte of 257..259) reads as the whole type,
// and an older definition of 4-byte entries is widened with its block
// length fixed up.
TEST_F(ViewTest, OlderFormsReadWidened)
{
    viewdec::Def old;
    old.kind = 0x10000;
    old.name = "v";
    old.head[0] = 2;
    old.head[1] = 8;
    old.olderForm = true;
    old.fields = {{4, 59, 0, "id"}, {8, 1, 0, "stamp"}, {4, 2, 3, "clock"}};
    old.filter = "id > 3";
    const std::vector<uint8_t> data = viewdec::encode(old);
    kvdbVirtualDef def;
    ASSERT_EQ(kvdbVirtualDefParse(data.data(), uint32_t(data.size()), &def), 0);
    EXPECT_STREQ(def.name, "v");
    EXPECT_STREQ(def.filterText, "id > 3");
    EXPECT_EQ(def.fieldCount, 3u);
    const std::vector<uint8_t> widened = bytes_of({2, 8, 0, 0, 34, 0, 0, 0, 3, 0, 0, 0, 3, 0, 0, 0,  //
                                                   4, 0, 59, 0, 0, 0, 8, 0, 1, 1, 0, 0, 4, 0, 2, 1, 3, 0});
    EXPECT_EQ(def.layout, widened);

    // the current form keeps whole types; a stored low byte reads widened
    viewdec::Def current = old;
    current.olderForm = false;
    current.fields = {{8, 257, 0, "stamp"}, {4, 2, 0, "clock"}, {4, 3, 0, "j"}};
    const std::vector<uint8_t> now = viewdec::encode(current);
    ASSERT_EQ(kvdbVirtualDefParse(now.data(), uint32_t(now.size()), &def), 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(rd16(def.layout.data() + 16 + 6 * i + 2), 257 + i) << i;
}

// Every cut and every damage of a good definition answers 4132 or reads
// inside the bytes it was given (the sanitizer build watches the reads).
TEST_F(ViewTest, DamagedDefinitionsRefused)
{
    viewdec::Def good;
    good.kind = 0x10000;
    good.name = "view";
    good.fields = {{4, 59, 0, "id"}, {4, 51, 0, "a"}};
    good.filter = "a > 1";
    const std::vector<uint8_t> data = viewdec::encode(good);
    kvdbVirtualDef def;
    for (size_t cut = 0; cut < data.size(); ++cut) {
        std::vector<uint8_t> part(data.begin(), data.begin() + ptrdiff_t(cut));
        EXPECT_EQ(kvdbVirtualDefParse(part.data(), uint32_t(part.size()), &def), KVDBRET_BADVIEWDEF) << cut;
    }
    const size_t block = 5 + good.name.size() + 1;
    const size_t names = block + 16 + 12;
    struct Damage {
        const char* what;
        size_t at;
        uint8_t value;
    } const damages[] = {
        {"first byte", 0, 3},
        {"block length beyond the bytes", block + 4, 0xF0},
        {"block length below its head", block + 4, 8},
        {"entry count beyond the block", block + 12, 0x40},
        {"name item beyond the bytes", names, 0xF0},
        {"name item of size 0", names, 0},
        {"name item of size 1", names, 1},
        {"name item without its terminator", names + 3, 'x'},
        {"filter text without terminator", data.size() - 1, 'x'},
    };
    for (const Damage& d : damages) {
        std::vector<uint8_t> bad = data;
        bad[d.at] = d.value;
        EXPECT_EQ(kvdbVirtualDefParse(bad.data(), uint32_t(bad.size()), &def), KVDBRET_BADVIEWDEF)
            << d.what;
    }
    // a huge field count in the header word that counts the names
    std::vector<uint8_t> bad = data;
    wr32(bad.data() + block + 8, 0xFFFFFFFFu);
    EXPECT_EQ(kvdbVirtualDefParse(bad.data(), uint32_t(bad.size()), &def), KVDBRET_BADVIEWDEF);
    ASSERT_EQ(kvdbVirtualDefParse(data.data(), uint32_t(data.size()), &def), 0);
    // a definition of another kind is its first five bytes
    const std::vector<uint8_t> other = bytes_of({2, 5, 0, 0, 0});
    ASSERT_EQ(kvdbVirtualDefParse(other.data(), uint32_t(other.size()), &def), 0);
    EXPECT_EQ(def.kind, 5u);
}

// A definition damaged in the file stops the view's open with 4132; the
// name reader takes a buffer size and refuses other kinds.
TEST_F(ViewTest, DamagedDefinitionInTheFile)
{
    physical("t");
    ASSERT_EQ(view("v", "t", "a > 1"), 0);
    kvdbTable* t = opened("t");
    kvdbResource* r = kvdbResourceAlloc(t, 2, 0, "QZ!VFLT");
    ASSERT_EQ(kvdbResourceFind(r, 2, 0, 0), 0);
    char name[8];
    EXPECT_EQ(kvdbVirtualDefGetName(r, name, sizeof name), 0);
    EXPECT_STREQ(name, "v");
    EXPECT_EQ(kvdbVirtualDefGetName(r, name, 1), KVDBRET_SMALLBUF);
    EXPECT_EQ(kvdbVirtualDefGetName(nullptr, name, 8), KVDBRET_BADMODE);
    std::vector<uint8_t> cut(kvdbResourceGetData(r), kvdbResourceGetData(r) + 12);
    ASSERT_EQ(kvdbResourceUpdate(r, cut.data(), int32_t(cut.size())), 0);
    EXPECT_EQ(kvdbVirtualDefGetName(r, name, sizeof name), KVDBRET_BADVIEWDEF);
    const std::vector<uint8_t> other = bytes_of({2, 5, 0, 0, 0});
    ASSERT_EQ(kvdbResourceSetData(r, other.data(), 5), 0);
    EXPECT_EQ(kvdbVirtualDefGetName(r, name, sizeof name), KVDBRET_NOTSUPPORTED);
    kvdbResourceFree(r);
    kvdbCloseTable(t);

    kvdbTable* v = table(d_);
    EXPECT_EQ(kvdbOpenTable(v, "v", 0), KVDBRET_BADVIEWDEF);
    EXPECT_EQ(v->isOpen, 0u);
}

// The definition read into a new filter object: name and filter text of a
// view, the kind alone of another kind, and no output on a failure.
TEST_F(ViewTest, ReadDefinitionIntoAFilter)
{
    physical("t");
    ASSERT_EQ(view("v", "t", "a > 1"), 0);
    ASSERT_EQ(view("w", "t", ""), 0);
    kvdbTable* t = opened("t");
    uint32_t kind = 0;
    void* made = nullptr;
    ASSERT_EQ(kvdbVirtualTableReadDef(t, 0, &kind, &made), 0);
    EXPECT_EQ(kind, KVDB_VIRTUAL_VIEW);
    ASSERT_NE(made, nullptr);
    EXPECT_STREQ(static_cast<kvdbVirtualFilter*>(made)->name, "v");
    EXPECT_STREQ(static_cast<kvdbVirtualFilter*>(made)->filterText, "a > 1");
    kvdbVirtualFilterFree(made);
    ASSERT_EQ(kvdbVirtualTableReadDef(t, 1, &kind, &made), 0);
    EXPECT_STREQ(static_cast<kvdbVirtualFilter*>(made)->name, "w");
    EXPECT_FALSE(kvdbVirtualFilterHasText(made));
    kvdbVirtualFilterFree(made);

    kvdbResource* r = kvdbResourceAlloc(t, 2, 1, "QZ!VFLT");
    const uint8_t other[] = {2, 5, 0, 0, 0};
    ASSERT_EQ(kvdbResourceUpdate(r, other, 5), 0);
    made = &kind;
    ASSERT_EQ(kvdbVirtualTableReadDef(t, 1, &kind, &made), 0);
    EXPECT_EQ(kind, 5u);
    EXPECT_EQ(made, nullptr);
    const uint8_t damaged[] = {3, 0, 0, 1, 0, 'w', 0};
    ASSERT_EQ(kvdbResourceUpdate(r, damaged, sizeof damaged), 0);
    kvdbResourceFree(r);
    kind = 77;
    made = &kind;
    EXPECT_EQ(kvdbVirtualTableReadDef(t, 1, &kind, &made), KVDBRET_BADVIEWDEF);
    EXPECT_EQ(kvdbVirtualTableReadDef(t, 2, &kind, &made), 408);
    EXPECT_EQ(kind, 77u);
    EXPECT_EQ(made, &kind);
    EXPECT_EQ(kvdbVirtualTableReadDef(t, 0, nullptr, &made), KVDBRET_NULLARG);
    EXPECT_EQ(kvdbVirtualTableReadDef(session_, 0, &kind, &made), KVDBRET_NOTABLE);
}

// A view whose number leads to another view's definition does not open
// (4132), and neither does one whose definition is gone (408).
TEST_F(ViewTest, DefinitionOfAnotherViewRefused)
{
    physical("t");
    ASSERT_EQ(view("v", "t", "a > 1"), 0);
    ASSERT_EQ(view("w", "t", "a > 2"), 0);
    kvdbTable* t = opened("t");
    const std::vector<uint8_t> first = resource(t, 2, 0);
    kvdbResource* r = kvdbResourceAlloc(t, 2, 1, "QZ!VFLT");
    ASSERT_EQ(kvdbResourceUpdate(r, first.data(), int32_t(first.size())), 0);
    kvdbResourceFree(r);
    kvdbCloseTable(t);
    kvdbTable* w = table(d_);
    EXPECT_EQ(kvdbOpenTable(w, "w", 0), KVDBRET_BADVIEWDEF);
    EXPECT_EQ(w->isOpen, 0u);
    kvdbTable* v = opened("v");
    EXPECT_EQ(kvdbTableIsVirtual(v), 1u);
    kvdbCloseTable(v);

    t = opened("t");
    ASSERT_EQ(kvdbVirtualTableRemoveDef(t, 0), 0);
    kvdbCloseTable(t);
    EXPECT_EQ(kvdbOpenTable(v, "v", 0), 408);
    EXPECT_EQ(v->isOpen, 0u);
}

// The hidden fields of a view are the physical table's: a create mode
// that asks for none still gives a view of a full table all of them.
TEST_F(ViewTest, HiddenFieldsFollowThePhysicalTable)
{
    physical("full", kTwoFields, 0);
    ASSERT_EQ(view("v", "full", "", kTwoFields, kBareMode), 0) << kvdbGetError(d_);
    kvdbTable* v = opened("v");
    kvdbTable* t = opened("full");
    EXPECT_EQ(v->dodaCount, t->dodaCount);
    for (const char* hidden : {"$DELFLD$", "$NULFLD$", "$ROWID$"}) {
        bool inView = false;
        bool inTable = false;
        for (int32_t i = 0; i < v->dodaCount; ++i)
            inView = inView || std::strcmp(v->doda[i].fsymb != nullptr ? v->doda[i].fsymb : "", hidden) == 0;
        for (int32_t i = 0; i < t->dodaCount; ++i)
            inTable = inTable || std::strcmp(t->doda[i].fsymb != nullptr ? t->doda[i].fsymb : "", hidden) == 0;
        EXPECT_EQ(inView, inTable) << hidden;
    }
}
