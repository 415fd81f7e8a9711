// Batch retrieval against the ISAM model: every kind with every selection
// it takes, on fixed- and variable-length files with 4- and 8-byte
// positions (and a file of fixed images stored as variable-length
// records), chunk by chunk through buffers of one entry, of 3.5 entries
// and of plenty; what each chunk holds is read back by the batch codec and
// compared with the records the model selects. Then the codes a
// retrieval ends with, partial records, filters and what a later chunk
// reads.
//
// The set: a record of 16 fixed bytes, u32 id at 0 (unique index U), a
// 2-byte group at 4 (index G with duplicates), a text at 6; on a
// variable-length file a tail of id % 23 bytes follows.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/instance.h"
#include "files/fcb.h"
#include "files/header.h"
#include "files/records.h"
#include "files/xcreblk.h"
#include "isam/batch.h"
#include "isam/ifilset.h"
#include "isam/isam.h"
#include "isam/range.h"
#include "isam/reads.h"
#include "isam/records.h"
#include "support/batch_codec.h"

#include "ifilset_fixture.h"
#include "isam/isam_model.h"

namespace {

using batchcodec::Entry;
using batchcodec::Format;
using isammodel::BatchRow;
using isammodel::Bytes;
using setfix::inst;

constexpr uint16_t kRecLen = 16;
constexpr int kU = 0;
constexpr int kG = 1;

struct Config {
    const char* name;
    bool variable;
    int pos_width;
    bool flexible = false;   // fixed images stored as variable-length records
};

const isammodel::IndexSpec kUSpec{"U", {{0, 4, isammodel::kModeUnsigned}}, false, 0, ' ', false};
const isammodel::IndexSpec kGSpec{"G", {{4, 2, isammodel::kModeBytes}}, true, 0, ' ', false};

Bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

uint32_t id_of(const Bytes& image)
{
    uint32_t id;
    std::memcpy(&id, image.data(), 4);
    return id;
}

class RetrieveSet : public setfix::IsamSetTest {
protected:
    void make(const Config& c)
    {
        cfg_ = c;
        const std::string name = path(c.variable ? "bv" : "bf");
        segs_[0] = ISEG{0, 4, 1};
        segs_[1] = ISEG{4, 2, 0};
        idx_[0] = IIDX{};
        idx_[0].ikeylen = 4;
        idx_[0].inumseg = 1;
        idx_[0].isegarr = &segs_[0];
        idx_[1] = IIDX{};
        idx_[1].ikeylen = static_cast<int16_t>(2 + c.pos_width);
        idx_[1].ikeydup = 1;
        idx_[1].inumseg = 1;
        idx_[1].isegarr = &segs_[1];
        gname_ = name + "_g";
        idx_[1].aidxnam = gname_.data();
        name_ = name;
        IFIL& ifil = ifil_;
        ifil = IFIL{};
        ifil.pfilnam = name_.data();
        ifil.dfilno = -1;
        ifil.dreclen = kRecLen;
        ifil.dfilmod = c.variable || c.flexible ? 0x4 : 0;
        ifil.dnumidx = 2;
        ifil.iidxarr = idx_;
        ifil.tfilno = -1;
        XCREblk x[3] = {};
        if (c.pos_width == 8)
            for (XCREblk& b : x) b.x8mode = 0x40;
        if (c.flexible) x[0].callopts |= kXcOptVarOption;
        ASSERT_EQ(kvCreateIfilXcre(&ifil, nullptr, nullptr, 0, nullptr, nullptr, x), 0) << inst().isamerr_cod;
        dat_ = ifil.tfilno;
        if (c.flexible) {
            ASSERT_EQ(hdr_filetype(fcb()), 2);
            ASSERT_NE(xget32(fcb(), xhdroff::kFileFeatures) & 0x400u, 0u);
        }
        if (!c.variable) {
            const char* names[] = {"id", "grp", "txt"};
            const uint16_t types[] = {KV_INT4U, KV_FSTRING, KV_FSTRING};
            const uint16_t lengths[] = {4, 2, 10};
            const uint64_t at[] = {0, 4, 6};
            std::vector<DODA> doda(3);
            for (size_t i = 0; i < 3; ++i) {
                doda[i].fsymb = const_cast<char*>(names[i]);
                doda[i].ftype = types[i];
                doda[i].flen = lengths[i];
                doda[i].fadr = at[i];
            }
            ASSERT_EQ(kvPutDoda(dat_, doda.data(), 3), 0);
        }
        inst().user_profile &= ~1;
        isammodel::SetSpec spec;
        spec.reclen = kRecLen;
        spec.indexes = {kUSpec, kGSpec};
        spec.pos_width = c.pos_width;
        spec.variable = c.variable;
        model_ = std::make_unique<isammodel::IsamModel>(spec);
    }
    int16_t u() const { return static_cast<int16_t>(dat_ + 1); }
    int16_t g() const { return static_cast<int16_t>(dat_ + 2); }
    FCB* fcb() const { return inst().fcb_table[dat_]; }

    Bytes image(uint32_t id, char group) const
    {
        Bytes r(kRecLen, 0);
        std::memcpy(r.data(), le32(id).data(), 4);
        r[4] = static_cast<uint8_t>(group);
        r[5] = '.';
        const std::string t = "t" + std::to_string(id * 7);
        std::memcpy(r.data() + 6, t.data(), std::min<size_t>(t.size(), 10));
        if (cfg_.variable)
            for (uint32_t i = 0; i < id % 23; ++i) r.push_back(static_cast<uint8_t>('a' + (id + i) % 26));
        return r;
    }
    void add(uint32_t id, char group)
    {
        Bytes r = image(id, group);
        const int16_t rc = cfg_.variable ? kvAddVarRecord(dat_, r.data(), static_cast<uint32_t>(r.size()))
                                         : kvAddRecord(dat_, r.data());
        ASSERT_EQ(rc, 0) << id;
        ASSERT_EQ(model_->add_placed(r, fcb()->isam_curpos).code, 0);
    }
    void remove(uint32_t id)
    {
        Bytes key = le32(id);
        Bytes buf(256);
        uint32_t length = static_cast<uint32_t>(buf.size());
        const int16_t rc = cfg_.variable ? kvReadEqualVar(u(), key.data(), buf.data(), &length)
                                         : kvReadEqual(u(), key.data(), buf.data());
        ASSERT_EQ(rc, 0) << id;
        ASSERT_EQ(cfg_.variable ? kvDeleteVarRecord(dat_) : kvDeleteRecord(dat_), 0);
        ASSERT_EQ(model_->read_at(fcb()->isam_curpos).code, 0);
        ASSERT_EQ(model_->del().code, 0);
    }
    // 40 records with ids 1..40 in a mixed order, groups A to D; every
    // seventh id deleted again, so that the file has holes.
    void populate()
    {
        for (uint32_t k = 0; k < 40; ++k) {
            const uint32_t id = (k * 17) % 40 + 1;
            add(id, static_cast<char>('A' + id % 4));
        }
        for (uint32_t id = 7; id <= 40; id += 7) remove(id);
    }
    Format format(uint32_t selection, int index) const
    {
        Format f;
        f.selection = selection;
        f.pos_width = cfg_.pos_width;
        f.variable = cfg_.variable;
        f.fixed_length = kRecLen;
        f.key_length = index == kU ? 4u : static_cast<uint32_t>(2 + cfg_.pos_width);
        return f;
    }
    std::vector<Entry> expected(const Format& f, const std::vector<BatchRow>& rows) const
    {
        std::vector<Entry> out;
        for (const BatchRow& r : rows) out.push_back(batchcodec::make_entry(f, r.pos, r.image, r.key));
        return out;
    }

    // Runs a retrieval to its end: the first request (made afresh by
    // `block`, extended when it says so), then BATCH_NEXT until 428; every
    // chunk decoded and appended. False with a message on a code that is
    // neither.
    struct Request {
        batchcodec::Plain plain;
        std::unique_ptr<batchcodec::Extended> ext;
        uint8_t* data() { return ext ? ext->data() : plain.data(); }
        uint32_t placed() const { return ext ? ext->placed() : plain.placed(); }
    };
    bool run(int16_t file, uint32_t mode, const std::function<void(Request&)>& fill, const Format& f, size_t size,
             std::vector<Entry>* got, std::string* why, int* chunks = nullptr)
    {
        Request q;
        fill(q);
        Bytes buffer(size);
        got->clear();
        int16_t rc = q.ext ? kvbatchRequest(static_cast<uint16_t>(file), q.data(), buffer.data(),
                                            static_cast<int32_t>(size), BATCH_EXTENDED)
                           : kvbatchRequest(static_cast<uint16_t>(file), q.data(), buffer.data(),
                                            static_cast<int32_t>(size), mode);
        int n = 0;
        while (rc == 0) {
            ++n;
            std::string e;
            auto part = batchcodec::decode(f, buffer.data(), size, q.placed(), &e);
            if (!part) return *why = "chunk " + std::to_string(n) + ": " + e, false;
            got->insert(got->end(), part->begin(), part->end());
            if (q.ext) batchcodec::set_word(q.data(), 0, (mode & ~BATCH_OPERATION) | BATCH_NEXT);
            rc = kvbatchRequest(static_cast<uint16_t>(file), q.data(), buffer.data(), static_cast<int32_t>(size),
                                q.ext ? BATCH_EXTENDED : BATCH_NEXT);
            if (n > 500) return *why = "no end", false;
        }
        if (chunks != nullptr) *chunks = n;
        if (rc != BATE_ERR) return *why = "code " + std::to_string(rc) + " after " + std::to_string(n), false;
        if (inst().batch.operation != 0) return *why = "the batch stays active", false;
        return true;
    }

    Config cfg_{};
    std::string name_, gname_;
    ISEG segs_[2];
    IIDX idx_[2];
    IFIL ifil_{};
    int16_t dat_ = -1;
    std::unique_ptr<isammodel::IsamModel> model_;
};

class BatchOracle : public RetrieveSet, public ::testing::WithParamInterface<Config> {};

// Every kind with each selection it takes: the chunks of BATCH_NEXT
// through small buffers, put together, are the entries of one large
// buffer and the model's records.
TEST_P(BatchOracle, ChunksEqualOneBufferAndTheModel)
{
    make(GetParam());
    populate();
    const int w = cfg_.pos_width;
    // positions: some deleted, out of order, then a 0 that ends the list
    std::vector<uint64_t> positions;
    for (const auto& [pos, image] : model_->records()) positions.push_back(pos);
    std::reverse(positions.begin(), positions.end());
    positions.resize(12);
    positions.insert(positions.begin() + 3, positions[5] + 0);   // listed twice
    // a deleted fixed-length record is passed over
    if (!cfg_.variable && !cfg_.flexible) positions.insert(positions.begin() + 6, model_->free_stack().front());
    positions.push_back(0);
    positions.push_back(positions[0]);
    // keys on the duplicates index stand for their value's first record
    auto group_key = [w](char c) {
        Bytes k{static_cast<uint8_t>(c), '.'};
        k.resize(2 + static_cast<size_t>(w), 0);
        return k;
    };
    const std::vector<Bytes> group_keys = {group_key('C'), group_key('Z'), group_key('A'), group_key('B')};
    const std::vector<Bytes> id_keys = {le32(33), le32(7), le32(2), le32(40)};
    auto between = [](const Bytes& r) { return id_of(r) >= 10 && id_of(r) <= 30; };

    struct Kind {
        const char* what;
        int16_t file;
        int index;
        uint32_t kind;
        std::vector<uint32_t> selections;
        std::function<void(Request&, uint32_t mode)> fill;
        std::vector<BatchRow> rows;
    };
    const Bytes b_key{'B', 0, 0, 0, 0, 0, 0, 0, 0, 0};
    std::vector<Kind> kinds;
    kinds.push_back({"prefix", g(), kG, 0, {0x20, 0x08, 0x40, 0x80},
                     [&](Request& q, uint32_t) { q.plain.set_key(b_key, 1); }, model_->batch_prefix(kG, b_key, 1)});
    kinds.push_back({"key up", u(), kU, BATCH_BY_KEY_UP, {0x20, 0x08, 0x40, 0x80},
                     [&](Request& q, uint32_t) { q.plain.set_key(le32(20), 4); },
                     model_->batch_from(kU, le32(20), false)});
    kinds.push_back({"key down", g(), kG, BATCH_BY_KEY_DOWN, {0x20, 0x40, 0x80},
                     [&](Request& q, uint32_t) { q.plain.set_key(group_key('C'), static_cast<uint16_t>(2 + w)); },
                     model_->batch_from(kG, group_key('C'), true)});
    kinds.push_back({"positions", dat_, -1, BATCH_BY_POSITIONS, {0x20, 0x08},
                     [&](Request& q, uint32_t) { q.plain.set_positions(positions, w); },
                     model_->batch_positions(positions)});
    kinds.push_back({"keys on the duplicates index", g(), kG, BATCH_BY_KEYS, {0x20, 0x40, 0x80, 0x08},
                     [&](Request& q, uint32_t) { q.plain.set_keys(group_keys); }, model_->batch_keys(kG, group_keys)});
    kinds.push_back({"keys on the unique index", u(), kU, BATCH_BY_KEYS, {0x20, 0x80},
                     [&](Request& q, uint32_t) { q.plain.set_keys(id_keys); }, model_->batch_keys(kU, id_keys)});
    kinds.push_back({"physical", dat_, -1, BATCH_BY_PHYSICAL, {0x20, 0x08, 0x40, 0x200000},
                     [&](Request& q, uint32_t) { q.plain.set_start(0); }, model_->batch_physical(0)});
    for (bool reverse : {false, true}) {
        kinds.push_back({reverse ? "range backward" : "range", u(), kU, BATCH_BY_RANGE | (reverse ? BATCH_REVERSE : 0),
                         {0x20, 0x08, 0x40, 0x80},
                         [&](Request& q, uint32_t mode) {
                             q.ext = std::make_unique<batchcodec::Extended>(mode);
                             q.ext->set_range(le32(10), le32(30), {OP_BETWEEN});
                         },
                         model_->batch_where(kU, between, reverse)});
    }

    for (const Kind& k : kinds) {
        ASSERT_FALSE(k.rows.empty()) << k.what;
        for (uint32_t sel : k.selections) {
            const uint32_t mode = BATCH_READ | k.kind | sel;
            const Format f = format(sel, k.index);
            const std::vector<Entry> want = expected(f, k.rows);
            size_t biggest = 0;
            for (const Entry& e : want) biggest = std::max(biggest, batchcodec::entry_size(f, e));
            for (size_t size : {biggest, biggest * 7 / 2, size_t{65536}}) {
                SCOPED_TRACE(std::string(k.what) + " selection " + std::to_string(sel) + " buffer " +
                             std::to_string(size));
                std::vector<Entry> got;
                std::string why;
                int chunks = 0;
                const bool ok = run(k.file, mode, [&](Request& q) { k.fill(q, mode); }, f, size, &got, &why, &chunks);
                ASSERT_TRUE(ok) << why;
                EXPECT_EQ(got, want);
                if (size == biggest) {
                    EXPECT_GE(chunks, static_cast<int>(want.size()) / 2);
                }
                if (size == 65536) {
                    EXPECT_EQ(chunks, 1);
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Files, BatchOracle,
                         ::testing::Values(Config{"fixed4", false, 4}, Config{"fixed8", false, 8},
                                           Config{"variable4", true, 4}, Config{"variable8", true, 8},
                                           Config{"flexible4", false, 4, true}),
                         [](const auto& info) { return std::string(info.param.name); });

class BatchRetrieve : public RetrieveSet {
protected:
    void SetUp() override
    {
        RetrieveSet::SetUp();
        make(Config{"fixed4", false, 4});
        populate();
    }
    int16_t request(int16_t file, uint8_t* block, Bytes& buffer, uint32_t mode)
    {
        return kvbatchRequest(static_cast<uint16_t>(file), block, buffer.data(), static_cast<int32_t>(buffer.size()),
                              mode);
    }
};

// A buffer too small for the first record: 429 with the size it needs,
// the batch stays active, and BATCH_NEXT with that size returns the
// record, for a kind continued from the kept list and for a key scan.
TEST_F(BatchRetrieve, TooSmallForTheFirstRecordThenNextReturnsIt)
{
    const Format f = format(BATCH_SEL_RECORDS, kU);
    for (uint32_t kind : {0u, BATCH_BY_KEY_UP}) {
        SCOPED_TRACE(kind);
        batchcodec::Plain q;
        q.set_key(le32(5), 4);
        Bytes small(10);
        const uint32_t mode = BATCH_READ | kind | BATCH_SEL_RECORDS | BATCH_RETURN_SIZE;
        ASSERT_EQ(request(u(), q.data(), small, mode), BATZ_ERR);
        EXPECT_EQ(q.kept(), 4u + kRecLen);
        EXPECT_EQ(q.placed(), 0u);
        EXPECT_NE(inst().batch.operation, 0u);
        Bytes room(q.kept());
        ASSERT_EQ(request(u(), q.data(), room, BATCH_NEXT), 0);
        ASSERT_EQ(q.placed(), 1u);
        const auto got = batchcodec::decode(f, room.data(), room.size(), 1);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->front().data, image(5, 'B'));
        if (kind == BATCH_BY_KEY_UP) {
            EXPECT_EQ(q.key(4), (Bytes{0, 0, 0, 5}));   // the key continued from
        }
        ASSERT_EQ(request(u(), q.data(), room, BATCH_FREE), 0);
    }
}

// A key scan continued chunk by chunk keeps each record once: its kept
// list is what it returned, and the record it stopped at.
TEST_F(BatchRetrieve, ContinuedScanKeepsEachRecordOnce)
{
    for (uint32_t sel : {BATCH_SEL_RECORDS, BATCH_SEL_KEYS}) {
        SCOPED_TRACE(sel);
        const Format f = format(sel, kU);
        const std::vector<BatchRow> rows = model_->batch_from(kU, le32(30), false);
        batchcodec::Plain q;
        q.set_key(le32(30), 4);
        Bytes one(batchcodec::entry_size(f, batchcodec::make_entry(f, 0, rows[0].image, rows[0].key)));
        int16_t rc = request(u(), q.data(), one, BATCH_READ | BATCH_BY_KEY_UP | sel);
        std::vector<uint64_t> returned;
        while (rc == 0) {
            ASSERT_EQ(q.placed(), 1u);
            returned.push_back(batchcodec::decode(f, one.data(), one.size(), 1)->front().pos);
            std::vector<uint64_t> kept;
            const BatchState& b = inst().batch;
            bool keyed = false;
            for (const BatchKept* e = b.kept_head; e != nullptr; e = e->next) {
                keyed = keyed || e == b.first_keyed;
                kept.push_back(keyed ? batchcodec::word(e->key_block, 0) : e->pos.low);
            }
            std::vector<uint64_t> want = returned;
            if (b.resume_key != nullptr) want.push_back(rows[returned.size()].pos);
            ASSERT_EQ(kept, want);
            rc = request(u(), q.data(), one, BATCH_NEXT);
        }
        EXPECT_EQ(rc, BATE_ERR);
        EXPECT_EQ(returned.size(), rows.size());
    }
}

// Retrievals that select nothing leave the batch active until it is freed:
// a prefix no key has (101), a physical start off a record boundary (767).
TEST_F(BatchRetrieve, NothingSelectedKeepsTheBatchActive)
{
    Bytes buffer(256);
    batchcodec::Plain none;
    none.set_key({'Q', 0, 0, 0, 0, 0}, 1);
    batchcodec::Plain off;
    off.set_start(model_->records().begin()->first + 1);
    const struct {
        const char* what;
        int16_t file;
        uint8_t* block;
        uint32_t mode;
        int16_t code;
    } cases[] = {
        {"prefix of no key", g(), none.data(), BATCH_READ | BATCH_SEL_RECORDS, 101},
        {"start off a record", dat_, off.data(), BATCH_READ | BATCH_BY_PHYSICAL | BATCH_SEL_RECORDS, 767},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(request(c.file, c.block, buffer, c.mode), c.code);
        EXPECT_NE(inst().batch.operation, 0u);
        EXPECT_EQ(request(c.file, c.block, buffer, c.mode), BATA_ERR);
        EXPECT_EQ(request(c.file, c.block, buffer, BATCH_FREE), 0);
        EXPECT_EQ(inst().batch.operation, 0u);
    }
}

// A batch started without a selection keeps its records by position
// alone: a later chunk may ask for records, not for keys it never kept.
TEST_F(BatchRetrieve, ChunkSelectionOfABatchWithoutOne)
{
    batchcodec::Plain q;
    q.set_key({'B', 0, 0, 0, 0, 0}, 1);
    Bytes buffer(4096);
    ASSERT_EQ(request(g(), q.data(), buffer, BATCH_READ), 0);
    EXPECT_EQ(q.placed(), 0u);
    EXPECT_EQ(request(g(), q.data(), buffer, BATCH_NEXT), BATS_ERR);
    EXPECT_EQ(request(g(), q.data(), buffer, BATCH_NEXT | BATCH_SEL_KEYS), BATM_ERR);
    ASSERT_EQ(request(g(), q.data(), buffer, BATCH_NEXT | BATCH_SEL_RECORDS), 0);
    const Format f = format(BATCH_SEL_RECORDS, kG);
    const auto got = batchcodec::decode(f, buffer.data(), buffer.size(), q.placed());
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, expected(f, model_->batch_prefix(kG, {'B', 0, 0, 0, 0, 0}, 1)));
    EXPECT_EQ(request(g(), q.data(), buffer, BATCH_NEXT | BATCH_SEL_RECORDS), BATE_ERR);
}

// Later chunks of selection 0x80 come from the kept entries: records
// deleted after the selection still come back by position and key, while
// a selection of records drops them.
TEST_F(BatchRetrieve, LaterKeyChunksReadNoRecord)
{
    for (const auto& [sel, group] : {std::pair{BATCH_SEL_KEYS, 'A'}, std::pair{BATCH_SEL_RECORDS, 'C'}}) {
        SCOPED_TRACE(sel);
        const Bytes prefix{static_cast<uint8_t>(group), 0, 0, 0, 0, 0};
        const std::vector<BatchRow> rows = model_->batch_prefix(kG, prefix, 1);
        ASSERT_GE(rows.size(), 4u);
        const Format f = format(sel, kG);
        batchcodec::Plain q;
        q.set_key(prefix, 1);
        Bytes one(batchcodec::entry_size(f, batchcodec::make_entry(f, 0, rows[0].image, rows[0].key)));
        ASSERT_EQ(request(g(), q.data(), one, BATCH_READ | sel), 0);
        ASSERT_EQ(q.placed(), 1u);
        for (size_t i = 1; i < rows.size(); ++i) remove(id_of(rows[i].image));
        Bytes rest(4096);
        const int16_t rc = request(g(), q.data(), rest, BATCH_NEXT);
        if (sel == BATCH_SEL_KEYS) {
            ASSERT_EQ(rc, 0);
            ASSERT_EQ(q.placed(), rows.size() - 1);
            const auto got = batchcodec::decode(f, rest.data(), rest.size(), q.placed());
            ASSERT_TRUE(got);
            for (size_t i = 1; i < rows.size(); ++i) {
                EXPECT_EQ((*got)[i - 1].pos, rows[i].pos);
                EXPECT_EQ((*got)[i - 1].data, rows[i].key);
            }
            EXPECT_EQ(request(g(), q.data(), rest, BATCH_FREE), 0);
        } else {
            EXPECT_EQ(rc, BATE_ERR);   // every one left is dropped
            EXPECT_EQ(inst().batch.operation, 0u);
        }
    }
}

// An extended batch's filter passes over the records it rejects, in the
// first chunk and in every later one.
TEST_F(BatchRetrieve, FilterRejectionsArePassedOver)
{
    auto passes = [](const Bytes& r) { return id_of(r) > 20; };
    std::vector<BatchRow> rows = model_->batch_prefix(kG, {'B', 0, 0, 0, 0, 0}, 1);
    rows.erase(std::remove_if(rows.begin(), rows.end(), [&](const BatchRow& r) { return !passes(r.image); }), rows.end());
    ASSERT_GE(rows.size(), 2u);
    for (uint32_t kind : {0u, BATCH_BY_KEY_UP}) {
        SCOPED_TRACE(kind);
        const Format f = format(BATCH_SEL_RECORDS, kG);
        std::vector<Entry> got;
        std::string why;
        const uint32_t mode = BATCH_READ | kind | BATCH_SEL_RECORDS;
        const bool ok = run(
            g(), mode,
            [&](Request& q) {
                q.ext = std::make_unique<batchcodec::Extended>(mode);
                q.ext->set_key({'B', 0, 0, 0, 0, 0}, 1);
                q.ext->set_filter("id > 20");
            },
            f, 4 + kRecLen, &got, &why);
        ASSERT_TRUE(ok) << why;
        std::vector<BatchRow> want = rows;
        if (kind == BATCH_BY_KEY_UP) {
            want = model_->batch_from(kG, {'B', 0, 0, 0, 0, 0}, false);
            want.erase(std::remove_if(want.begin(), want.end(), [&](const BatchRow& r) { return !passes(r.image); }),
                       want.end());
        }
        EXPECT_EQ(got, expected(f, want));
        // the filter went with the batch
        Bytes buf(kRecLen);
        Bytes key = le32(2);
        EXPECT_EQ(kvReadEqual(u(), key.data(), buf.data()), 0);
    }
}

// A field list: the partial records keep the listed fields, in layout
// order, and a listed "$NULFLD$" becomes a bitmap of one bit per listed
// field; a list the layout cannot give is refused.
TEST_F(BatchRetrieve, FieldListGivesPartialRecords)
{
    // $NULFLD$, a, b, c, d (one byte each) and a text
    const char* names[] = {"$NULFLD$", "a", "b", "c", "d", "e"};
    const uint16_t types[] = {KV_ARRAY, KV_CHAR, KV_CHAR, KV_CHAR, KV_CHAR, KV_FSTRING};
    const uint16_t lengths[] = {1, 1, 1, 1, 1, 11};
    std::vector<DODA> doda(6);
    for (size_t i = 0; i < 6; ++i) {
        doda[i].fsymb = const_cast<char*>(names[i]);
        doda[i].ftype = types[i];
        doda[i].flen = lengths[i];
        doda[i].fadr = i;
    }
    ASSERT_EQ(kvPutDoda(dat_, doda.data(), 6), 0);
    const std::vector<BatchRow> rows = model_->batch_from(kU, le32(38), false);
    ASSERT_EQ(rows.size(), 3u);
    Format f = format(BATCH_SEL_RECORDS, kU);
    f.partial = true;
    {
        const uint32_t mode = BATCH_READ | BATCH_BY_KEY_UP | BATCH_SEL_RECORDS;
        batchcodec::Extended q(mode);
        q.set_key(le32(38), 4);
        q.set_fields({0, 1, 2, 4});
        Bytes buffer(256);
        ASSERT_EQ(kvbatchRequest(static_cast<uint16_t>(u()), q.data(), buffer.data(), 256, BATCH_EXTENDED), 0);
        ASSERT_EQ(q.placed(), 3u);
        const auto got = batchcodec::decode(f, buffer.data(), buffer.size(), 3);
        ASSERT_TRUE(got);
        for (size_t i = 0; i < 3; ++i) {
            const Bytes& r = rows[i].image;
            // the old bitmap's bits for a, b and d: bits 0, 1 and 3
            const uint8_t bits = static_cast<uint8_t>((r[0] & 1) | (r[0] & 2) | ((r[0] >> 1) & 4));
            EXPECT_EQ((*got)[i].length, 4u);
            EXPECT_EQ((*got)[i].data, (Bytes{bits, r[1], r[2], r[4]}));
        }
        kvbatchRequest(static_cast<uint16_t>(u()), q.data(), buffer.data(), 256, BATCH_FREE);
    }
    const struct {
        const char* what;
        std::vector<uint32_t> fields;
        int16_t code;
    } refusals[] = {
        {"more fields than the layout", {0, 1, 2, 3, 4, 5, 6}, 433},
        {"not ascending", {2, 1}, 430},
        {"twice", {1, 1}, 430},
        {"past the layout", {1, 9}, 430},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.what);
        batchcodec::Extended q(BATCH_READ | BATCH_BY_KEY_UP | BATCH_SEL_RECORDS);
        q.set_key(le32(1), 4);
        q.set_fields(c.fields);
        Bytes buffer(256);
        EXPECT_EQ(kvbatchRequest(static_cast<uint16_t>(u()), q.data(), buffer.data(), 256, BATCH_EXTENDED), c.code);
        EXPECT_EQ(inst().batch.operation, 0u);
        EXPECT_EQ(inst().batch.field_map, nullptr);
    }
}

// With BATCH_VERIFY_KEYS a record whose image no longer carries the key
// that found it is dropped; without, it comes back as it is.
TEST_F(BatchRetrieve, VerifyDropsARecordThatLostItsKey)
{
    const Bytes prefix{'A', 0, 0, 0, 0, 0};
    std::vector<BatchRow> rows = model_->batch_prefix(kG, prefix, 1);
    ASSERT_GE(rows.size(), 3u);
    // the record's image changed under its index entry (written below the
    // ISAM level, no key moved)
    Bytes changed = rows[1].image;
    changed[4] = 'Z';
    inst().high_word = static_cast<uint32_t>(rows[1].pos >> 32);
    ASSERT_EQ(WRITEREC(dat_, static_cast<uint32_t>(rows[1].pos), changed.data()), 0);
    const Format f = format(BATCH_SEL_RECORDS, kG);
    for (bool verify : {false, true}) {
        SCOPED_TRACE(verify);
        std::vector<BatchRow> want = rows;
        if (verify) want.erase(want.begin() + 1);
        else want[1].image = changed;
        std::vector<Entry> got;
        std::string why;
        const uint32_t mode = BATCH_READ | BATCH_SEL_RECORDS | (verify ? BATCH_VERIFY_KEYS : 0);
        ASSERT_TRUE(run(g(), mode, [&](Request& q) { q.plain.set_key(prefix, 1); }, f, 4 + kRecLen, &got, &why))
            << why;
        EXPECT_EQ(got, expected(f, want));
    }
}

// BATCH_AUTO_FREE ends a batch whose records have all been returned, and
// keeps one that has more to give.
TEST_F(BatchRetrieve, AutoFreeReleasesOnceEverythingIsReturned)
{
    Bytes big(4096);
    Bytes one(4 + kRecLen);
    const struct {
        const char* what;
        uint32_t kind;
        Bytes* buffer;
        bool released;
    } cases[] = {
        {"prefix, all placed", 0, &big, true},
        {"prefix, more kept", 0, &one, false},
        {"key scan to the end", BATCH_BY_KEY_UP, &big, true},
        {"key scan with more", BATCH_BY_KEY_UP, &one, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        batchcodec::Plain q;
        q.set_key({'B', 0, 0, 0, 0, 0}, 1);
        const uint32_t mode = BATCH_READ | c.kind | BATCH_SEL_RECORDS | BATCH_AUTO_FREE;
        ASSERT_EQ(request(g(), q.data(), *c.buffer, mode), 0);
        EXPECT_GT(q.placed(), 0u);
        EXPECT_EQ(inst().batch.operation == 0, c.released);
        if (c.released) {
            EXPECT_EQ(inst().sysiocod, 0xFCB4u);
        } else {
            EXPECT_EQ(request(g(), q.data(), *c.buffer, BATCH_FREE), 0);
        }
    }
}

// In a file of fixed images stored as variable-length records a first
// byte of 0xFF is data, not a deleted mark: such records come back from a
// scan, from the chunks of the kept list and in physical order.
TEST_F(RetrieveSet, FlexibleRecordsLeadingWithFFAreReturned)
{
    make(Config{"flexible4", false, 4, true});
    std::vector<Bytes> images;
    for (uint32_t id : {0x1FFu, 0x2FFu}) {
        images.push_back(image(id, 'A'));
        ASSERT_EQ(images.back()[0], 0xFF);
        ASSERT_EQ(kvAddRecord(dat_, images.back().data()), 0) << inst().isamerr_cod;
    }
    const Format f = format(BATCH_SEL_RECORDS, kU);
    const struct {
        const char* what;
        int16_t file;
        uint32_t kind;
        std::function<void(Request&)> fill;
    } cases[] = {
        {"key up", u(), BATCH_BY_KEY_UP, [&](Request& q) { q.plain.set_key(le32(1), 4); }},
        {"prefix", g(), 0, [&](Request& q) { q.plain.set_key({'A', 0, 0, 0, 0, 0}, 1); }},
        {"physical", dat_, BATCH_BY_PHYSICAL, [&](Request& q) { q.plain.set_start(0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Entry> got;
        std::string why;
        ASSERT_TRUE(run(c.file, BATCH_READ | c.kind | BATCH_SEL_RECORDS, c.fill, f, 4 + kRecLen, &got, &why)) << why;
        ASSERT_EQ(got.size(), images.size());
        for (size_t i = 0; i < images.size(); ++i) EXPECT_EQ(got[i].data, images[i]);
    }
}

// A variable-length file whose unit header was damaged on disk: the
// physical scan ends with the header check's failure at that unit and
// releases the batch; a chunk that ends before it returns its records.
TEST_F(RetrieveSet, PhysicalScanStopsAtADamagedUnit)
{
    make(Config{"variable4", true, 4});
    populate();
    const std::string file = fcb()->name;
    std::vector<uint64_t> positions;
    for (const auto& [pos, image] : model_->records()) positions.push_back(pos);
    const uint64_t damaged = positions[5];
    ASSERT_EQ(kvCloseIfil(&ifil_), 0);
    {
        std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
        ASSERT_TRUE(out.good()) << file;
        out.seekp(static_cast<std::streamoff>(damaged));
        const char mark[2] = {0x34, 0x12};
        out.write(mark, 2);
    }
    ifil_.tfilno = -1;
    ASSERT_EQ(kvOpenIfil(&ifil_), 0) << inst().isamerr_cod;
    dat_ = ifil_.tfilno;
    Bytes buffer(65536);
    batchcodec::Plain q;
    q.set_start(0);
    EXPECT_EQ(kvbatchRequest(static_cast<uint16_t>(dat_), q.data(), buffer.data(), 65536,
                             BATCH_READ | BATCH_BY_PHYSICAL | BATCH_SEL_POSITIONS),
              123);
    EXPECT_EQ(inst().batch.operation, 0u);
    // a buffer of four entries stops at the fifth record, before the
    // damage; the next chunk meets it
    batchcodec::Plain p;
    p.set_start(0);
    ASSERT_EQ(kvbatchRequest(static_cast<uint16_t>(dat_), p.data(), buffer.data(), 16,
                             BATCH_READ | BATCH_BY_PHYSICAL | BATCH_SEL_POSITIONS),
              0);
    ASSERT_EQ(p.placed(), 4u);
    const auto got = batchcodec::decode(format(BATCH_SEL_POSITIONS, -1), buffer.data(), 16, 4);
    ASSERT_TRUE(got);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ((*got)[i].pos, positions[i]);
    EXPECT_EQ(p.stop(), positions[4]);
    EXPECT_EQ(kvbatchRequest(static_cast<uint16_t>(dat_), p.data(), buffer.data(), 16, BATCH_NEXT), 123);
    EXPECT_EQ(inst().batch.operation, 0u);
}

}  // namespace
