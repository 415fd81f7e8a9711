// Batch insert, update and delete against a model of the set: a std::map
// from record id to image. What the set holds is read back without the
// batch code: every record in physical order, every index in key order,
// each index's entries compared with the keys the test itself builds from
// the records read. Failures are injected through the engine-call seam;
// after each the set must hold the model's records before the failing one
// (nothing half written, every key matching a record).
//
// Records: 'V' at 0, u32 id at 4 (index U: unique, mode 1), 4 tag bytes at
// 8 (index D: duplicates), 4 bytes at 12 (index S, a serial segment, when
// the set numbers its records), then for variable-length files a payload
// of any length.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/instance.h"
#include "crypto/cmprec.h"
#include "files/dar.h"
#include "files/defblocks.h"
#include "files/fcb.h"
#include "files/fileio.h"
#include "files/header.h"
#include "files/keynav.h"
#include "files/records.h"
#include "files/varrec.h"
#include "files/xcreblk.h"
#include "isam/batch.h"
#include "isam/cidx.h"
#include "isam/currec.h"
#include "isam/ifilset.h"
#include "isam/isam.h"
#include "isam/reads.h"
#include "isam/records.h"
#include "platform/seam.h"
#include "support/countdown_fault.h"
#include "support/defblock_codec.h"
#include "support/engine_call_fault.h"
#include "support/instance_guard.h"
#include "support/key_encoder.h"
#include "support/log_capture.h"
#include "support/record_codec.h"
#include "support/zero_run_cmprec.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint16_t kFixed = 16;
constexpr int16_t kInjected = 37;

struct Options {
    const char* name;
    bool variable = false;
    bool compressed = false;
    bool serial = false;
    int16_t serial_offset = 12;
    bool versions = false;
};

// An image of `length` bytes (at least kFixed) with no zero byte; with
// `zeros` one run of zeros in the payload (the zero-run module packs it).
Bytes record(uint32_t id, const char* tag, uint32_t length = kFixed, uint32_t zeros = 0, uint8_t fill = 'p')
{
    Bytes b(length, fill);
    b[0] = 'V';
    for (int i = 0; i < 4; ++i) b[4 + static_cast<size_t>(i)] = static_cast<uint8_t>(id >> (8 * i)) | 0x80;
    std::memcpy(&b[8], tag, 4);
    std::memcpy(&b[12], "fixd", 4);
    for (uint32_t i = 0; i < zeros && kFixed + 2 + i < length; ++i) b[kFixed + 2 + i] = 0;
    return b;
}

// The id field as stored (each byte with its top bit set), and the id.
uint32_t id_field(const Bytes& image)
{
    uint32_t v = 0;
    std::memcpy(&v, image.data() + 4, 4);
    return v;
}
uint32_t id_of(const Bytes& image) { return id_field(image) & 0x7F7F7F7F; }

void put32(Bytes& out, uint32_t v)
{
    const Bytes b = keyenc::le(v, 4);
    out.insert(out.end(), b.begin(), b.end());
}

void append(Bytes& out, const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); }

// What a set holds: records by position, and each index's (key, position)
// entries in key order.
struct Contents {
    std::map<uint32_t, Bytes> records;
    std::vector<std::vector<std::pair<Bytes, uint32_t>>> indexes;
    bool operator==(const Contents&) const = default;
};

std::string describe(const Contents& c)
{
    std::string s = "records:";
    for (const auto& [pos, image] : c.records) s += " " + std::to_string(pos) + "#" + std::to_string(id_of(image));
    for (const auto& list : c.indexes) s += " | " + std::to_string(list.size());
    return s;
}

class BatchWrite : public ::testing::Test {
protected:
    void SetUp() override { drop_all_instances(); }
    void TearDown() override { finish(); }
    static void finish()
    {
        if (kvGetCurrentInstance() != nullptr) kvIsamShutdown();
        drop_all_instances();
    }
    static EngineInstanceState& inst() { return kvCur(); }

    // A new set of the options (the engine started again).
    void make(const Options& o)
    {
        finish();
        opt_ = o;
        model_.clear();
        ASSERT_EQ(kvIsamStart(16, 12, 16, 16, 0), 0);
        if (o.compressed) {
            ASSERT_EQ(kvSETCOMPRESS(zerorun::kZeroRunType, 1, zerorun::kZeroRunLibrary, nullptr, 0), 0);
        }
        another_set();
    }
    // A further set of the same options in the running engine, which
    // becomes the set the test works on.
    void another_set()
    {
        const Options& o = opt_;
        name_ = log_.dir().file("b" + std::to_string(++sets_));
        segs_[0] = ISEG{4, 4, 1};
        segs_[1] = ISEG{8, 4, 0};
        segs_[2] = ISEG{o.serial_offset, 4, 3};
        const int16_t lengths[] = {4, 8, 4};
        const int16_t dups[] = {0, 1, 0};
        for (int i = 0; i < 3; ++i) {
            idx_[i] = IIDX{};
            idx_[i].ikeylen = lengths[i];
            idx_[i].ikeydup = dups[i];
            idx_[i].inumseg = 1;
            idx_[i].isegarr = &segs_[i];
            index_names_[i] = name_ + "_" + std::to_string(i);
            idx_[i].aidxnam = index_names_[i].data();
        }
        idx_[0].aidxnam = nullptr;
        IFIL ifil{};
        ifil.pfilnam = name_.data();
        ifil.dfilno = -1;
        ifil.dreclen = kFixed;
        ifil.dfilmod = o.variable ? 0x4 : 0;
        ifil.dnumidx = o.serial ? 3 : 2;
        ifil.iidxarr = idx_;
        ifil.tfilno = -1;
        XCREblk x[4] = {};
        if (o.compressed) x[0].callopts |= kXcOptCompressed;
        if (o.versions) x[0].callopts |= kXcOptLayouts;
        ASSERT_EQ(kvCreateIfilXcre(&ifil, nullptr, nullptr, 0, nullptr, nullptr, x), 0)
            << inst().isamerr_cod << " " << inst().uerr_cod;
        dat_ = ifil.tfilno;
    }
    FCB* fcb() { return inst().fcb_table[dat_]; }
    int16_t u() const { return static_cast<int16_t>(dat_ + 1); }
    int16_t d() const { return static_cast<int16_t>(dat_ + 2); }
    int indexes() const { return opt_.serial ? 3 : 2; }
    uint32_t width() const { return 4; }

    // The record added with the ordinary add, and kept in the model as
    // stored (its serial number in place).
    void seed(const Bytes& r)
    {
        Bytes copy = r;
        const int16_t rc = opt_.variable ? kvAddVarRecord(dat_, copy.data(), static_cast<uint32_t>(copy.size()))
                                         : kvAddRecord(dat_, copy.data());
        ASSERT_EQ(rc, 0) << inst().isamerr_cod;
        model_[id_of(copy)] = copy;
    }

    // ---- the data area's entries --------------------------------------------
    // A record entry as a BATCH_SEL_RECORDS retrieval returns it: a position
    // (any bytes), for a variable-length file the length, the image.
    Bytes record_entry(const Bytes& r) const
    {
        Bytes e(width(), 0xEE);
        if (opt_.variable) put32(e, static_cast<uint32_t>(r.size()));
        append(e, r);
        return e;
    }
    // A stored entry: the image of a fixed-length file, a unit of a
    // variable-length one (slack bytes of space beyond its data).
    Bytes stored_entry(const Bytes& r, uint32_t slack = 0) const
    {
        if (!opt_.variable) return r;
        Bytes e = keyenc::le(VR_ACTIVE_MARK, 2);
        put32(e, static_cast<uint32_t>(r.size() + kVarHdrPlain + slack));
        put32(e, static_cast<uint32_t>(r.size()));
        append(e, r);
        e.resize(e.size() + slack, 0x55);
        return e;
    }
    // An update entry: the length (variable-length files), the key, the image.
    Bytes update_entry(const Bytes& r, const Bytes* key = nullptr) const
    {
        Bytes e;
        if (opt_.variable) put32(e, static_cast<uint32_t>(r.size()));
        if (key != nullptr) append(e, *key);
        append(e, r);
        return e;
    }

    // Runs a request whose data area is `area` with word 2 the count: the
    // code; the request block stays in request_.
    int16_t run(int16_t file, uint32_t mode, const Bytes& area, uint32_t count)
    {
        request_.assign(batchreq::kDataArea + area.size() + 8, 0);
        std::copy(area.begin(), area.end(), request_.begin() + batchreq::kDataArea);
        kvbatchsetword(request_.data(), batchreq::kPlaced, count);
        return kvbatchRequest(static_cast<uint16_t>(file), request_.data(), nullptr, static_cast<int32_t>(area.size()),
                              mode);
    }
    uint32_t word(int n) const { return kvbatchword(request_.data(), static_cast<uint32_t>(4 * n)); }
    // The image as the data area holds it after the request (serial numbers
    // and identity values stamped in place).
    Bytes area_bytes(size_t offset, size_t length) const
    {
        const auto* p = request_.data() + batchreq::kDataArea + offset;
        return Bytes(p, p + length);
    }

    // ---- what the set holds -------------------------------------------------
    Bytes read_at(uint32_t pos)
    {
        Bytes b(4096);
        uint32_t length = static_cast<uint32_t>(b.size());
        inst().high_word = 0;
        const int16_t rc = opt_.variable ? kvReadVarAt(dat_, pos, b.data(), &length) : kvReadAt(dat_, pos, b.data());
        EXPECT_EQ(rc, 0);
        b.resize(opt_.variable ? length : kFixed);
        return b;
    }
    Contents contents()
    {
        Contents c;
        Bytes b(4096);
        uint32_t length = static_cast<uint32_t>(b.size());
        auto first = [&] { return opt_.variable ? kvReadFirstVar(dat_, b.data(), &length) : kvReadFirst(dat_, b.data()); };
        auto next = [&] { return opt_.variable ? kvReadNextVar(dat_, b.data(), &length) : kvReadNext(dat_, b.data()); };
        for (int16_t rc = first(); rc == 0; rc = next()) {
            c.records[static_cast<uint32_t>(fcb()->isam_curpos)] =
                Bytes(b.begin(), b.begin() + (opt_.variable ? length : kFixed));
            length = static_cast<uint32_t>(b.size());
        }
        for (int i = 0; i < indexes(); ++i) {
            const auto keyno = static_cast<int16_t>(dat_ + 1 + i);
            Bytes key(hget16(inst().fcb_table[keyno], hdroff::kKeyLen));
            std::vector<std::pair<Bytes, uint32_t>> list;
            for (uint32_t pos = FRSKEY(keyno, key.data()); pos != 0; pos = NXTKEY(keyno, key.data()))
                list.emplace_back(key, pos);
            c.indexes.push_back(std::move(list));
        }
        return c;
    }
    // The entries the records of c must have, built by the test.
    Contents with_keys(const std::map<uint32_t, Bytes>& records) const
    {
        Contents c;
        c.records = records;
        c.indexes.resize(static_cast<size_t>(indexes()));
        for (const auto& [pos, r] : records) {
            c.indexes[0].emplace_back(keyenc::unsigned_key(id_field(r), 4), pos);
            Bytes tag(r.begin() + 8, r.begin() + 12);
            append(tag, keyenc::position_suffix(pos, 4));
            c.indexes[1].emplace_back(tag, pos);
            if (opt_.serial) {
                uint32_t serial = 0;
                std::memcpy(&serial, r.data() + 12, 4);
                c.indexes[2].emplace_back(keyenc::unsigned_key(serial, 4), pos);
            }
        }
        for (auto& list : c.indexes) std::sort(list.begin(), list.end());
        return c;
    }
    // The set holds exactly the model's records (the serial field, which
    // the engine stamps, compared only through its index) with their keys.
    void expect_model()
    {
        const Contents got = contents();
        EXPECT_TRUE(got == with_keys(got.records)) << "keys do not match the records: " << describe(got);
        std::map<uint32_t, Bytes> by_id;
        for (const auto& [pos, r] : got.records) by_id[id_of(r)] = r;
        auto masked = [&](std::map<uint32_t, Bytes> m) {
            if (opt_.serial)
                for (auto& [id, r] : m) std::fill(r.begin() + 12, r.begin() + 16, 0);
            return m;
        };
        EXPECT_TRUE(masked(by_id) == masked(model_)) << describe(got) << " against " << model_.size() << " records";
        if (!opt_.variable) {
            inst().high_word = 0;
            EXPECT_EQ(ACTRECS(dat_), model_.size());
        }
    }

    Options opt_;
    LogCapture log_;
    zerorun::ZeroRunModule module_;
    std::string name_;
    int sets_ = 0;
    ISEG segs_[3];
    IIDX idx_[3];
    std::string index_names_[3];
    int16_t dat_ = -1;
    std::map<uint32_t, Bytes> model_;
    Bytes request_;
};

const Options kConfigs[] = {
    {"fixed", false, false, false},
    {"fixed, serial numbers", false, false, true},
    {"variable", true, false, false},
    {"variable, compressed", true, true, false},
    {"variable, compressed, serial numbers", true, true, true},
    {"variable, layout versions", true, false, false, 12, true},
};

// ---- insert --------------------------------------------------------------------

// One by one: the position field is skipped, every record gets its keys,
// and a count beyond the entries present adds those present, then 429. A
// lock mode is set for the duration only.
TEST_F(BatchWrite, InsertRecordsOneByOne)
{
    for (const Options& o : kConfigs) {
        SCOPED_TRACE(o.name);
        make(o);
        seed(record(1, "aaaa", o.variable ? 40 : kFixed));
        Bytes area;
        std::vector<Bytes> batch;
        for (uint32_t id = 10; id < 14; ++id) batch.push_back(record(id, id % 2 ? "odd." : "even", o.variable ? 20 + id : kFixed, 6));
        for (const Bytes& r : batch) append(area, record_entry(r));
        EXPECT_EQ(run(dat_, BATCH_INSERT | BATCH_SEL_RECORDS, area, 6), BATZ_ERR);
        EXPECT_EQ(inst().isamerr_cod, BATZ_ERR);
        EXPECT_EQ(inst().isam_lock_mode, 0);
        size_t at = 0;
        for (const Bytes& r : batch) {
            at += record_entry(r).size();
            model_[id_of(r)] = area_bytes(at - r.size(), r.size());
        }
        expect_model();
    }
}

// The first add that fails ends the insert with its error; those before it
// stay. A caller's lock mode is left as it was.
TEST_F(BatchWrite, InsertStopsAtTheFirstFailingAdd)
{
    make(kConfigs[0]);
    seed(record(2, "dupl"));
    inst().isam_lock_mode = 3;
    Bytes area;
    for (uint32_t id : {1u, 2u, 3u}) append(area, record_entry(record(id, "t...")));
    EXPECT_EQ(run(dat_, BATCH_INSERT | BATCH_SEL_RECORDS, area, 3), 2);   // 2: the unique key exists
    EXPECT_EQ(inst().isamerr_cod, 2);
    EXPECT_EQ(inst().isam_lock_mode, 3);
    inst().isam_lock_mode = 0;
    model_[1] = area_bytes(width(), kFixed);
    expect_model();
}

// The request checks of an insert.
TEST_F(BatchWrite, InsertRefusals)
{
    make(kConfigs[2]);
    const Bytes r = record(5, "tttt", 30);
    const Bytes whole = record_entry(r);
    const Bytes cut(whole.begin(), whole.end() - 1);
    Bytes zero_length(width(), 0);
    put32(zero_length, 0);
    append(zero_length, r);
    struct Case {
        const char* what;
        int16_t file;
        uint32_t mode;
        Bytes area;
        uint16_t code;
    };
    const Case cases[] = {
        {"neither form", dat_, BATCH_INSERT, record_entry(r), BATM_ERR},
        {"an index", u(), BATCH_INSERT | BATCH_SEL_RECORDS, record_entry(r), 48},
        {"an index, stored", u(), BATCH_INSERT | BATCH_SEL_STORED, stored_entry(r), 48},
        {"a record length of 0", dat_, BATCH_INSERT | BATCH_SEL_RECORDS, zero_length, 634},
        {"a length past the area", dat_, BATCH_INSERT | BATCH_SEL_RECORDS, cut, BATZ_ERR},
        {"no room for the length word", dat_, BATCH_INSERT | BATCH_SEL_RECORDS, Bytes(width() + 2, 0), BATZ_ERR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(run(c.file, c.mode, c.area, 1), c.code);
        expect_model();
    }
}

// Appended stored images: one write at the end of the file, both (or all
// three) keys of every record, the last record current; a compressed file
// stores each record in its packed form, a numbered file numbers them in
// order.
TEST_F(BatchWrite, AppendStoredImages)
{
    for (const Options& o : kConfigs) {
        SCOPED_TRACE(o.name);
        make(o);
        seed(record(1, "aaaa", o.variable ? 40 : kFixed));
        std::vector<Bytes> batch;
        for (uint32_t id = 20; id < 25; ++id) batch.push_back(record(id, id % 2 ? "odd." : "even", o.variable ? 30 + 3 * id : kFixed, 6));
        Bytes area;
        std::vector<size_t> offsets;
        for (size_t i = 0; i < batch.size(); ++i) {
            offsets.push_back(area.size() + (o.variable ? kVarHdrPlain : 0));
            append(area, stored_entry(batch[i], i == 1 && !o.compressed ? 7 : 0));
        }
        inst().high_word = 0;
        const uint64_t end = hget64(fcb(), hdroff::kNumrec);
        ASSERT_EQ(run(dat_, BATCH_INSERT | BATCH_SEL_STORED, area, static_cast<uint32_t>(batch.size())), 0)
            << inst().uerr_cod;
        for (size_t i = 0; i < batch.size(); ++i) model_[id_of(batch[i])] = area_bytes(offsets[i], batch[i].size());
        expect_model();

        // the records follow one another from the old end on
        const Contents c = contents();
        std::vector<uint32_t> positions;
        for (const auto& [pos, r] : c.records)
            if (pos > end) positions.push_back(pos);
        ASSERT_EQ(positions.size(), batch.size());
        EXPECT_EQ(positions.front(), end + 1);
        if (o.serial) {
            uint32_t previous = 0;
            for (uint32_t pos : positions) {
                uint32_t serial = 0;
                std::memcpy(&serial, c.records.at(pos).data() + 12, 4);
                EXPECT_EQ(serial, previous == 0 ? 2u : previous + 1);
                previous = serial;
            }
        }
        // each unit as stored: the record words the file keeps, the image
        // packed when that saves the length word's four bytes
        for (uint32_t pos : o.variable ? positions : std::vector<uint32_t>{}) {
            Bytes unit(512);
            ASSERT_EQ(kvrecio(0, fcb(), 0, pos, unit.data(), static_cast<int32_t>(kVarHdrPlain)), 0);
            const reccodec::UnitHeader h = reccodec::decode_unit(unit.data(), false, false);
            ASSERT_EQ(h.mark, reccodec::kActive);
            ASSERT_LE(h.record + kVarHdrPlain, h.space);
            ASSERT_EQ(kvrecio(0, fcb(), 0, pos + kVarHdrPlain, unit.data(), static_cast<int32_t>(h.record)), 0);
            const reccodec::VarRecord v = reccodec::decode_var_record(unit.data(), h.record, o.versions, o.compressed);
            ASSERT_TRUE(v.ok);
            EXPECT_EQ(v.has_version, o.versions);
            const Bytes image = c.records.at(pos);
            const Bytes packed = zerorun::pack(image);
            if (o.compressed && packed.size() + 4 <= image.size()) {
                EXPECT_EQ(v.uncompressed, image.size());
                EXPECT_EQ(v.bytes, packed);
            } else {
                EXPECT_EQ(v.uncompressed, 0u);
                EXPECT_EQ(v.bytes, image);
            }
        }
        // the last record is current, with its key images
        EXPECT_EQ(fcb()->isam_curpos, positions.back());
        Bytes key(8);
        uint32_t length = 0;
        ASSERT_NE(kvGetCurrentKey(u(), key.data(), &length), nullptr);
        key.resize(length);
        EXPECT_EQ(key, keyenc::unsigned_key(id_field(batch.back()), 4));
    }
}

// The checks made before anything is written: each leaves the file as it
// was (serial numbers taken stay taken, the record count does not move).
TEST_F(BatchWrite, AppendRefusesBadEntriesBeforeWriting)
{
    make(kConfigs[2]);
    seed(record(1, "aaaa", 40));
    const Bytes good = stored_entry(record(2, "bbbb", 40));
    auto unit = [&](uint16_t mark, uint32_t space, uint32_t length) {
        Bytes e = keyenc::le(mark, 2);
        put32(e, space);
        put32(e, length);
        append(e, record(3, "cccc", 40));
        return e;
    };
    struct Case {
        const char* what;
        Bytes second;
        uint16_t code;
    };
    const Case cases[] = {
        {"another mark", unit(0xFDFD, 50, 40), 123},
        {"an entry length of 0", unit(VR_ACTIVE_MARK, 0, 40), 634},
        {"an entry shorter than its data", unit(VR_ACTIVE_MARK, 45, 40), 634},
        {"an entry past the area", unit(VR_ACTIVE_MARK, 51, 40), BATZ_ERR},
        {"a data length of 0", unit(VR_ACTIVE_MARK, 50, 0), 149},
        {"fewer than 11 bytes", Bytes(good.begin(), good.begin() + 10), BATZ_ERR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes area = good;
        append(area, c.second);
        inst().high_word = 0;
        const uint64_t end = hget64(fcb(), hdroff::kNumrec);
        EXPECT_EQ(run(dat_, BATCH_INSERT | BATCH_SEL_STORED, area, 2), c.code);
        EXPECT_EQ(hget64(fcb(), hdroff::kNumrec), end);
        expect_model();
    }

    // a fixed image that would read as deleted or as a resource, as the
    // record add refuses it
    make(kConfigs[0]);
    seed(record(1, "aaaa"));
    for (const Bytes& lead : {Bytes{0xFF}, Bytes{0xFE, 0xFE}}) {
        SCOPED_TRACE(lead.size());
        Bytes bad = record(3, "cccc");
        std::copy(lead.begin(), lead.end(), bad.begin());
        Bytes area = record(2, "bbbb");
        append(area, bad);
        inst().high_word = 0;
        const uint64_t end = hget64(fcb(), hdroff::kNumrec);
        EXPECT_EQ(run(dat_, BATCH_INSERT | BATCH_SEL_STORED, area, 2), 553);
        EXPECT_EQ(hget64(fcb(), hdroff::kNumrec), end);
        expect_model();
        Bytes copy = bad;
        EXPECT_EQ(kvAddRecord(dat_, copy.data()), 553);
    }
}

// A serial number stamped over the lead byte can make an image read as
// deleted too: that image is refused once the number is in place.
TEST_F(BatchWrite, AppendRechecksTheLeadOnceNumbered)
{
    make({"fixed, serial numbers at 0", false, false, true, 0});
    // the next serial number ends in 0xFF
    hset32(fcb(), hdroff::kSerial, 0xFE);
    Bytes area = record(2, "bbbb");
    append(area, record(3, "cccc"));
    EXPECT_EQ(run(dat_, BATCH_INSERT | BATCH_SEL_STORED, area, 2), 553);
    inst().high_word = 0;
    EXPECT_EQ(ACTRECS(dat_), 0u);
    EXPECT_TRUE(contents().records.empty());
}

// A file with an identity field: records inserted one by one and appended
// get the field's next values in order, as the record add gives them.
TEST_F(BatchWrite, InsertsAssignIdentityValues)
{
    make(kConfigs[0]);
    const std::vector<defcodec::LayoutField> fields = {
        {4, KV_INT4U, 0}, {4, KV_INT4U, 0}, {4, KV_INT4U, 0}, {4, KV_INT4, 0}};
    std::vector<uint8_t> layout = defcodec::wide_layout(fields);
    DefBlockDescriptor def{layout.data(), static_cast<uint32_t>(layout.size()), 0, 1, 1};
    ASSERT_EQ(kvputdef(dat_, &def, 0), 0) << inst().uerr_cod;
    ASSERT_EQ(kvAddIdentityField(dat_, 1000, 7, 3), 0) << inst().uerr_cod;
    seed(record(1, "aaaa"));
    Bytes area;
    for (uint32_t id : {2u, 3u}) append(area, record_entry(record(id, "bbbb")));
    ASSERT_EQ(run(dat_, BATCH_INSERT | BATCH_SEL_RECORDS, area, 2), 0) << inst().uerr_cod;
    area.clear();
    for (uint32_t id : {4u, 5u}) append(area, stored_entry(record(id, "cccc")));
    ASSERT_EQ(run(dat_, BATCH_INSERT | BATCH_SEL_STORED, area, 2), 0) << inst().uerr_cod;
    std::map<uint32_t, int32_t> values;
    for (const auto& [pos, r] : contents().records) {
        int32_t v = 0;
        std::memcpy(&v, r.data() + 12, 4);
        values[id_of(r)] = v;
    }
    const std::map<uint32_t, int32_t> want = {{1, 1000}, {2, 1007}, {3, 1014}, {4, 1021}, {5, 1028}};
    EXPECT_EQ(values, want);
}

// When the keys of record j fail, record j and every record after it are
// freed: the file holds exactly the records whose keys are in place.
TEST_F(BatchWrite, AppendWhoseKeysFailKeepsNoRecordWithoutKeys)
{
    for (const Options& o : {kConfigs[0], kConfigs[2]}) {
        SCOPED_TRACE(o.name);
        make(o);
        seed(record(1, "aaaa", o.variable ? 40 : kFixed));
        std::vector<Bytes> batch;
        for (uint32_t id = 30; id < 34; ++id) batch.push_back(record(id, "tttt", o.variable ? 40 : kFixed));
        Bytes area;
        for (const Bytes& r : batch) append(area, stored_entry(r));
        {
            // the keys of the second record: its first index entry fails
            EngineCallFault fault(EngineCall::AddKeyPos, 3, kInjected);
            EXPECT_EQ(run(dat_, BATCH_INSERT | BATCH_SEL_STORED, area, 4), kInjected);
        }
        model_[id_of(batch[0])] = batch[0];
        expect_model();
    }
}

// Appending is for plain data files: a superfile member gets 48.
TEST_F(BatchWrite, AppendRefusesSuperfileMembers)
{
    make(kConfigs[0]);
    fcb()->hdr[hdroff::kSuperRole] = 2;
    EXPECT_EQ(run(dat_, BATCH_INSERT | BATCH_SEL_STORED, record(2, "bbbb"), 1), 48);
    fcb()->hdr[hdroff::kSuperRole] = 0;
    expect_model();
}

// ---- update --------------------------------------------------------------------

// The upsert: records whose key exists are rewritten (keeping their serial
// numbers where the set numbers records), the others added; words 0 and 1
// count them, 2 to 4 are 0.
TEST_F(BatchWrite, UpdateIsAnUpsert)
{
    for (const Options& o : kConfigs) {
        SCOPED_TRACE(o.name);
        make(o);
        for (uint32_t id = 1; id <= 4; ++id) seed(record(id, "orig", o.variable ? 30 + id : kFixed));
        std::vector<Bytes> batch = {record(2, "new2", o.variable ? 90 : kFixed, 6), record(7, "new7", o.variable ? 25 : kFixed),
                                    record(4, "new4", o.variable ? 20 : kFixed), record(9, "new9", o.variable ? 50 : kFixed, 6)};
        Bytes area;
        for (const Bytes& r : batch) append(area, update_entry(r));
        const uint32_t keep = o.serial ? BATCH_KEEP_SERIAL : 0;
        ASSERT_EQ(run(u(), BATCH_UPDATE | keep, area, 4), 0) << inst().uerr_cod;
        EXPECT_EQ(word(0), 2u);
        EXPECT_EQ(word(1), 2u);
        EXPECT_EQ(word(2), 0u);
        EXPECT_EQ(word(3), 0u);
        EXPECT_EQ(word(4), 0u);
        for (const Bytes& r : batch) {
            Bytes stored = r;
            if (o.serial && model_.count(id_of(r)) != 0)
                std::copy(model_[id_of(r)].begin() + 12, model_[id_of(r)].begin() + 16, stored.begin() + 12);
            model_[id_of(r)] = stored;
        }
        expect_model();
    }
}

// BATCH_KEY_GIVEN finds the record by the key given before the image, even
// when the image holds another key, and rewrites it with the image; the key
// comes as record bytes, or in key form with BATCH_KEY_FORM. BATCH_KEEP_SERIAL
// keeps the stored record's serial number.
TEST_F(BatchWrite, UpdateByGivenKeyAndKeptSerial)
{
    make(kConfigs[1]);
    for (uint32_t id = 1; id <= 3; ++id) seed(record(id, "orig"));
    const Bytes two = record(2, "xxxx");
    const Bytes raw_key(two.begin() + 4, two.begin() + 8);
    const Bytes renamed = record(12, "renm");
    Bytes area = update_entry(renamed, &raw_key);
    ASSERT_EQ(run(u(), BATCH_UPDATE | BATCH_KEY_GIVEN, area, 1), 0) << inst().uerr_cod;
    EXPECT_EQ(word(0), 1u);
    EXPECT_EQ(word(1), 0u);
    model_.erase(2);
    model_[12] = renamed;
    expect_model();

    // a key in key form; the new image's serial field gives way to the stored one
    const Bytes again = record(3, "agin");
    const Bytes stored_key = keyenc::unsigned_key(id_field(again), 4);
    area = update_entry(again, &stored_key);
    ASSERT_EQ(run(u(), BATCH_UPDATE | BATCH_KEY_GIVEN | BATCH_KEY_FORM | BATCH_KEEP_SERIAL, area, 1), 0);
    EXPECT_EQ(word(0), 1u);
    Bytes want = again;
    std::copy(model_[3].begin() + 12, model_[3].begin() + 16, want.begin() + 12);
    ASSERT_NE(want, again);
    model_[3] = want;
    expect_model();
    bool seen = false;
    for (const auto& [pos, r] : contents().records) {
        if (id_of(r) != id_of(want)) continue;
        EXPECT_EQ(r, want);
        seen = true;
    }
    EXPECT_TRUE(seen);
}

// With BATCH_SEL_STORED the entries of a variable-length file are stored
// units: the mark and entry length are passed over, the data length is the
// record's.
TEST_F(BatchWrite, UpdateTakesStoredUnits)
{
    make(kConfigs[3]);
    for (uint32_t id = 1; id <= 3; ++id) seed(record(id, "orig", 40));
    const std::vector<Bytes> batch = {record(2, "new2", 70, 6), record(5, "new5", 24)};
    Bytes area;
    for (const Bytes& r : batch) append(area, stored_entry(r));
    ASSERT_EQ(run(u(), BATCH_UPDATE | BATCH_SEL_STORED, area, 2), 0) << inst().uerr_cod;
    EXPECT_EQ(word(0), 1u);
    EXPECT_EQ(word(1), 1u);
    for (const Bytes& r : batch) model_[id_of(r)] = r;
    expect_model();
}

// A failing entry: the status word names the step, word 3 the entry's
// offset, the error stays in uerr_cod; the entries before it stay done.
TEST_F(BatchWrite, UpdateReportsTheFailingEntry)
{
    struct Case {
        const char* what;
        EngineCall call;   // Any: no fault
        uint32_t id;       // of the second entry: 1 exists, 8 does not
        bool cut;          // the area ends inside the second entry
        uint16_t code;
        uint32_t status;
    };
    const Case cases[] = {
        {"the rewrite", EngineCall::WriteRec, 1, false, kInjected, 1},
        {"the add", EngineCall::NewRec, 8, false, kInjected, 2},
        {"the area runs out", EngineCall::Any, 1, true, BATZ_ERR, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        make(kConfigs[0]);
        seed(record(1, "orig"));
        const Bytes first = record(5, "frst");
        Bytes area = update_entry(first);
        append(area, update_entry(record(c.id, "scnd")));
        if (c.cut) area.pop_back();
        int16_t rc;
        {
            // the first entry's add makes its own NEWREC and WRITEREC calls
            EngineCallFault fault(c.call, c.call == EngineCall::Any ? 0 : 2, kInjected);
            rc = run(u(), BATCH_UPDATE, area, 2);
        }
        EXPECT_EQ(rc, c.code);
        EXPECT_EQ(inst().uerr_cod, c.code);
        EXPECT_EQ(word(1), 1u);
        EXPECT_EQ(word(3), update_entry(first).size());
        EXPECT_EQ(word(4), c.status);
        model_[5] = first;
        expect_model();
    }
}

// A record the unique index holds no key for (its condition rejects it)
// cannot be there: it is added, never taken for the record whose key the
// entry before it had.
TEST_F(BatchWrite, UpdateAddsARecordWithoutKeyInTheIndex)
{
    make(kConfigs[0]);
    const char* names[] = {"lead", "id", "tag", "fix"};
    const uint16_t types[] = {KV_FSTRING, KV_INT4U, KV_FSTRING, KV_FSTRING};
    std::vector<DODA> doda(4);
    for (size_t i = 0; i < 4; ++i) {
        doda[i].fsymb = const_cast<char*>(names[i]);
        doda[i].ftype = types[i];
        doda[i].flen = 4;
        doda[i].fadr = 4 * i;
    }
    ASSERT_EQ(kvPutDoda(dat_, doda.data(), 4), 0) << inst().uerr_cod;
    ASSERT_EQ(kvSetIdxCondition(u(), "tag <> \"skip\""), 0) << inst().isamerr_cod;
    seed(record(1, "orig"));
    const std::vector<Bytes> batch = {record(5, "frst"), record(6, "skip"), record(7, "skip")};
    Bytes area;
    for (const Bytes& r : batch) append(area, update_entry(r));
    ASSERT_EQ(run(u(), BATCH_UPDATE, area, 3), 0) << inst().uerr_cod;
    EXPECT_EQ(word(0), 0u);
    EXPECT_EQ(word(1), 3u);
    std::map<uint32_t, Bytes> by_id;
    for (const auto& [pos, r] : contents().records) by_id[id_of(r)] = r;
    for (const Bytes& r : batch) model_[id_of(r)] = r;
    EXPECT_TRUE(by_id == model_) << describe(contents());
}

TEST_F(BatchWrite, UpdateRefusals)
{
    make(kConfigs[0]);
    seed(record(1, "orig"));
    const Bytes area = update_entry(record(1, "new."));
    EXPECT_EQ(run(d(), BATCH_UPDATE, area, 1), 775);
    EXPECT_EQ(run(dat_, BATCH_UPDATE, area, 1), 48);
    const int16_t rvmap = inst().key_maps[u()].kv_rvmap;
    inst().key_maps[u()].kv_rvmap = -1;
    EXPECT_EQ(run(u(), BATCH_UPDATE, area, 1), 614);
    inst().key_maps[u()].kv_rvmap = rvmap;
    expect_model();
}

// ---- delete --------------------------------------------------------------------

class BatchDelete : public BatchWrite {
protected:
    // Files an active retrieval batch on index U that kept the records of
    // these ids (in this order), none returned; with keys, key blocks from
    // the second entry on.
    void activate(const std::vector<uint32_t>& ids, bool keys = false)
    {
        BatchState& b = inst().batch;
        b.operation = BATCH_READ;
        b.file = u();
        b.position_width = 4;
        const Contents c = contents();
        for (size_t i = 0; i < ids.size(); ++i) {
            for (const auto& [pos, r] : c.records) {
                if (id_of(r) != ids[i]) continue;
                const Bytes key = keyenc::unsigned_key(id_field(r), 4);
                const bool keyed = keys && i > 0;
                ASSERT_EQ(kvbatchKeep(0, pos, keyed ? key.data() : nullptr, 4), 0);
            }
        }
        b.kept = b.pending = static_cast<uint32_t>(ids.size());
        b.resume = b.kept_head;
    }
    int16_t remove() { return run(u(), BATCH_DELETE, Bytes{}, 0); }
};

// Every kept record goes with its keys, in list order; word 2 counts them
// and the batch ends with the release mark. A batch with records still
// pending (some returned) refuses with 425.
TEST_F(BatchDelete, DeletesEveryKeptRecord)
{
    for (const Options& o : {kConfigs[0], kConfigs[1], kConfigs[3]}) {
        SCOPED_TRACE(o.name);
        make(o);
        for (uint32_t id = 1; id <= 6; ++id) seed(record(id, "tttt", o.variable ? 20 + 5 * id : kFixed, 6));
        activate({5, 2, 6}, true);
        inst().batch.pending = 2;   // one returned
        EXPECT_EQ(remove(), BATA_ERR);
        inst().batch.pending = 3;
        ASSERT_EQ(remove(), 0) << inst().isamerr_cod;
        EXPECT_EQ(word(2), 3u);
        EXPECT_EQ(inst().sysiocod, 0xFCB4u);
        EXPECT_EQ(inst().batch.operation, 0u);
        for (uint32_t id : {5u, 2u, 6u}) model_.erase(id);
        expect_model();
    }
}

// A delete that fails part way keeps the batch active with the records not
// yet deleted; asked again it deletes only those, never the record an add
// has put since at a position deleted before.
TEST_F(BatchDelete, RetryAfterAFailureDeletesOnlyWhatIsLeft)
{
    for (const Options& o : {kConfigs[0], kConfigs[2]}) {
        SCOPED_TRACE(o.name);
        make(o);
        for (uint32_t id = 1; id <= 5; ++id) seed(record(id, "tttt", o.variable ? 30 : kFixed));
        activate({2, 4, 5});
        {
            EngineCallFault fault(o.variable ? EngineCall::FreeVarRec : EngineCall::FreeRec, 2, kInjected);
            EXPECT_EQ(remove(), kInjected);
        }
        EXPECT_EQ(inst().batch.operation, static_cast<uint32_t>(BATCH_READ));
        EXPECT_EQ(inst().batch.kept, 2u);
        EXPECT_EQ(inst().batch.pending, 2u);
        model_.erase(2);
        expect_model();

        // an add takes the space record 2 left
        seed(record(9, "newr", o.variable ? 30 : kFixed));
        ASSERT_EQ(remove(), 0) << inst().isamerr_cod;
        EXPECT_EQ(word(2), 2u);
        model_.erase(4);
        model_.erase(5);
        expect_model();
    }
}

// The delete with its k-th engine call failed, for every k it reaches: the
// kept records before the failing one are gone, the rest stay kept and
// stored with their keys.
TEST_F(BatchDelete, EveryCallFailedInTurn)
{
    for (const Options& o : {kConfigs[1], kConfigs[3]}) {
        make(o);
        for (uint32_t k = 1;; ++k) {
            SCOPED_TRACE(std::string(o.name) + " call " + std::to_string(k));
            const uint32_t fresh = 0x100 * k;
            for (uint32_t id = fresh; id < fresh + 4; ++id) seed(record(id, "tttt", o.variable ? 30 + id % 7 : kFixed, 6));
            const std::vector<uint32_t> ids = {fresh + 2, fresh, fresh + 3};
            activate(ids, k % 2 == 0);
            int16_t rc;
            bool fired;
            {
                EngineCallFault fault(EngineCall::Any, k, kInjected);
                rc = remove();
                fired = fault.failures() != 0;
            }
            const size_t done = ids.size() - inst().batch.kept;
            EXPECT_EQ(rc != 0, fired);
            EXPECT_EQ(inst().batch.operation != 0, fired);
            for (size_t i = 0; i < done; ++i) model_.erase(ids[i]);
            expect_model();
            if (!fired) break;
            EXPECT_EQ(kvbatchRequest(static_cast<uint16_t>(u()), nullptr, nullptr, 0, BATCH_FREE), 0);
        }
    }
}

// ---- round trips through the retrieval ------------------------------------------

// A physical-order chunk of BATCH_SEL_RECORDS (or BATCH_SEL_STORED) fed as
// it is to BATCH_INSERT of the same selection reproduces its records in
// another set, keys and all.
TEST_F(BatchWrite, RetrievedChunkInsertsAsItIs)
{
    for (uint32_t selection : {BATCH_SEL_RECORDS, BATCH_SEL_STORED}) {
        for (const Options& o : kConfigs) {
            SCOPED_TRACE(std::string(o.name) + (selection == BATCH_SEL_STORED ? ", stored" : ", records"));
            make(o);
            for (uint32_t id = 1; id <= 7; ++id) seed(record(id, id % 3 ? "tag1" : "tag2", o.variable ? 20 + 9 * id : kFixed, id % 2 ? 6 : 0));
            Bytes chunk(65536);
            uint8_t read[32] = {};
            ASSERT_EQ(kvbatchRequest(static_cast<uint16_t>(dat_), read, chunk.data(), static_cast<int32_t>(chunk.size()),
                                     BATCH_READ | selection | BATCH_BY_PHYSICAL),
                      0)
                << inst().isamerr_cod;
            const uint32_t placed = kvbatchword(read, batchreq::kPlaced);
            ASSERT_EQ(placed, 7u);
            kvbatchRequest(static_cast<uint16_t>(dat_), nullptr, nullptr, 0, BATCH_FREE);

            another_set();
            ASSERT_EQ(run(dat_, BATCH_INSERT | selection, chunk, placed), 0) << inst().isamerr_cod;
            expect_model();
        }
    }
}

// BATCH_DELETE of a new selection deletes every record it selects and
// leaves no batch behind; when it fails the batch stays active.
TEST_F(BatchWrite, DeleteOfANewSelection)
{
    for (const Options& o : {kConfigs[1], kConfigs[3]}) {
        SCOPED_TRACE(o.name);
        make(o);
        for (uint32_t id = 1; id <= 6; ++id) seed(record(id, "tttt", o.variable ? 25 + id : kFixed, 6));
        uint8_t block[32] = {};
        const uint16_t key_length = 4;
        std::memcpy(block + batchreq::kKeyLength, &key_length, 2);
        const Bytes from = record(4, "....");
        std::memcpy(block + batchreq::kKey, from.data() + 4, 4);
        ASSERT_EQ(kvbatchRequest(static_cast<uint16_t>(u()), block, nullptr, 0, BATCH_DELETE | BATCH_BY_KEY_UP), 0)
            << inst().isamerr_cod;
        EXPECT_EQ(kvbatchword(block, batchreq::kPlaced), 3u);
        EXPECT_EQ(inst().batch.operation, 0u);
        for (uint32_t id : {4u, 5u, 6u}) model_.erase(id);
        expect_model();

        // a delete that fails part way keeps its batch, with the records
        // not deleted, for the caller to free
        {
            EngineCallFault fault(o.variable ? EngineCall::FreeVarRec : EngineCall::FreeRec, 2, kInjected);
            const Bytes two = record(2, "....");
            std::memcpy(block + batchreq::kKey, two.data() + 4, 4);
            EXPECT_EQ(kvbatchRequest(static_cast<uint16_t>(u()), block, nullptr, 0, BATCH_DELETE | BATCH_BY_KEY_UP),
                      kInjected);
        }
        EXPECT_EQ(kvbatchword(block, batchreq::kPlaced), 1u);
        EXPECT_EQ(inst().batch.operation, static_cast<uint32_t>(BATCH_DELETE));
        EXPECT_EQ(inst().batch.kept, 1u);
        model_.erase(2);
        expect_model();
        EXPECT_EQ(kvbatchRequest(static_cast<uint16_t>(u()), block, nullptr, 0, BATCH_DELETE), BATA_ERR);
        EXPECT_EQ(kvbatchRequest(static_cast<uint16_t>(u()), nullptr, nullptr, 0, BATCH_FREE), 0);
        expect_model();
    }
}

// ---- failures injected at every call -------------------------------------------

// Each operation with its k-th engine call failed, for every k that the
// operation reaches, one after the other on the same set: the set then
// holds the model's records up to the entry that failed, every key
// matching a record, and the operation answers the injected code.
TEST_F(BatchWrite, EveryCallFailedInTurn)
{
    enum class Op { Insert, Append, Update };
    for (const Options& o : {kConfigs[0], kConfigs[3]}) {
        for (Op op : {Op::Insert, Op::Append, Op::Update}) {
            make(o);
            for (uint32_t id = 1; id <= 3; ++id) seed(record(id, "orig", o.variable ? 40 : kFixed, 6));
            for (uint32_t k = 1;; ++k) {
                SCOPED_TRACE(std::string(o.name) + " op " + std::to_string(static_cast<int>(op)) + " call " +
                             std::to_string(k));
                // an update rewrites 2 and 3 and adds two new ids; inserts take new ids only
                const uint32_t fresh = 0x100 * k;   // the id bytes stay below 0x80
                const std::vector<uint32_t> ids = op == Op::Update ? std::vector<uint32_t>{2, fresh, 3, fresh + 1}
                                                                   : std::vector<uint32_t>{fresh, fresh + 1, fresh + 2};
                std::vector<Bytes> batch;
                for (uint32_t id : ids) batch.push_back(record(id, k % 2 ? "odd." : "even", o.variable ? 30 + id % 50 : kFixed, 6));
                Bytes area;
                std::vector<size_t> offsets;
                for (const Bytes& r : batch) {
                    const Bytes e = op == Op::Insert ? record_entry(r) : op == Op::Append ? stored_entry(r) : update_entry(r);
                    offsets.push_back(area.size() + e.size() - r.size());
                    append(area, e);
                }
                const int16_t file = op == Op::Update ? u() : dat_;
                const uint32_t mode = op == Op::Insert   ? BATCH_INSERT | BATCH_SEL_RECORDS
                                      : op == Op::Append ? BATCH_INSERT | BATCH_SEL_STORED
                                                         : BATCH_UPDATE;
                int16_t rc;
                bool fired;
                {
                    EngineCallFault fault(EngineCall::Any, k, kInjected);
                    rc = run(file, mode, area, static_cast<uint32_t>(batch.size()));
                    fired = fault.failures() != 0;
                }
                // how many entries are done: all, or those before the failing one
                size_t done = batch.size();
                if (fired) {
                    EXPECT_NE(rc, 0);
                    if (op == Op::Update) {
                        done = word(0) + word(1);
                    } else {
                        done = 0;
                        for (const auto& [pos, r] : contents().records)
                            if (id_of(r) >= fresh && id_of(r) < fresh + 4) ++done;
                    }
                } else {
                    EXPECT_EQ(rc, 0);
                }
                for (size_t i = 0; i < done; ++i) {
                    Bytes stored = area_bytes(offsets[i], batch[i].size());
                    model_[id_of(stored)] = stored;
                }
                expect_model();
                if (!fired) break;
            }
        }
    }
}

// Appends and updates with the k-th allocation of the platform failing, for
// every k they reach (the image block of a compressed file among them):
// whatever the code, the set holds the model's records up to the entry that
// failed, with their keys.
TEST_F(BatchWrite, AllocationFailuresInTurn)
{
    for (const Options& o : {kConfigs[0], kConfigs[3]}) {
        for (const bool update : {false, true}) {
            make(o);
            for (uint32_t id = 1; id <= 3; ++id) seed(record(id, "orig", o.variable ? 40 : kFixed, 6));
            int failed = 0;
            for (int k = 1; k < 400; ++k) {
                SCOPED_TRACE(std::string(o.name) + ", allocation " + std::to_string(k) +
                             (update ? ", update" : ", append"));
                const auto fresh = static_cast<uint32_t>(0x100 * k);
                const std::vector<uint32_t> ids =
                    update ? std::vector<uint32_t>{2, fresh, 3} : std::vector<uint32_t>{fresh, fresh + 1, fresh + 2};
                std::vector<Bytes> batch;
                Bytes area;
                std::vector<size_t> offsets;
                for (uint32_t id : ids) {
                    batch.push_back(record(id, k % 2 ? "odd." : "even", o.variable ? 30 + id % 40 : kFixed, 6));
                    const Bytes e = update ? update_entry(batch.back()) : stored_entry(batch.back());
                    offsets.push_back(area.size() + e.size() - batch.back().size());
                    append(area, e);
                }
                int16_t rc;
                {
                    SeamGuard guard;
                    countdown_fault::install_memory();
                    countdown_fault::arm(k);
                    rc = run(update ? u() : dat_, update ? BATCH_UPDATE : BATCH_INSERT | BATCH_SEL_STORED, area,
                             static_cast<uint32_t>(batch.size()));
                    countdown_fault::countdown = 0;
                }
                size_t done = batch.size();
                if (rc != 0) {
                    ++failed;
                    if (update) {
                        done = word(0) + word(1);
                    } else {
                        done = 0;
                        for (const auto& [pos, r] : contents().records)
                            if (id_of(r) >= fresh && id_of(r) < fresh + 3) ++done;
                    }
                }
                for (size_t i = 0; i < done; ++i) {
                    Bytes stored = area_bytes(offsets[i], batch[i].size());
                    model_[id_of(stored)] = stored;
                }
                expect_model();
                if (!countdown_fault::fired) break;
            }
            if (o.compressed && !update) {
                EXPECT_GT(failed, 0) << "no allocation failed";
            }
        }
    }
}

}  // namespace
