// Record layout versions: the record-word descriptor, "QZ!FLXR" loaded and
// stored, and the conversion of older records as the file layer reads them.
#include "layoutver_fixture.h"

namespace {

using namespace lvfix;

const FieldDef kId{"id", KV_INT4, 4};
const FieldDef kName{"name", KV_FPSTRING, 12};

Bytes image(uint32_t id, const std::string& name)
{
    Bytes b(16, 0);
    wr32(b.data(), id);
    b[4] = static_cast<uint8_t>(name.size());
    std::memcpy(b.data() + 5, name.data(), name.size());
    return b;
}

TEST_F(LayoutVerTest, RecordWordDescriptorFollowsTheFileFeatures)
{
    FCB* f = make({kId, kName});
    struct Case {
        uint32_t features;
        uint32_t words[5];
    };
    const Case cases[] = {
        {0, {0, 0, 0, 0, 0}},
        {0x8000, {4, 1, 0, 0, 0}},
        {0x200, {4, 2, 0, 0, 0}},
        {0x8200, {8, 3, 0, 4, 0}},
    };
    const uint32_t was = xget32(f, xhdroff::kFileFeatures);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.features);
        xset32(f, xhdroff::kFileFeatures, c.features);
        uint32_t d[5] = {9, 9, 9, 9, 9};
        ASSERT_EQ(kvrecverhdr(f, d), 0);
        EXPECT_EQ(std::vector<uint32_t>(d, d + 5), std::vector<uint32_t>(c.words, c.words + 5));
    }
    xset32(f, xhdroff::kFileFeatures, was);
    uint32_t d[5];
    EXPECT_EQ(kvrecverhdr(nullptr, d), 540);
    EXPECT_EQ(kvrecverhdr(f, nullptr), 540);
}

TEST_F(LayoutVerTest, CreateAddsAnEmptyResourceAndCurrentRecordsReadAsStored)
{
    make({kId, kName});
    const flxrcodec::Resource r = decoded();
    EXPECT_EQ(r.type, 0u);
    EXPECT_EQ(r.number, 17u);
    EXPECT_EQ(r.name, "QZ!FLXR");
    EXPECT_TRUE(r.maps.empty());
    EXPECT_EQ(resource().size(), 28u);
    EXPECT_EQ(kvlayoutversion(data()), 0);

    const Bytes rec = image(7, "seven");
    const uint64_t at = write_record(rec, 0);
    Bytes out;
    ASSERT_EQ(read_record(at, &out), 0);
    EXPECT_EQ(out, rec);
    EXPECT_EQ(record_length(at), 16u);
    // the current version converts nothing: no block, length 0
    uint32_t length = 16;
    uint8_t* block = nullptr;
    EXPECT_EQ(kvcvtoldrec(data(), 0, static_cast<uint32_t>(at), 10, 0, 0, &length, &block), 0);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(length, 0u);
    // nor does it for an image the caller passes: no block comes back
    Bytes mine = rec;
    block = mine.data();
    length = 16;
    EXPECT_EQ(kvcvtoldrec(data(), 0, 0, 0, 0, 0, &length, &block), 0);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(length, 0u);
    // a version above the current one is none the file knows
    EXPECT_EQ(kvcvtoldrec(data(), 0, static_cast<uint32_t>(at), 10, 0, 1, &length, &block), 43);
    const uint64_t bad = write_record(rec, 1);
    EXPECT_EQ(read_record(bad, &out), 43);
}

}  // namespace

namespace {

const FieldDef kNull{"$NULFLD$", KV_ARRAY, 1};
FieldDef text(const char* name, uint16_t length) { return {name, KV_FSTRING, length}; }
FieldDef byte(const char* name) { return {name, KV_CHAR, 1}; }

// Converts one image by one map: 0 and the bytes, or the code.
int16_t convert(FCB* f, const Bytes& source, uint32_t source_length, const RecordLayoutVersion& map, Bytes* out)
{
    uint32_t length = 0;
    int16_t rc = kvcvtimage(f, source.data(), 0, source_length, &map, nullptr, &length);
    if (rc != 0) return rc;
    // the destination gets a guard byte behind the room asked for
    out->assign(length + 1, 0xAB);
    uint32_t room = length;
    rc = kvcvtimage(f, source.data(), 0, source_length, &map, out->data(), &room);
    EXPECT_EQ(out->back(), 0xAB);
    out->pop_back();
    EXPECT_EQ(room, length);
    return rc;
}

Bytes str(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST_F(LayoutVerTest, AddedFieldsTakeZerosAndANullBitOrTheirDefault)
{
    const FieldDef a = text("a", 4), b = text("b", 4), c = text("c", 3), d = byte("d");
    FCB* f = make({kNull, a, b}, false);
    MapOf m({keep(kNull), keep(a), add(c), keep(b), add(d, {'Q'})}, 9, 13);
    const Bytes old = cat({{0x02}, str("abcd"), str("wxyz")});   // b was null
    Bytes out;
    ASSERT_EQ(convert(f, old, 9, m.map, &out), 0);
    // bits: a 0, c added without default 1, b 1 (kept), d with default 0
    EXPECT_EQ(out, cat({{0x06}, str("abcd"), {0, 0, 0}, str("wxyz"), str("Q")}));
}

// A field the layout gives a length of its own (an array, a fixed text of
// 2-byte units) takes that many zero bytes when it is added without a
// default, so the field after it stays where the new layout puts it.
TEST_F(LayoutVerTest, AddedFieldsWithoutADefaultTakeTheirLayoutLength)
{
    const FieldDef a = text("a", 4), b = text("b", 4);
    FCB* f = make({a, b}, false);
    const Bytes old = cat({str("abcd"), str("wxyz")});
    const FieldDef added[] = {{"blob", KV_ARRAY, 10}, {"wide", 193, 6}, {"word", KV_INT4, 4}};
    for (const FieldDef& c : added) {
        SCOPED_TRACE(c.name);
        MapOf m({keep(a), add(c), keep(b)}, 8, 8 + c.length);
        Bytes out;
        ASSERT_EQ(convert(f, old, 8, m.map, &out), 0);
        EXPECT_EQ(out, cat({str("abcd"), Bytes(c.length, 0), str("wxyz")}));
    }
}

TEST_F(LayoutVerTest, TextChangesKeepTheTextOrAreRefused)
{
    const FieldDef id = text("id", 4);
    FCB* f = make({id, kName}, false);
    const Bytes old = cat({str("abcd"), {5}, str("seven"), Bytes(6, 0)});
    Change widen{kFlxChange | kFlxNewType | kFlxNewLength, "name", KV_FPSTRING, 12, {}, {}, KV_F2STRING, 14};
    MapOf up({keep(id), widen});
    Bytes out;
    ASSERT_EQ(convert(f, old, 16, up.map, &out), 0);
    EXPECT_EQ(out, cat({str("abcd"), {5, 0}, str("seven"), Bytes(7, 0)}));
    // back from a 2-byte prefix to a 1-byte one
    Change narrow{kFlxChange | kFlxNewType, "name", KV_F2STRING, 14, {}, {}, KV_FPSTRING, 0};
    MapOf down({keep(id), narrow});
    EXPECT_EQ(convert(f, out, 18, down.map, &out), 454);
    // a number field cannot change
    Change number{kFlxChange | kFlxNewLength, "id", KV_INT4, 4, {}, {}, 0, 8};
    MapOf bad({number, keep(kName)});
    EXPECT_EQ(convert(f, old, 16, bad.map, &out), 454);
}

TEST_F(LayoutVerTest, AShortRecordGivesTheBytesItHasAndNothingPastIt)
{
    const FieldDef a = text("a", 4), b = text("b", 4), c = text("c", 4);
    FCB* f = make({a, b, c}, false);
    MapOf m({keep(a), keep(b), keep(c)}, 12, 12);
    // bytes past the source length are the caller's, never the record's
    const Bytes source = cat({str("abcd"), str("wx"), Bytes(6, 0xEE)});
    Bytes out;
    ASSERT_EQ(convert(f, source, 4, m.map, &out), 0);
    EXPECT_EQ(out, str("abcd"));   // missing fields convert to size 0
    // a record that ends inside a field: the bytes present, zeros after
    ASSERT_EQ(convert(f, source, 6, m.map, &out), 0);
    EXPECT_EQ(out, cat({str("abcd"), str("wx"), {0, 0}}));
}

TEST_F(LayoutVerTest, NullBitsStayInsideBothBitmaps)
{
    std::vector<FieldDef> fields{kNull};
    std::vector<Change> kept;
    for (int i = 0; i < 10; ++i) fields.push_back(byte(("f" + std::to_string(i)).c_str()));
    FCB* f = make(fields, false);
    for (size_t i = 1; i < fields.size(); ++i) kept.push_back(keep(fields[i]));
    const Bytes values(10, 0xFF);
    {
        // a bitmap one byte longer: bits 8 and 9 lie past the old one (0)
        std::vector<Change> c{{kFlxChange | kFlxNewLength, "$NULFLD$", KV_ARRAY, 1, {}, {}, 0, 2}};
        c.insert(c.end(), kept.begin(), kept.end());
        MapOf m(c);
        Bytes out;
        ASSERT_EQ(convert(f, cat({{0xFF}, values}), 11, m.map, &out), 0);
        EXPECT_EQ(out, cat({{0xFF, 0x00}, values}));
    }
    {
        // one byte shorter: bits 8 and 9 have no place and are not written
        std::vector<Change> c{{kFlxChange | kFlxNewLength, "$NULFLD$", KV_ARRAY, 2, {}, {}, 0, 1}};
        c.insert(c.end(), kept.begin(), kept.end());
        MapOf m(c);
        Bytes out;
        ASSERT_EQ(convert(f, cat({{0xFF, 0x03}, Bytes(10, 0x40)}), 12, m.map, &out), 0);
        EXPECT_EQ(out, cat({{0xFF}, Bytes(10, 0x40)}));
    }
}

TEST_F(LayoutVerTest, WorkerArgumentsAreCheckedFirst)
{
    FCB* f = make({kId, kName}, false);
    MapOf m({keep(kId), keep(kName)});
    const Bytes src(16, 0);
    uint32_t length = 0;
    EXPECT_EQ(kvcvtimage(f, nullptr, 0, 16, &m.map, nullptr, &length), 540);
    EXPECT_EQ(kvcvtimage(f, src.data(), 0, 16, nullptr, nullptr, &length), 540);
    EXPECT_EQ(kvcvtimage(f, src.data(), 0, 16, &m.map, nullptr, nullptr), 540);
    m.map.tag = 2;
    EXPECT_EQ(kvcvtimage(f, src.data(), 0, 16, &m.map, nullptr, &length), 446);
    m.map.tag = 1;
    Bytes small(8);
    length = 8;
    EXPECT_EQ(kvcvtimage(f, src.data(), 0, 16, &m.map, small.data(), &length), 153);
}

// "QZ!FLXR" as the codec writes it, loaded into the FCB.
class FlxrLoad : public LayoutVerTest {
protected:
    flxrcodec::Map map_of(const char* name)
    {
        flxrcodec::Map m;
        m.old_fixed = 4;
        m.new_fixed = 8;
        m.entries.push_back({kFlxKeep, KV_FSTRING, 4, "id", {}, 0, 0, {}});
        m.entries.push_back({kFlxAdd, KV_FSTRING, 4, name, {'x', 'y'}, 0, 0, {}});
        return m;
    }
};

TEST_F(FlxrLoad, MapsLoadAsStoredAndDamageLoadsNone)
{
    FCB* f = make({text("id", 4)}, false);
    put_resource(flxrcodec::encode({map_of("one"), map_of("two")}));
    ASSERT_EQ(kvflxrload(kDat, f), 0);
    ASSERT_EQ(f->layout_version_count, 2);
    const RecordLayoutVersion* second = kvlayoutmap(f, 1);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->field_count, 2u);
    EXPECT_STREQ(second->fields[1].name, "two");
    ASSERT_EQ(second->fields[1].value_length, 2);
    EXPECT_EQ(std::memcmp(second->fields[1].value, "xy", 2), 0);
    EXPECT_EQ(second->old_fixed, 4u);

    struct Damage {
        const char* what;
        Bytes bytes;
    };
    flxrcodec::Map tag2 = map_of("two");
    tag2.tag = 2;
    flxrcodec::Map small = map_of("two");
    small.size = 24 + 72 * 2 - 1;
    flxrcodec::Map tight = map_of("two");
    tight.size = flxrcodec::loaded_size(tight) - 1;   // no room for the last value byte
    Bytes cut = flxrcodec::encode({map_of("one"), map_of("two")});
    cut.resize(cut.size() - 5);                       // the name runs past the end
    Bytes more = flxrcodec::encode({map_of("one")});
    wr32(more.data() + 24, 3);                        // three maps claimed
    const Damage cases[] = {
        {"second map with tag 2", flxrcodec::encode({map_of("one"), tag2})},
        {"size below its entries", flxrcodec::encode({map_of("one"), small})},
        {"size one byte short", flxrcodec::encode({map_of("one"), tight})},
        {"entry past the resource", cut},
        {"more maps than bytes", more},
    };
    for (const Damage& d : cases) {
        SCOPED_TRACE(d.what);
        put_resource(d.bytes);
        EXPECT_EQ(kvflxrload(kDat, f), 43);
        EXPECT_EQ(inst().uerr_cod, 43);
        EXPECT_EQ(f->layout_version_count, 0);
        EXPECT_EQ(f->layout_versions, nullptr);
    }
    // a resource too short for its head drops the maps loaded before too
    put_resource(flxrcodec::encode({map_of("one"), map_of("two")}));
    ASSERT_EQ(kvflxrload(kDat, f), 0);
    ASSERT_EQ(f->layout_version_count, 2);
    Bytes head = flxrcodec::encode({});
    head.resize(24);
    put_resource(head);
    EXPECT_EQ(kvflxrload(kDat, f), 43);
    EXPECT_EQ(f->layout_version_count, 0);
    EXPECT_EQ(f->layout_versions, nullptr);
}

}  // namespace
