// Extended key segment definitions: the numeric display conversions, the
// instance's slot table and its sharing rules, the definition calls, the
// "QZ!KSEG" records stored with an index file (read back by an independent
// decoder) and bound again when the file is opened, and inputs that end
// before the segment does. Sources live in heap blocks of exactly their
// length and are compared with a copy after each call.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/instance.h"
#include "base/offset.h"
#include "base/status_log.h"
#include "files/close.h"
#include "files/create.h"
#include "files/fcb.h"
#include "files/filestart.h"
#include "files/header.h"
#include "files/open.h"
#include "files/resources.h"
#include "isam/keyseg.h"
#include "support/files_start.h"
#include "support/instance_guard.h"
#include "support/resource_decoder.h"
#include "support/tempdir.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int16_t kIdx = 3;        // index file with one further member (4)
constexpr int16_t kOther = 6;      // a second index file
constexpr int16_t kDat = 8;        // a data file

Bytes text(const char* s) { return Bytes(s, s + std::strlen(s)); }

Bytes complement(Bytes b)
{
    for (auto& c : b) c = static_cast<uint8_t>(~c);
    return b;
}

Bytes cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

KsegDefinition numeric(uint32_t conversion, uint32_t sign_position = 0, uint32_t set = 0, int32_t rule = -1)
{
    KsegDefinition d{};
    d.input_rule = rule;
    d.kind = kKsegKindNumeric;
    d.conversion = conversion;
    d.sign_position = sign_position;
    d.charset = set;
    return d;
}

// A source in a block of exactly its length.
struct Source {
    explicit Source(const Bytes& b) : n(b.size()), data(new uint8_t[b.size()]), copy(b)
    {
        std::memcpy(data.get(), b.data(), n);
    }
    uint8_t* first() { return data.get(); }
    uint8_t* last() { return data.get() + n - 1; }
    bool unchanged() const { return std::memcmp(data.get(), copy.data(), n) == 0; }
    size_t n;
    std::unique_ptr<uint8_t[]> data;
    Bytes copy;
};

class KsegTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        inst_ = std::make_unique<ScratchInstance>("kvTEST_KSEG", false);
        cwd_ = std::make_unique<ScopedCwd>(dir_.path());
        ASSERT_EQ(start_files_layer(inst_->state(), 16, 3, 4, 2048), 0);
        idx_ = dir_.file("k.idx");
        ASSERT_EQ(CREATEIDXFILX(kIdx, idx_.c_str(), 12, 0, 0, 1, 0, 0, 0, nullptr, nullptr, nullptr), 0)
            << s().uerr_cod;
        ASSERT_EQ(CREATEIDXMBR(kIdx, 12, 0, 0, 1), 0) << s().uerr_cod;
        ASSERT_EQ(CREATEIDXFILX(kOther, dir_.file("o.idx").c_str(), 12, 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr),
                  0);
        ASSERT_EQ(CREATEDATFIL(kDat, dir_.file("d.dat").c_str(), 32, 0, 0), 0) << s().uerr_cod;
    }

    void TearDown() override
    {
        EngineInstanceState& st = s();
        for (int16_t n = 1; n < st.file_table_size; ++n) {
            FCB* f = st.fcb_table[n];
            if (f != nullptr && f->status == kFcbOpen && (f->first == nullptr || f->first == f)) CLOSEFILE(n, 0);
        }
        KsegFreeTable(&st.keyseg_count, &st.keyseg_capacity, &st.keyseg_table);
        kvfilesrelease();
        kvCloseStatusLog();
        cwd_.reset();
        inst_.reset();
    }

    EngineInstanceState& s() { return inst_->state(); }
    const KsegSlot& slot(int32_t i) { return static_cast<const KsegSlot*>(s().keyseg_table)[i]; }

    // The key bytes of segment segno of keyno for this source.
    uint16_t apply(int16_t keyno, int32_t segno, const Bytes& in, Bytes* out, size_t seglen = 0,
                   const RecordLayoutEntry* entry = nullptr)
    {
        Source src(in);
        out->assign(seglen != 0 ? seglen : in.size(), 0xEE);
        std::unique_ptr<uint8_t[]> dest(new uint8_t[out->size()]);
        std::memcpy(dest.get(), out->data(), out->size());
        const uint16_t rc = kvksegapply(keyno, segno, entry, src.first(), src.last(), int32_t(out->size()), dest.get());
        EXPECT_TRUE(src.unchanged());
        out->assign(dest.get(), dest.get() + out->size());
        return rc;
    }

    // Reopens the index file (closing it first).
    int16_t reopen()
    {
        EXPECT_EQ(CLOSEFILE(kIdx, 0), 0);
        return OPENFILE(kIdx, idx_.c_str(), 0);
    }

    // Adds a raw resource of type 1001 to the index file.
    void add_record(uint32_t number, size_t length = kKsegResBytes)
    {
        Bytes r(length, 0);
        const uint32_t type = kKsegResType;
        std::memcpy(r.data(), &type, 4);
        std::memcpy(r.data() + 4, &number, 4);
        std::memcpy(r.data() + 8, "QZ!KSEG", 8);
        if (length >= 80) {
            KsegDefinition d = numeric(4);
            d.flags = 64;
            std::memcpy(r.data() + 16, &d, 64);
        }
        ASSERT_EQ(kvAddResource(kIdx, r.data(), uint32_t(r.size())), 0);
        kvTakeHighWord();
    }

    TempDir dir_;
    std::unique_ptr<ScratchInstance> inst_;
    std::unique_ptr<ScopedCwd> cwd_;
    std::string idx_;
};

TEST_F(KsegTest, DisplayFormatsConvertInValueOrder)
{
    const struct Row {
        const char* what;
        KsegDefinition def;
        Bytes in, out;
        size_t seglen = 0;
    } rows[] = {
        {"overpunch J is -1", numeric(0, 0, 1), text("0012J"), cat({0x59 - '0'}, complement(text("0121")))},
        {"overpunch A is +1", numeric(0, 0, 1), text("0012A"), text("00121")},
        {"overpunch { is +0", numeric(0, 0, 1), text("001{"), text("0010")},
        {"set 0 digits stay", numeric(0, 0, 0), text("0042"), text("0042")},
        {"set 2 negative q", numeric(0, 0, 2), text("004q"), cat({0x59 - '0'}, complement(text("041")))},
        {"leading overpunch", numeric(0, 3, 1), text("J23"), cat({0x59 - '1'}, complement(text("23")))},
        {"trailing separate -", numeric(0, 1), text("123-"), cat(text("-"), complement(text("123")))},
        {"trailing separate +", numeric(0, 1), text("123+"), text("0123")},
        {"leading separate -", numeric(0, 2), text("-123"), cat(text("-"), complement(text("123")))},
        {"packed +123", numeric(2), {0x12, 0x3C}, {0xF1, 0x23}},
        {"packed -123", numeric(2), {0x12, 0x3D}, {0x0E, 0xDC}},
        {"trailing sign byte -", numeric(1), {1, 2, 0x0D}, {0x00, 0xFE, 0xFD}},
        {"trailing sign byte +", numeric(1), {1, 2, 0x0C}, {0xFF, 1, 2}},
        {"big-endian signed", numeric(3), {0x01, 0x02}, {0x81, 0x02}},
        {"big-endian into a longer segment", numeric(3), {0xFF, 0x02}, {0x7F, 0x02, 0, 0}, 4},
        {"reversed", numeric(5), {1, 2, 3}, {3, 2, 1}},
    };
    int32_t segno = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const int16_t keyno = segno < 16 ? kIdx : kIdx + 1;
        const int32_t seg = segno % 16;
        ASSERT_GE(KsegPutDef(keyno, seg, &r.def), 1) << s().uerr_cod;
        Bytes out;
        EXPECT_EQ(apply(keyno, seg, r.in, &out, r.seglen), 0);
        EXPECT_EQ(out, r.out);
        ++segno;
    }
    // negatives below positives, a larger negative below a smaller one
    Bytes minus1, plus1, minus12;
    ASSERT_EQ(apply(kIdx, 0, text("0012J"), &minus1), 0);
    ASSERT_EQ(apply(kIdx, 0, text("0012A"), &plus1), 0);
    ASSERT_EQ(apply(kIdx, 0, text("0112J"), &minus12), 0);
    EXPECT_LT(minus12, minus1);
    EXPECT_LT(minus1, plus1);
}

TEST_F(KsegTest, SlotsAreSharedByEqualDefinitionsOnly)
{
    const KsegDefinition zoned = numeric(0, 0, 1);
    const int32_t a = KsegPutDef(kIdx, 2, &zoned);
    ASSERT_GE(a, 1);
    EXPECT_EQ(slot(a).use_count, 1u);
    EXPECT_EQ(slot(a).owner, kIdx);
    EXPECT_EQ(slot(0).owner, kKsegPlaceholderOwner);

    // a second definition for the same segment; the same one for another index
    EXPECT_EQ(KsegPutDef(kIdx, 2, &zoned), -705);
    EXPECT_EQ(s().uerr_cod, 705);
    EXPECT_EQ(KsegPutDef(kOther, 0, &zoned), a);
    EXPECT_EQ(slot(a).use_count, 2u);

    // differing only in the sign position: a slot of its own, its own keys
    const KsegDefinition separate = numeric(0, 1, 1);
    const int32_t b = KsegPutDef(kOther, 1, &separate);
    ASSERT_GE(b, 1);
    EXPECT_NE(b, a);
    Bytes overpunched, separated;
    ASSERT_EQ(apply(kOther, 0, text("123-"), &overpunched), 0);
    ASSERT_EQ(apply(kOther, 1, text("123-"), &separated), 0);
    EXPECT_EQ(overpunched, text("123-"));
    EXPECT_EQ(separated, cat(text("-"), complement(text("123"))));

    // and the fetch
    KsegDefinition back{};
    back.kind = kKsegKindNumeric;
    EXPECT_EQ(KsegGetDef(kOther, 1, &back), b);
    EXPECT_EQ(back.flags, 64u);
    EXPECT_EQ(back.sign_position, 1u);
    EXPECT_EQ(KsegGetDef(kKsegSlotFile, a, &back), a);
    EXPECT_EQ(back.sign_position, 0u);
    EXPECT_EQ(s().uerr_cod, 0);
}

TEST_F(KsegTest, RefusedCalls)
{
    KsegDefinition d = numeric(2);
    KsegDefinition unicode = numeric(1);
    unicode.kind = kKsegKindUnicode;
    KsegDefinition buffer{};
    buffer.kind = kKsegKindNumeric;
    KsegDefinition wrong_kind{};
    const struct Row {
        const char* what;
        int32_t result;
        uint16_t code;
    } rows[] = {
        {"null definition", KsegPutDef(kIdx, 0, nullptr), 437},
        {"not kind 2", KsegPutDef(kIdx, 0, &unicode), 454},
        {"negative file", KsegPutDef(-1, 0, &d), 446},
        {"a data file", KsegPutDef(kDat, 0, &d), 446},
        {"the whole index", KsegPutDef(kIdx, -4, &d), 446},
        {"segment 16", KsegPutDef(kIdx, 16, &d), 446},
        {"a closed file", KsegPutDef(12, 0, &d), 26},
        {"slot 0", KsegGetDef(kKsegSlotFile, 0, &buffer), 703},
        {"slot past the table", KsegGetDef(kKsegSlotFile, 1, &buffer), 703},
        {"nothing bound", KsegGetDef(kIdx, 0, &buffer), 707},
        {"segment 16 fetched", KsegGetDef(kIdx, 16, &buffer), 446},
        {"a data file fetched", KsegGetDef(kDat, 0, &buffer), 707},
        {"buffer not kind 2", KsegGetDef(kIdx, 0, &wrong_kind), 454},
        {"null buffer", KsegGetDef(kIdx, 0, nullptr), 437},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(r.result, -int32_t(r.code));
    }
    Bytes out;
    EXPECT_EQ(apply(kIdx, 0, {1, 2}, &out), 707);
    EXPECT_EQ(apply(-1, 0, {1, 2}, &out), 22);
    // a failed definition stored nothing
    ASSERT_EQ(reopen(), 0);
    EXPECT_EQ(KsegGetDef(kIdx, 0, &buffer), -707);
}

// The stored record as the resource tables describe it.
TEST_F(KsegTest, StoredRecordDecodesAndBindsAgainAfterAReopen)
{
    KsegDefinition d = numeric(0, 2, 3, 5);
    d.flags = 7;
    d.selector = 9;
    d.reserved = 11;
    std::memset(d.text, 'x', sizeof d.text);   // no terminator: kept to 31
    const int32_t made = KsegPutDef(kIdx + 1, 2, &d);
    ASSERT_GE(made, 1);

    const uint64_t anchor = hget32(kvgetfcb(kIdx), hdroff::kResAnchor);
    ASSERT_EQ(CLOSEFILE(kIdx, 0), 0);
    const resdec::Chain c = resdec::check_chain(resdec::file_reader(idx_), anchor, false);
    ASSERT_TRUE(c.ok) << c.error;
    const resdec::Resource* r = nullptr;
    for (const auto& x : c.resources)
        if (x.type == 1001) r = &x;
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->number, 1u | 3u << 16);
    EXPECT_EQ(r->name, "QZ!KSEG");
    ASSERT_EQ(r->body.size(), 80u);
    auto word = [&](size_t at) {
        uint32_t v;
        std::memcpy(&v, r->body.data() + 16 + at, 4);
        return v;
    };
    EXPECT_EQ(word(0), 64u);       // flags
    EXPECT_EQ(word(4), 0u);        // selector
    EXPECT_EQ(word(8), 5u);        // input rule
    EXPECT_EQ(word(12), 2u);       // kind
    EXPECT_EQ(word(16), 0u);       // conversion
    EXPECT_EQ(word(20), 2u);       // sign position
    EXPECT_EQ(word(24), 3u);       // character set
    EXPECT_EQ(word(28), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r->body.data()) + 48), std::string(31, 'x'));

    ASSERT_EQ(OPENFILE(kIdx, idx_.c_str(), 0), 0) << s().uerr_cod;
    KsegDefinition back{};
    back.kind = kKsegKindNumeric;
    const int32_t again = KsegGetDef(kIdx + 1, 2, &back);
    ASSERT_GE(again, 1);
    EXPECT_EQ(std::memcmp(&back, &slot(made).def, sizeof back), 0);
    EXPECT_EQ(KsegGetDef(kIdx, 2, &back), -707);   // the member's, not the host's
    Bytes out;
    EXPECT_EQ(apply(kIdx + 1, 2, text("-1234"), &out), 0);
    EXPECT_EQ(out, cat(text("-"), complement(text("1234"))));
}

TEST_F(KsegTest, StoredNumbersOutsideTheFileAreRefused)
{
    const struct Row {
        const char* what;
        uint32_t number;
        size_t length;
        uint16_t code;
    } rows[] = {
        {"the member itself, segment 15", 1 | 16u << 16, 80, 0},
        {"the whole index", 0, 80, 0},
        {"a member beyond the file's", 2 | 1u << 16, 80, 446},
        {"segment 16", 0 | 17u << 16, 80, 446},
        {"a short record", 1u << 16, 20, 446},
        {"a long record", 1u << 16, 81, 404},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        if (kvgetfcb(kIdx) == nullptr) {
            ASSERT_EQ(OPENFILE(kIdx, idx_.c_str(), 0), 0);
        }
        uint8_t key[8];
        const uint32_t t = kKsegResType;
        std::memcpy(key, &t, 4);
        std::memcpy(key + 4, &r.number, 4);
        add_record(r.number, r.length);
        EXPECT_EQ(reopen(), r.code);
        if (r.code != 0) {
            // while a key change is replayed it is let pass; then removed
            s().recovery_active = 1;
            EXPECT_EQ(OPENFILE(kIdx, idx_.c_str(), 0), 0);
            s().recovery_active = 0;
        }
        Bytes rec(16, 0);
        std::memcpy(rec.data(), key, 8);
        EXPECT_EQ(kvDeleteResource(kIdx, rec.data()), 0);
        EXPECT_EQ(CLOSEFILE(kIdx, 0), 0);
    }
    ASSERT_EQ(OPENFILE(kIdx, idx_.c_str(), 0), 0);
    KsegDefinition back{};
    back.kind = kKsegKindNumeric;
    EXPECT_EQ(KsegGetDef(kIdx + 1, 15, &back), -707);
}

TEST_F(KsegTest, InputsEndingBeforeTheSegment)
{
    const int32_t zoned = KsegPutDef(kIdx, 0, &*std::make_unique<KsegDefinition>(numeric(0, 1)));
    ASSERT_GE(zoned, 1);
    ASSERT_GE(KsegPutDef(kIdx, 1, &*std::make_unique<KsegDefinition>(numeric(3))), 1);
    ASSERT_GE(KsegPutDef(kIdx, 2, &*std::make_unique<KsegDefinition>(numeric(3, 0, 0, 6))), 1);
    ASSERT_GE(KsegPutDef(kIdx, 3, &*std::make_unique<KsegDefinition>(numeric(1, 0, 0, 2))), 1);
    const RecordLayoutEntry six{6, KV_CHAR, 0, 0};
    Bytes out;
    // a field of 6 bytes of which the record holds 4: the 4 are the input
    EXPECT_EQ(apply(kIdx, 0, text("123-"), &out, 4, &six), 0);
    EXPECT_EQ(out, cat(text("-"), complement(text("123"))));
    // conversion 3 copies its input and zero-fills the segment
    EXPECT_EQ(apply(kIdx, 1, {0x01, 0x02}, &out, 6, &six), 0);
    EXPECT_EQ(out, (Bytes{0x81, 0x02, 0, 0, 0, 0}));
    EXPECT_EQ(apply(kIdx, 1, {0x01, 0x02}, &out, 5), 0);
    EXPECT_EQ(out, (Bytes{0x81, 0x02, 0, 0, 0}));
    // a rule of 6 bytes over 4: refused, not a negative length
    EXPECT_EQ(apply(kIdx, 2, {1, 2, 3, 4}, &out, 6), 528);
    EXPECT_EQ(apply(kIdx, 2, {1, 2, 3, 4, 5, 6}, &out, 6), 0);
    EXPECT_EQ(out, (Bytes{0x81, 2, 3, 4, 5, 6}));
    // nothing available
    Source one({0x33});
    uint8_t dest[2];
    EXPECT_EQ(kvksegapply(kIdx, 3, nullptr, one.first(), one.first() - 1, 2, dest), 445);
    EXPECT_EQ(kvksegapply(kIdx, 0, nullptr, one.first(), one.first() - 1, 2, dest), 445);
}

}  // namespace
