// Prepared key plans against the general path of key assembly and
// finishing: random layouts, key maps, modes and records, every entry
// point called with plans off and on from the same state, and every
// outcome compared (result, the whole key buffer, the error words, the
// high-word cell, the key map's segment table, the image). Key maps,
// layouts and FCBs are then changed behind a plan's back, as other code
// writes them, and the plan must notice. Last, keys of the common shapes
// are checked against the independent key encoder.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base/instance.h"
#include "base/registry.h"
#include "files/close.h"
#include "files/create.h"
#include "files/defblocks.h"
#include "files/fcb.h"
#include "files/header.h"
#include "files/open.h"
#include "isam/isam.h"
#include "isam/keyasm.h"
#include "isam/keyplan.h"
#include "support/defblock_codec.h"
#include "support/instance_guard.h"
#include "support/key_encoder.h"
#include "support/log_capture.h"

namespace {

using Bytes = std::vector<uint8_t>;
using defcodec::LayoutField;

constexpr int16_t kDat = 1;
constexpr int16_t kIdx = 2;
constexpr int16_t kOtherDat = 3;
constexpr size_t kKeySlack = 12;   // room for the position suffix and a little more

EngineInstanceState& inst() { return kvCur(); }

struct Seg {
    int16_t offset, length, mode;
};

// Everything a key call can change or answer.
struct Outcome {
    int64_t result = 0;
    Bytes key;
    uint16_t uerr = 0, isamerr = 0, isamfil = 0;
    uint32_t high = 0;
    Bytes segs;
    bool image_same = true;
    bool operator==(const Outcome&) const = default;
};

std::string show(const Outcome& o)
{
    std::string s = "result " + std::to_string(o.result) + " uerr " + std::to_string(o.uerr) + " isamerr " +
                    std::to_string(o.isamerr) + " fil " + std::to_string(o.isamfil) + " high " +
                    std::to_string(o.high) + (o.image_same ? "" : " IMAGE CHANGED") + " key";
    char b[4];
    for (uint8_t c : o.key) {
        std::snprintf(b, sizeof b, " %02X", c);
        s += b;
    }
    return s;
}

class KeyPlans : public ::testing::Test {
protected:
    void SetUp() override
    {
        drop_all_instances();
        kvkeyplanuse(1);
        ASSERT_EQ(kvkeymapalloc(6, 8, 16, 6, 33), 0);
    }
    void TearDown() override
    {
        kvkeyplanuse(1);
        if (kvGetCurrentInstance() != nullptr && inst().engine_started) kvstopfiles();
        drop_all_instances();
    }

    // Data file `datno` of fixed length `fixed` with the layout when given
    // (pad byte `pad`), reopened by name.
    void data_file(int16_t datno, uint16_t fixed, const std::vector<LayoutField>& layout, bool huge, uint8_t pad)
    {
        const std::string name = log_.dir().file("p" + std::to_string(++made_) + ".dat");
        XCREblk x{};
        if (huge) x.x8mode |= 0x40;
        ASSERT_EQ(CREATEDATFILX(datno, name.c_str(), fixed, 4096, 0, 0, nullptr, nullptr, &x), 0) << inst().uerr_cod;
        if (!layout.empty()) {
            Bytes wide = defcodec::wide_layout(layout);
            wide[3] = pad;
            DefBlockDescriptor d{wide.data(), static_cast<uint32_t>(wide.size()), 0, 1, 1};
            ASSERT_EQ(kvputdef(datno, &d, 0), 0) << inst().uerr_cod;
        }
        ASSERT_EQ(CLOSEFILE(datno, 0), 0);
        ASSERT_EQ(OPENFILE(datno, name.c_str(), 0), 0) << inst().uerr_cod;
    }
    void index_file(int16_t keylen, bool dup)
    {
        const std::string name = log_.dir().file("p" + std::to_string(++made_) + ".idx");
        XCREblk xi{};
        ASSERT_EQ(CREATEIDXFILX(kIdx, name.c_str(), keylen, 0, dup ? 1 : 0, 0, 4096, 0, 0, nullptr, nullptr, &xi), 0)
            << inst().uerr_cod;
        ASSERT_EQ(CLOSEFILE(kIdx, 0), 0);
        ASSERT_EQ(OPENFILE(kIdx, name.c_str(), 0), 0) << inst().uerr_cod;
    }
    void close_all()
    {
        for (int16_t f : {kIdx, kDat, kOtherDat})
            if (kvgetfcb(f) != nullptr) CLOSEFILE(f, 0);
    }
    void segments(const std::vector<Seg>& segs)
    {
        for (size_t i = 0; i < segs.size(); ++i)
            kvsegset(kIdx, static_cast<int16_t>(i), segs[i].offset, segs[i].length, segs[i].mode);
        if (segs.size() < kMaxKeySegs) kvsegend(kIdx, static_cast<int16_t>(segs.size()));
    }
    Bytes seg_table() const
    {
        Bytes b;
        for (int s = 0; s < kMaxKeySegs; ++s) {
            const IsamKeySeg& g = inst().key_segs[kIdx][s];
            for (int32_t v : {int32_t{g.offset}, int32_t{g.length}, int32_t{g.mode}, g.ext_slot})
                b.insert(b.end(), reinterpret_cast<const uint8_t*>(&v), reinterpret_cast<const uint8_t*>(&v) + 4);
        }
        return b;
    }
    void put_seg_table(const Bytes& b)
    {
        for (int s = 0; s < kMaxKeySegs; ++s) {
            int32_t v[4];
            std::memcpy(v, b.data() + 16 * s, 16);
            IsamKeySeg& g = inst().key_segs[kIdx][s];
            g.offset = static_cast<int16_t>(v[0]);
            g.length = static_cast<int16_t>(v[1]);
            g.mode = static_cast<int16_t>(v[2]);
            g.ext_slot = v[3];
        }
    }

    // Runs `call` from the same starting state (error words, high word,
    // key buffer, segment table) once with plans `on` and answers what it
    // left. The key buffer and the image are blocks of exactly their size.
    Outcome run(bool on, const Bytes& image, const Bytes& key_start, uint32_t high,
                const std::function<int64_t(uint8_t* image, uint8_t* key)>& call)
    {
        kvkeyplanuse(on ? 1 : 0);
        std::vector<uint8_t> img(image);
        std::vector<uint8_t> key(key_start);
        inst().uerr_cod = 61;
        inst().isamerr_cod = 62;
        inst().isamerr_fil = 63;
        inst().high_word = high;
        Outcome o;
        o.result = call(img.empty() ? nullptr : img.data(), key.data());
        o.key = key;
        o.uerr = inst().uerr_cod;
        o.isamerr = inst().isamerr_cod;
        o.isamfil = inst().isamerr_fil;
        o.high = inst().high_word;
        o.segs = seg_table();
        o.image_same = img == image;
        kvkeyplanuse(1);
        return o;
    }

    // The same call with plans off and on, the segment table put back
    // between them: equal outcomes expected.
    void same(const char* what, const Bytes& image, const Bytes& key_start, uint32_t high,
              const std::function<int64_t(uint8_t*, uint8_t*)>& call)
    {
        const Bytes table = seg_table();
        const Outcome general = run(false, image, key_start, high, call);
        put_seg_table(table);
        const Outcome planned = run(true, image, key_start, high, call);
        put_seg_table(table);
        ASSERT_TRUE(general == planned) << what << "\n general: " << show(general) << "\n planned: " << show(planned);
    }

    LogCapture log_;
    int made_ = 0;
};

// ---- random shapes ------------------------------------------------------------

struct FieldKind {
    uint16_t type, length;
};
// Fixed-size types with their lengths, text types (length = the field's
// room), 16-bit and measured types.
const FieldKind kKinds[] = {
    {KV_BOOL, 1},     {KV_CHAR, 1},      {KV_INT2, 2},      {KV_INT2U, 2},     {KV_INT4, 4},
    {KV_INT4U, 4},    {KV_DATE, 4},      {KV_SFLOAT, 4},    {KV_DFLOAT, 8},    {KV_INT8, 8},
    {KV_MONEY, 8},    {KV_CURRENCY, 8},  {KV_NUMBER, 20},   {KV_ARRAY, 6},     {KV_FSTRING, 10},
    {KV_STRING, 12},  {KV_PSTRING, 9},   {KV_FPSTRING, 9},  {KV_2STRING, 8},   {KV_F2STRING, 8},
    {KV_4STRING, 10}, {KV_F4STRING, 10}, {145, 5},          {177, 8},          {185, 8},
    {204, 4},         {KV_TIMES_MS, 8},  {KV_JSON, 8},
};

struct Shape {
    std::vector<LayoutField> layout;   // empty: no layout
    uint16_t fixed = 0;
    std::vector<Seg> segs;
    int16_t keylen = 0;
    bool dup = false, huge = false;
    uint16_t key_flags = 0;
    uint8_t map_pad = ' ', layout_pad = ' ';
};

Shape random_shape(std::mt19937& rng)
{
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
    Shape s;
    // mostly fixed-size fields in front, so that many fields lie at an
    // offset known without the image
    const int fields = 1 + pick(7);
    uint32_t offset = 0;
    for (int i = 0; i < fields; ++i) {
        const bool fixed_kind = i < 3 ? pick(4) != 0 : pick(2) != 0;
        // KV_FSTRING or KV_STRING half the time, other text kinds often
        const int any = pick(2) == 0 ? 14 + pick(2) : pick(2) == 0 ? 16 + pick(6) : pick(static_cast<int>(std::size(kKinds)));
        const FieldKind& k = fixed_kind ? kKinds[pick(12)] : kKinds[any];
        const uint8_t repeats = pick(4) == 0 ? static_cast<uint8_t>(pick(3)) : 0;
        s.layout.push_back({k.length, k.type, repeats});
        offset += (k.length + 2u) * (repeats + 1u);
    }
    if (pick(8) == 0) s.layout.clear();
    // a data file's records hold at least 9 bytes (a free record's link)
    // (often short of the fields, so that some lie past the fixed part)
    s.fixed = static_cast<uint16_t>(pick(2) == 0 ? 9 + pick(pick(2) == 0 ? 16 : 60)
                                                : std::max<uint32_t>(9, offset - pick(12)));
    s.layout_pad = pick(4) == 0 ? 'a' : ' ';
    uint32_t field_count = 0;
    for (const LayoutField& f : s.layout) field_count += f.repeats + 1u;

    // half the shapes keep to what plans prepare for, the rest take anything
    static const int16_t kBases[] = {0, 1, 2, 3, 6, 7, 8, 9, 11, 256, 10, 257, 4, 5, 16};
    static const int16_t kMods[] = {0, 0, 0, 0x10, 0x10, 0x20, 0x40, 0x200, 0x400, 0x50};
    const bool tame = pick(2) == 0;
    const int bases = tame ? 10 : static_cast<int>(std::size(kBases));
    const int mods = tame ? 5 : static_cast<int>(std::size(kMods));
    const int nsegs = 1 + pick(tame ? 3 : 5);
    int16_t total = 0;
    for (int i = 0; i < nsegs; ++i) {
        Seg g{};
        const bool field_based = !s.layout.empty() && pick(2) == 0;
        if (field_based) {
            g.mode = static_cast<int16_t>(12 + pick(4));
            g.offset = static_cast<int16_t>(pick(static_cast<int>(field_count) + 1));
            // a text field half the time, when there is one
            uint32_t field = 0;
            for (const LayoutField& f : s.layout) {
                if ((f.type == KV_STRING || f.type == KV_FSTRING) && pick(2) == 0) {
                    g.offset = static_cast<int16_t>(field);
                    break;
                }
                field += f.repeats + 1u;
            }
            g.length = static_cast<int16_t>(1 + pick(pick(3) == 0 ? 24 : 8));
        } else {
            g.mode = kBases[pick(bases)];
            g.offset = static_cast<int16_t>(pick(s.fixed + 12));
            static const int16_t kLengths[] = {1, 2, 3, 4, 4, 8, 8, 10, 5, 12};
            g.length = kLengths[pick(10)];
        }
        g.mode = static_cast<int16_t>(g.mode | kMods[pick(mods)]);
        if (!tame && pick(12) == 0) g.length = 0;
        s.segs.push_back(g);
        total = static_cast<int16_t>(total + g.length);
    }
    s.dup = pick(2) == 0;
    s.huge = pick(3) == 0;
    // a duplicates index's key length holds the position too
    const int position = s.dup ? (s.huge ? 8 : 4) : 0;
    s.keylen = static_cast<int16_t>(std::max(1, pick(6) == 0 ? total - 1 - pick(3) : total) + position);
    s.key_flags = static_cast<uint16_t>(pick(4) == 0 ? 1 : 0) | static_cast<uint16_t>(pick(12) == 0 ? 0x10 : 0);
    s.map_pad = pick(2) == 0 ? ' ' : 0;
    return s;
}

// A record image: random bytes leaning towards the delimiter 0 (often, or
// seldom, or never, so that texts also run to the image end), blanks,
// letters and small length prefixes, of a length about the fixed part.
Bytes random_record(std::mt19937& rng, const Shape& s)
{
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
    const int len = std::max(1, s.fixed - 6 + pick(40));
    const int zeros = pick(3) == 0 ? 0 : pick(2) == 0 ? 1 : 4;
    Bytes r(static_cast<size_t>(len));
    for (uint8_t& b : r) {
        if (pick(24) < zeros) {
            b = 0;
            continue;
        }
        switch (pick(6)) {
        case 0: b = 'Q'; break;
        case 1: b = ' '; break;
        case 2: b = static_cast<uint8_t>('a' + pick(26)); break;
        case 3: b = static_cast<uint8_t>(pick(12)); break;
        default: b = static_cast<uint8_t>(rng() | 1); break;
        }
    }
    return r;
}

TEST_F(KeyPlans, RandomShapesGiveWhatTheGeneralPathGives)
{
    std::mt19937 rng(20240611);
    const uint64_t planned_before = kvkeyplancount();
    int calls = 0;
    for (int shape_no = 0; shape_no < 160; ++shape_no) {
        const Shape s = random_shape(rng);
        SCOPED_TRACE("shape " + std::to_string(shape_no));
        data_file(kDat, s.fixed, s.layout, s.huge, s.layout_pad);
        index_file(s.keylen, s.dup);
        kvsegset(kIdx, -1, static_cast<int16_t>(s.key_flags), s.map_pad, kDat);
        segments(s.segs);
        FCB* index_fcb = kvgetfcb(kIdx);
        FCB* data_fcb = kvgetfcb(kDat);
        ASSERT_TRUE(index_fcb != nullptr && data_fcb != nullptr);
        const size_t key_size = static_cast<size_t>(s.keylen) + kKeySlack;
        for (int r = 0; r < 30; ++r) {
            const Bytes image = random_record(rng, s);
            const auto len = static_cast<int32_t>(image.size());
            Bytes start(key_size);
            for (uint8_t& b : start) b = static_cast<uint8_t>(rng());
            const uint32_t pos = rng();
            const uint32_t high = rng() % 3;
            const int32_t options = static_cast<int32_t>(rng() % 3) | (rng() % 4 == 0 ? kKeyNoCondition : 0);
            const int32_t cut = std::max(1, len - static_cast<int32_t>(rng() % 4));
            const int32_t key_len = rng() % 4 == 0 ? s.keylen - 1 : -1;
            same("kvkeyfromrec", image, start, high,
                 [&](uint8_t* im, uint8_t* k) { return kvkeyfromrec(kIdx, im, k, pos, len); });
            same("kvkeyfromrec, cut image", image, start, high,
                 [&](uint8_t* im, uint8_t* k) { return kvkeyfromrec(kIdx, im, k, pos, cut); });
            same("kvkeyfromrecx", image, start, high,
                 [&](uint8_t* im, uint8_t* k) { return kvkeyfromrecx(kIdx, im, k, pos, len, options & 1); });
            same("kvbuildkey", image, start, high, [&](uint8_t* im, uint8_t* k) {
                return kvbuildkey(kIdx, -1, nullptr, nullptr, im, k, -1, cut, options);
            });
            same("kvbuildkey, FCBs given", image, start, high, [&](uint8_t* im, uint8_t* k) {
                return kvbuildkey(kIdx, kDat, index_fcb, data_fcb, im, k, key_len, len, options);
            });
            same("kvkeyfromrecn", image, start, high, [&](uint8_t* im, uint8_t* k) {
                return kvkeyfromrecn(kIdx, kDat, nullptr, data_fcb, im, k, key_len, pos, len);
            });
            same("kvkeyfinish of raw bytes", image, start, high, [&](uint8_t*, uint8_t* k) {
                return kvkeyfinish(kIdx, -1, nullptr, nullptr, k, pos, options & 1, options & 2) != nullptr;
            });
            same("kvtargetkey", image, start, high,
                 [&](uint8_t*, uint8_t* k) { return kvtargetkey(kIdx, k) != nullptr; });
            same("kvtargetkeymax", image, start, high,
                 [&](uint8_t*, uint8_t* k) { return kvtargetkeymax(kIdx, k) != nullptr; });
            calls += 9;
        }
        close_all();
    }
    // the comparison only says something when plans did much of the work
    EXPECT_GT(kvkeyplancount() - planned_before, static_cast<uint64_t>(calls) / 5);
}

// ---- changes behind a plan's back ------------------------------------------------

// INT4, DFLOAT (after padding), a 12-byte KV_FSTRING, INT2: all at offsets
// known without the image.
const std::vector<LayoutField> kFixedLayout = {
    {4, KV_INT4, 0}, {8, KV_DFLOAT, 0}, {12, KV_FSTRING, 0}, {2, KV_INT2, 0}};

Bytes fixed_record()
{
    Bytes r = keyenc::le(static_cast<uint32_t>(-77), 4);
    r.insert(r.end(), {0x5A, 0x5A, 0x5A, 0x5A});
    const Bytes d = keyenc::le_double(3.25);
    r.insert(r.end(), d.begin(), d.end());
    for (char c : std::string("mixed Ca\0\0\0\0", 12)) r.push_back(static_cast<uint8_t>(c));
    r.push_back(0x34);
    r.push_back(0x12);
    return r;   // 30 bytes
}

TEST_F(KeyPlans, ChangesBehindThePlanAreSeen)
{
    data_file(kDat, 30, kFixedLayout, false, ' ');
    data_file(kOtherDat, 30, {{8, KV_DFLOAT, 0}, {4, KV_INT4, 0}, {14, KV_STRING, 0}, {2, KV_INT2, 0}}, true, '.');
    index_file(4 + 12 + 8 + 2, true);
    kvsegset(kIdx, -1, 0, ' ', kDat);
    segments({{0, 4, 12}, {2, 12, 15}, {1, 8, 12}, {3, 2, 12}});
    const Bytes image = fixed_record();
    const Bytes start(4 + 12 + 8 + 2 + kKeySlack, 0xEE);
    auto key_of = [&](uint8_t* im, uint8_t* k) { return kvkeyfromrec(kIdx, im, k, 0x01020304, 30); };

    FCB* data = kvgetfcb(kDat);
    std::vector<uint8_t> other_layout(data->layout, data->layout + data->layoutlen);
    other_layout[16 + 6 * 2 + 2] = KV_STRING & 0xFF;   // the text field becomes delimited
    uint8_t* original_layout = data->layout;

    struct Change {
        const char* what;
        std::function<void()> make, undo;
    };
    const Change changes[] = {
        {"a segment's length", [&] { kvsegset(kIdx, 1, 2, 6, 15); }, [&] { kvsegset(kIdx, 1, 2, 12, 15); }},
        {"a segment's mode", [&] { kvsegset(kIdx, 0, 0, 4, 0x1C); }, [&] { kvsegset(kIdx, 0, 0, 4, 12); }},
        {"a segment's field", [&] { kvsegset(kIdx, 2, 0, 8, 12); }, [&] { kvsegset(kIdx, 2, 1, 8, 12); }},
        {"the end mark", [&] { kvsegend(kIdx, 2); }, [&] { segments({{0, 4, 12}, {2, 12, 15}, {1, 8, 12}, {3, 2, 12}}); }},
        {"a field type in place", [&] { data->layout[16 + 2] = KV_INT4U; }, [&] { data->layout[16 + 2] = KV_INT4; }},
        {"the alignment in place", [&] { data->layout[1] = 1; }, [&] { data->layout[1] = 8; }},
        {"the pad byte in place", [&] { data->layout[3] = '*'; }, [&] { data->layout[3] = ' '; }},
        {"the delimiter in place", [&] { data->layout[2] = 'C'; }, [&] { data->layout[2] = 0; }},
        {"another layout image", [&] { data->layout = other_layout.data(); }, [&] { data->layout = original_layout; }},
        {"no layout", [&] { data->layout = nullptr; }, [&] { data->layout = original_layout; }},
        {"a shorter held length", [&] { data->layoutlen = 20; }, [&] { data->layoutlen = static_cast<uint16_t>(other_layout.size()); }},
        {"the fixed length", [&] { hset16(data, hdroff::kRecLen, 3); }, [&] { hset16(data, hdroff::kRecLen, 30); }},
        {"the map's data file", [&] { kvsegset(kIdx, -1, 0, ' ', kOtherDat); }, [&] { kvsegset(kIdx, -1, 0, ' ', kDat); }},
        {"a condition", [&] { kvsegset(kIdx, -1, 0x10, ' ', kDat); }, [&] { kvsegset(kIdx, -1, 0, ' ', kDat); }},
        {"no duplicates", [&] { kvgetfcb(kIdx)->dupflag = 0; }, [&] { kvgetfcb(kIdx)->dupflag = 1; }},
        {"8-byte positions", [&] { hset16(data, hdroff::kXModeBits, hdr_xmodebits(data) | kXbHuge); },
         [&] { hset16(data, hdroff::kXModeBits, hdr_xmodebits(data) & ~kXbHuge); }},
        {"the data file closed", [&] { data->status = kFcbFree; }, [&] { data->status = kFcbOpen; }},
        {"the index deleted", [&] { kvgetfcb(kIdx)->status = kFcbDeleted; }, [&] { inst().fcb_table[kIdx]->status = kFcbOpen; }},
        {"another index FCB", [&] { std::swap(inst().fcb_table[kIdx], inst().fcb_table[kOtherDat]); },
         [&] { std::swap(inst().fcb_table[kIdx], inst().fcb_table[kOtherDat]); }},
    };
    // the base key: built by a plan, and right
    const Outcome base = run(true, image, start, 0, key_of);
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        const uint64_t before = kvkeyplancount();
        same("before", image, start, 0, key_of);
        EXPECT_GT(kvkeyplancount(), before) << "the unchanged index is planned";
        c.make();
        same("changed", image, start, 0, key_of);
        same("changed, target key", image, start, 0,
             [&](uint8_t*, uint8_t* k) { return kvtargetkey(kIdx, k) != nullptr; });
        const Outcome changed = run(true, image, start, 0, key_of);
        EXPECT_FALSE(changed == base) << "the change makes a difference";
        c.undo();
        EXPECT_TRUE(run(true, image, start, 0, key_of) == base);
    }
}

// A held layout that claims fewer bytes than its own head (a damaged
// stored layout): the index gets no plan, and the check of that finding
// reads nothing outside the layout the FCB holds.
TEST_F(KeyPlans, LayoutShorterThanItsHeadIsReadInside)
{
    data_file(kDat, 30, kFixedLayout, false, ' ');
    index_file(4 + 12 + 2, true);
    kvsegset(kIdx, -1, 0, ' ', kDat);
    segments({{0, 4, 8}, {2, 12, 13}});
    FCB* data = kvgetfcb(kDat);
    ASSERT_NE(data, nullptr);
    // the held layout moved to a block of exactly its length, so that the
    // sanitizer sees any byte read before or after it
    std::vector<uint8_t> held(data->layout, data->layout + data->layoutlen);
    uint8_t* original = data->layout;
    const Bytes image = fixed_record();
    const Bytes start(4 + 12 + 2 + kKeySlack, 0xEE);
    for (uint32_t claimed : {0u, 1u, 4u, 7u, 8u, 9u, 15u}) {
        SCOPED_TRACE("image length " + std::to_string(claimed));
        std::vector<uint8_t> exact(held);
        std::memcpy(exact.data() + 4, &claimed, 4);
        data->layout = exact.data();
        for (int twice = 0; twice < 2; ++twice) {
            same("kvkeyfromrec", image, start, 0,
                 [&](uint8_t* im, uint8_t* k) { return kvkeyfromrec(kIdx, im, k, 5, 30); });
            same("kvtargetkey", image, start, 0,
                 [&](uint8_t*, uint8_t* k) { return kvtargetkey(kIdx, k) != nullptr; });
        }
        data->layout = original;
    }
}

// ---- instances, engine restarts and table growth -----------------------------------

class KeyPlanStates : public KeyPlans {
protected:
    // An index on a definition of its own in the current instance: variant
    // 0 keys an INT4 and an upper-cased 12-byte text, variant 1 a DFLOAT
    // descending and an INT2 from a layout of another shape, so that a
    // plan of one applied to the other gives other bytes.
    void define(int variant)
    {
        if (variant == 0) {
            data_file(kDat, 30, kFixedLayout, false, ' ');
            index_file(4 + 12, true);
            kvsegset(kIdx, -1, 0, ' ', kDat);
            segments({{0, 4, 8}, {2, 12, 13}});
        } else {
            data_file(kDat, 30, {{2, KV_INT2, 0}, {8, KV_DFLOAT, 0}, {14, KV_STRING, 0}}, true, '.');
            index_file(8 + 2, false);
            kvsegset(kIdx, -1, 0, 0, kDat);
            segments({{1, 8, 0x1C}, {0, 2, 12}});
        }
    }
    // The key of the fixed record by plan and by the general path: equal,
    // and the planned one built by a plan.
    Bytes checked_key(const char* what)
    {
        const Bytes image = fixed_record();
        const Bytes start(4 + 12 + 8 + kKeySlack, 0xEE);
        auto key_of = [&](uint8_t* im, uint8_t* k) { return kvkeyfromrec(kIdx, im, k, 0x01020304, 30); };
        same(what, image, start, 0, key_of);
        const uint64_t before = kvkeyplancount();
        const Outcome o = run(true, image, start, 0, key_of);
        EXPECT_EQ(kvkeyplancount(), before + 1) << what << ": planned";
        EXPECT_GT(o.result, 0) << what;
        return o.key;
    }
};

TEST_F(KeyPlanStates, TwoInstancesKeepPlansOfTheirOwn)
{
    EngineInstanceState* first = &inst();
    define(0);
    const Bytes first_key = checked_key("first instance");

    ASSERT_EQ(kvRegisterInstance("kvTEST_KEYPLAN_B"), 0);
    EngineInstanceState* second = &inst();
    ASSERT_NE(second, first);
    ASSERT_EQ(kvkeymapalloc(6, 8, 16, 6, 33), 0);
    define(1);
    const Bytes second_key = checked_key("second instance");
    ASSERT_NE(first_key, second_key) << "the definitions give other keys";

    // the same file number in both, used in turns: each keeps its own plan
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(kvSwitchInstance(first->name), 0);
        EXPECT_EQ(checked_key("first, again"), first_key);
        ASSERT_EQ(kvSwitchInstance(second->name), 0);
        EXPECT_EQ(checked_key("second, again"), second_key);
    }
    ASSERT_NE(first->key_plans, nullptr);
    ASSERT_NE(second->key_plans, nullptr);
    EXPECT_NE(first->key_plans, second->key_plans);
    // plans off in one instance leave the other's on
    kvkeyplanuse(0);
    Bytes image = fixed_record();
    Bytes key(4 + 12 + 8 + kKeySlack);
    ASSERT_EQ(kvSwitchInstance(first->name), 0);
    uint64_t before = kvkeyplancount();
    EXPECT_GT(kvkeyfromrec(kIdx, image.data(), key.data(), 7, 30), 0);
    EXPECT_EQ(kvkeyplancount(), before + 1) << "the first's plans stay on";
    ASSERT_EQ(kvSwitchInstance(second->name), 0);
    before = kvkeyplancount();
    EXPECT_GT(kvkeyfromrec(kIdx, image.data(), key.data(), 7, 30), 0);
    EXPECT_EQ(kvkeyplancount(), before) << "the second's plans are off";
    kvkeyplanuse(1);

    // the second's engine stops: its plans go with its key maps, the
    // first's stay and still fit
    close_all();
    kvstopfiles();
    EXPECT_EQ(second->key_plans, nullptr);
    EXPECT_EQ(second->key_maps, nullptr);
    ASSERT_EQ(kvSwitchInstance(first->name), 0);
    EXPECT_EQ(checked_key("first, the second stopped"), first_key);
}

TEST_F(KeyPlanStates, RestartsGrowthAndReopensAreSeen)
{
    // a named instance: engine stop keeps it registered
    const std::string fixture_instance = inst().name;
    ASSERT_EQ(kvRegisterInstance("kvTEST_KEYPLAN_R"), 0);
    ASSERT_EQ(kvkeymapalloc(6, 8, 16, 6, 33), 0);
    define(0);
    const Bytes first_key = checked_key("variant 0");
    const uint16_t slots = static_cast<uint16_t>(inst().key_map_slots);

    // the key maps grown: every table moves, the plan is made again
    ASSERT_EQ(kvkeymapgrow(slots + 130), 1);
    EXPECT_EQ(checked_key("key maps grown"), first_key);

    // the same file numbers reopened on the other definition
    close_all();
    define(1);
    const Bytes other_key = checked_key("reopened as variant 1");
    EXPECT_NE(other_key, first_key);

    // engine stop and a new start: new tables (perhaps at the old
    // addresses), the old definition again under the same numbers
    for (int variant : {0, 1, 0}) {
        close_all();
        kvstopfiles();
        EXPECT_EQ(inst().key_plans, nullptr) << "freed at engine stop";
        ASSERT_EQ(kvkeymapalloc(6, 8, 16, 6, 33), 0);
        define(variant);
        EXPECT_EQ(checked_key("restarted"), variant == 0 ? first_key : other_key);
    }
    close_all();
    kvstopfiles();
    ASSERT_EQ(kvSwitchInstance(fixture_instance.c_str()), 0);
}

// ---- the common shapes against the encoder --------------------------------------

TEST_F(KeyPlans, CommonShapesGiveTheEncodersKeys)
{
    // INT4, DFLOAT, INT2, INT8 at fixed offsets, then a KV_STRING in the
    // variable part, delimiter 0 and pad byte blank
    const std::vector<LayoutField> layout = {
        {4, KV_INT4, 0}, {8, KV_DFLOAT, 0}, {2, KV_INT2, 0}, {8, KV_INT8, 0}, {0, KV_STRING, 0}};
    data_file(kDat, 32, layout, false, ' ');
    constexpr int kName = 20;
    index_file(4 + kName + 8 + 2 + 8, true);
    kvsegset(kIdx, -1, 0, ' ', kDat);
    std::mt19937 rng(99);
    const uint64_t before = kvkeyplancount();
    int built = 0;
    for (int descending = 0; descending < 2; ++descending) {
        const int16_t d = descending != 0 ? 0x10 : 0;
        segments({{0, 4, static_cast<int16_t>(8 | d)},
                  {4, kName, static_cast<int16_t>(13 | d)},
                  {8, 8, static_cast<int16_t>(9 | d)},
                  {2, 2, static_cast<int16_t>(12 | d)},
                  {24, 8, static_cast<int16_t>(8 | d)}});
        for (int i = 0; i < 400; ++i) {
            const auto id = static_cast<int32_t>(rng());
            const double amount = i % 7 == 0 ? 0.0 : (static_cast<double>(rng() % 2000001) - 1000000) / 64.0;
            const auto small = static_cast<int16_t>(rng());
            const auto big = static_cast<int64_t>((uint64_t{rng()} << 32) | rng());
            std::string name;
            const int n = static_cast<int>(rng() % (kName + 6));
            for (int c = 0; c < n; ++c) name.push_back(static_cast<char>(" aZz.q"[rng() % 6]));
            Bytes image = keyenc::le(static_cast<uint32_t>(id), 4);
            image.insert(image.end(), 4, 0x77);
            const Bytes dbl = keyenc::le_double(amount);
            image.insert(image.end(), dbl.begin(), dbl.end());
            const Bytes s2 = keyenc::le(static_cast<uint16_t>(small), 2);
            image.insert(image.end(), s2.begin(), s2.end());
            image.insert(image.end(), 6, 0x66);
            const Bytes s8 = keyenc::le(static_cast<uint64_t>(big), 8);
            image.insert(image.end(), s8.begin(), s8.end());
            image.insert(image.end(), name.begin(), name.end());
            image.push_back(0);

            Bytes text(name.begin(), name.begin() + std::min<size_t>(name.size(), kName));
            text.resize(kName, ' ');
            Bytes want;
            for (const Bytes& part : {keyenc::signed_key(id, 4), keyenc::upper_key(text), keyenc::double_key(amount),
                                      keyenc::signed_key(small, 2), keyenc::signed_key(big, 8)}) {
                const Bytes p = descending != 0 ? keyenc::descending(part) : part;
                want.insert(want.end(), p.begin(), p.end());
            }
            const uint32_t pos = rng();
            const Bytes suffix = keyenc::position_suffix(pos, 4);
            want.insert(want.end(), suffix.begin(), suffix.end());

            std::vector<uint8_t> key(want.size());
            std::vector<uint8_t> img(image);
            inst().high_word = 0;
            ASSERT_EQ(kvkeyfromrec(kIdx, img.data(), key.data(), pos, static_cast<int32_t>(img.size())),
                      static_cast<int32_t>(want.size() - 4));
            ASSERT_EQ(key, want) << "record " << i << (descending != 0 ? " descending" : "");
            ASSERT_EQ(img, image);
            ++built;
        }
    }
    EXPECT_EQ(kvkeyplancount() - before, static_cast<uint64_t>(built)) << "every key went by the plan";
}

}  // namespace
