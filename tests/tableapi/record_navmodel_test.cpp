// Records read, found, added, rewritten and deleted by seeded random steps
// against a model: the rows by offset and, for every index, the ordered
// multiset of (key, offset) that the test's own key encoder gives. Two
// records and a clone of the first (which shares its ISAM context) take
// turns; after each step the code, the image and the offset equal the
// model's, and every so often each index read from first to last equals
// the model's order. The sweep runs each add and rewrite again and again
// with a failure injected one engine call later each time: each failed try
// gives the injected code and leaves the table as the model has it. Now
// and then the release of a new record's lock fails once the engine has
// stored it: the add answers that failure and a retry stores nothing.
// KV_NAVMODEL_STEPS sets the steps per seed (2000), KV_NAVMODEL_SEEDS the
// seeds (8), KV_NAVMODEL_SWEEP_STEPS the swept steps per seed (150);
// KV_NAVMODEL_ROWS caps the rows (60; more spread the indexes over several
// nodes); KV_NAVMODEL_TRACE prints the records' model state after every
// step.
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <set>

#include "support/engine_call_fault.h"
#include "support/key_encoder.h"
#include "support/record_image_codec.h"
#include "tableapi/record_fixture.h"
#include "tableapi/recordnav.h"
#include "tableapi/recordwrite.h"

namespace {

using Bytes = keyenc::Bytes;
using recimage::Value;

int env_or(const char* name, int fallback)
{
    const char* v = std::getenv(name);
    return v != nullptr && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

constexpr int16_t kInjected = 37;
constexpr int32_t kDuplicateKey = 2;
constexpr int32_t kNotFound = 101;
constexpr int32_t kDeletedWrite = 100;
constexpr int32_t kJoinFailed = 146;
constexpr int32_t kBackwards = 48;
constexpr int16_t kReleaseRefused = 36;

// Field numbers of the test table (both shapes).
constexpr int32_t kId = 0;     // KV_INT4U, unique index 0, mode 1
constexpr int32_t kGrp = 1;    // KV_INT2, duplicates index 1, mode 8
constexpr int32_t kQty = 2;    // KV_INT4, no index
constexpr int32_t kName = 3;   // KV_FSTRING 9 (mode 0) or KV_PSTRING 9 (mode 12): duplicates index 2
constexpr int32_t kNote = 4;   // variable tables: KV_4STRING, grows and shrinks
constexpr int32_t kNameLength = 9;
constexpr int32_t kUserIndexes = 3;

struct Config {
    const char* name;
    bool variable;
    uint32_t createMode;
};

const Config kConfigs[] = {
    {"fixed4", false, 0},
    {"fixed8_bare", false, KVDB_CREATE_LONG_POSITIONS | KVDB_CREATE_NO_RECBYT | KVDB_CREATE_NO_ROWID},
    {"fixed4_rowid", false, KVDB_CREATE_NO_RECBYT},
    {"var4_recbyt", true, KVDB_CREATE_NO_ROWID},
    {"var8", true, KVDB_CREATE_LONG_POSITIONS},
    {"var8_rowid", true, KVDB_CREATE_LONG_POSITIONS | KVDB_CREATE_NO_RECBYT},
};

struct Row {
    std::vector<Value> values;
    uint64_t rowid = 0;
};

// An index entry: the key without its position part, then the offset
// (which a duplicates index appends most significant byte first, so the
// pair orders as the engine's key does; a unique index never holds two
// entries of one key).
using Entry = std::pair<Bytes, uint64_t>;

// What the test knows of a record handle.
struct RecModel {
    kvdbRecord* r = nullptr;
    int ctx = 0;                // the ISAM context it uses (the clone shares record 0's)
    int32_t index = 0;          // current index
    bool known = false;         // image, offset and flags are as below
    std::vector<Value> values;
    uint64_t rowid = 0;
    uint64_t offset = 0;
    bool isNew = true;
    bool changed = false;
};

class NavModel : public recfix::RecordTest {
protected:
    // ---- the table ---------------------------------------------------------

    kvdbTable* make_table(const Config& c, uint32_t seed)
    {
        config_ = &c;
        kvdbTable* def = kvdbTableAlloc(session_);
        set_text(&def->path, dir_);
        kvdbField* id = kvdbAddField(def, "id", KV_INT4U, 4);
        kvdbField* grp = kvdbAddField(def, "grp", KV_INT2, 2);
        kvdbAddField(def, "qty", KV_INT4, 4);
        kvdbField* name = kvdbAddField(def, "name", c.variable ? KV_PSTRING : KV_FSTRING, kNameLength);
        if (c.variable)
            kvdbAddField(def, "note", KV_4STRING, 64);
        kvdbAddSegment(kvdbAddIndex(def, "byId", 0, 0, 0), id, 1);
        kvdbAddSegment(kvdbAddIndex(def, "byGrp", 0, 1, 0), grp, 8);
        kvdbAddSegment(kvdbAddIndex(def, "byName", 0, 1, 0), name, c.variable ? 12 : 0);
        const std::string tname = std::string(c.name) + "_" + std::to_string(seed);
        const int32_t created = kvdbCreateTable(def, tname.c_str(), c.createMode);
        kvdbTableFree(def);
        EXPECT_EQ(created, 0) << session_->lastError;
        if (created != 0)
            return nullptr;
        kvdbTable* t = table(tname);
        EXPECT_EQ(kvdbTableOpenInternal(t, 0), 0);
        EXPECT_EQ(t->hasRecbytIndex != 0, (c.createMode & KVDB_CREATE_NO_RECBYT) == 0);
        EXPECT_EQ(t->hasRowid != 0, (c.createMode & KVDB_CREATE_NO_ROWID) == 0);
        EXPECT_EQ(kvdbTableHasVarRecords(t), c.variable);
        layout_ = codec_layout(t);
        t_ = t;
        indexes_.clear();
        for (int32_t i = 0; i < kUserIndexes; ++i)
            indexes_.push_back(i);
        if (t->hasRecbytIndex != 0)
            indexes_.push_back(KVDB_INDEX_RECBYT);
        if (t->hasRowid != 0)
            indexes_.push_back(KVDB_INDEX_ROWID);
        indexes_.push_back(KVDB_INDEX_NONE);
        keys_.assign(indexes_.size(), {});
        rows_.clear();
        return t;
    }

    // ---- keys -----------------------------------------------------------------

    static uint64_t le_of(const Value& v)
    {
        uint64_t x = 0;
        for (size_t i = 0; i < v.size() && i < 8; ++i)
            x |= uint64_t(uint8_t(v[i])) << (8 * i);
        return x;
    }
    // The key part (no position) of index number n for values stored at
    // offset with rowid.
    Bytes key_of(int32_t n, const std::vector<Value>& v, uint64_t offset, uint64_t rowid) const
    {
        switch (n) {
        case 0:
            return keyenc::unsigned_key(le_of(v[kId]), 4);
        case 1:
            return keyenc::signed_key(int16_t(le_of(v[kGrp])), 2);
        case 2: {
            // the text, padded: names never hold the pad byte, so any pad
            // orders them alike
            const size_t room = config_->variable ? size_t(kNameLength - 1) : size_t(kNameLength);
            Bytes k(v[kName].begin(), v[kName].end());
            k.resize(room, 0);
            return k;
        }
        case KVDB_INDEX_RECBYT:
        case KVDB_INDEX_NONE:   // physical order
            return keyenc::position_suffix(offset, 8);
        default:
            return keyenc::position_suffix(rowid, 8);
        }
    }
    size_t slot_of(int32_t n) const
    {
        return size_t(std::find(indexes_.begin(), indexes_.end(), n) - indexes_.begin());
    }
    Entry entry_of(int32_t n, uint64_t offset) const
    {
        const Row& row = rows_.at(offset);
        return {key_of(n, row.values, offset, row.rowid), offset};
    }
    void insert_row(uint64_t offset, const Row& row)
    {
        ASSERT_EQ(rows_.count(offset), 0u) << "offset " << offset << " given twice";
        rows_[offset] = row;
        for (size_t s = 0; s < indexes_.size(); ++s)
            keys_[s].insert(entry_of(indexes_[s], offset));
    }
    void erase_row(uint64_t offset)
    {
        // another context whose current record this was steps from what
        // the engine makes of a record gone or changed under it: the model
        // does not follow it there
        for (auto& at : pos_) {
            if (at && at->begin()->second.second == offset)
                at.reset();
        }
        for (size_t s = 0; s < indexes_.size(); ++s)
            keys_[s].erase(entry_of(indexes_[s], offset));
        rows_.erase(offset);
    }

    // Where a search on index n for the key part k in mode lands: the entry's
    // offset, or nullopt.
    std::optional<uint64_t> search(int32_t n, const Bytes& k, int32_t mode) const
    {
        const auto& set = keys_[slot_of(n)];
        const Entry low{k, 0}, high{k, UINT64_MAX};
        auto it = set.end();
        switch (mode) {
        case 0:
            it = set.lower_bound(low);
            if (it != set.end() && it->first != k)
                it = set.end();
            break;
        case 1:
            it = set.lower_bound(low);
            it = it == set.begin() ? set.end() : std::prev(it);
            break;
        case 2:
            it = set.upper_bound(high);
            it = it == set.begin() ? set.end() : std::prev(it);
            break;
        case 3:
            it = set.upper_bound(high);
            break;
        default:
            it = set.lower_bound(low);
            break;
        }
        if (it == set.end())
            return std::nullopt;
        return it->second;
    }

    // ---- the records -------------------------------------------------------------

    std::vector<Value> cleared_values()
    {
        std::vector<Value> v(layout_.fields.size());
        for (size_t i = 0; i < v.size(); ++i) {
            const uint32_t type = recimage::placed_type(layout_, i);
            if (type != KV_PSTRING && type != KV_4STRING)
                v[i] = Value(size_t(layout_.fields[i].length), '\0');
        }
        return v;
    }

    void read_into(RecModel& m, uint64_t offset)
    {
        const Row& row = rows_.at(offset);
        m.known = true;
        m.values = row.values;
        m.rowid = row.rowid;
        m.offset = offset;
        m.isNew = false;
        m.changed = false;
        position(m.ctx, offset);
    }
    // The context's current ISAM record is the row at offset: its key in
    // every index, as it was then.
    void position(int ctx, uint64_t offset)
    {
        std::map<int32_t, Entry> at;
        for (int32_t n : indexes_)
            at[n] = entry_of(n, offset);
        pos_[size_t(ctx)] = at;
    }

    // The record's image, offset and flags against the model.
    void check(const RecModel& m)
    {
        if (!m.known)
            return;
        uint64_t offset = 0;
        ASSERT_EQ(kvdbRecordGetOffset(m.r, &offset), 0);
        EXPECT_EQ(offset, m.offset);
        EXPECT_EQ(kvdbRecordIsNew(m.r), m.isNew ? 1u : 0u);
        EXPECT_EQ(kvdbRecordIsChanged(m.r), m.changed ? 1u : 0u);
        EXPECT_EQ(kvdbRecordGetIndexNbr(m.r), m.index);
        const uint8_t* image = kvdbRecordGetBuffer(m.r);
        ASSERT_NE(image, nullptr);
        std::vector<Value> got;
        ASSERT_TRUE(recimage::decode(layout_, image, size_t(kvdbRecordGetLength(m.r)), &got));
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ(got[i], m.values[i]) << "field " << i;
        if (t_->hasRowid != 0 && !m.isNew) {
            uint64_t rowid = 0;
            EXPECT_EQ(kvdbRecordGetRowid(m.r, &rowid), 0);
            EXPECT_EQ(rowid, m.rowid);
        }
    }

    // Every index read through the probe record from first to last, and the
    // count, against the model.
    void check_table()
    {
        for (int32_t n : indexes_) {
            SCOPED_TRACE(testing::Message() << "index " << n);
            ASSERT_EQ(kvdbRecordSetIndex(probe_, n), 0);
            std::vector<uint64_t> got;
            int32_t code = kvdbRecordFirst(probe_);
            while (code == 0 && got.size() <= rows_.size()) {
                uint64_t offset = 0;
                kvdbRecordGetOffset(probe_, &offset);
                got.push_back(offset);
                auto row = rows_.find(offset);
                if (row == rows_.end()) {
                    ADD_FAILURE() << "a record at " << offset << " the model does not hold";
                } else {
                    std::vector<Value> values;
                    ASSERT_TRUE(recimage::decode(layout_, kvdbRecordGetBuffer(probe_),
                                                 size_t(kvdbRecordGetLength(probe_)), &values));
                    EXPECT_EQ(values, row->second.values) << "at " << offset;
                }
                code = kvdbRecordNext(probe_);
            }
            EXPECT_EQ(code, kNotFound);
            std::vector<uint64_t> want;
            for (const Entry& e : keys_[slot_of(n)])
                want.push_back(e.second);
            EXPECT_EQ(got, want);
        }
        uint64_t count = 0;
        EXPECT_EQ(kvdbRecordCount(probe_, &count), 0);
        EXPECT_EQ(count, rows_.size());
    }

    // ---- values ---------------------------------------------------------------------

    std::string random_name(std::mt19937& rng)
    {
        std::string s(1 + rng() % 3, 'a');
        for (char& c : s)
            c = char('a' + rng() % 4);
        return s;
    }
    Value name_value(const std::string& text) const
    {
        if (config_->variable)
            return text;
        Value v = text;
        v.resize(size_t(kNameLength), '\0');
        return v;
    }
    Value note_value(std::mt19937& rng) const
    {
        const size_t sizes[] = {0, 1, 7, 60, 300, 1500};
        Value v(sizes[rng() % 6], 'x');
        for (char& c : v)
            c = char('A' + rng() % 26);
        return v;
    }
    static Value le_value(uint64_t x, size_t width)
    {
        Value v(width, '\0');
        for (size_t i = 0; i < width; ++i)
            v[i] = char(x >> (8 * i));
        return v;
    }
    uint32_t fresh_id(std::mt19937& rng)
    {
        for (;;) {
            const uint32_t id = 1 + rng() % 5000;
            if (search(0, keyenc::unsigned_key(id, 4), 0) == std::nullopt)
                return id;
        }
    }

    // Writes field n of the record with the value, as the model holds it.
    void put(RecModel& m, int32_t n, const Value& v)
    {
        RecordFieldSlot* slot = kvdbRecordSlot(m.r, n);
        ASSERT_NE(slot, nullptr) << n;
        const auto* bytes = reinterpret_cast<const uint8_t*>(v.data());
        int32_t code = 0;
        switch (n) {
        case kId: code = kvdbSlotPutUnsigned(slot, uint32_t(le_of(v))); break;
        case kGrp: code = kvdbSlotPutSigned(slot, int16_t(le_of(v))); break;
        case kQty: code = kvdbSlotPutSigned(slot, int32_t(le_of(v))); break;
        case kName:
            code = config_->variable
                       ? kvdbSlotPutVarString(m.r, slot, bytes, int32_t(v.size()))
                       : kvdbSlotPutString(slot, bytes, int32_t(std::strlen(v.c_str())), 0, 0, false);
            break;
        default: code = kvdbSlotPutVarString(m.r, slot, bytes, int32_t(v.size())); break;
        }
        ASSERT_EQ(code, 0) << n;
        ASSERT_EQ(kvdbRecordSetChanged(m.r, 1), 0);
        m.values[size_t(n)] = v;
        m.changed = true;
    }

    // ---- the steps ------------------------------------------------------------------

    // Clears the record: the model takes the cleared values.
    void clear(RecModel& m)
    {
        ASSERT_EQ(kvdbRecordClear(m.r), 0);
        if (!m.known) {
            // flags and offset stay as the record has them
            uint64_t offset = 0;
            kvdbRecordGetOffset(m.r, &offset);
            m.offset = offset;
            m.changed = kvdbRecordIsChanged(m.r) != 0;
        }
        m.known = true;
        m.values = cleared_values();
        m.isNew = true;
        m.rowid = 0;
    }

    // One write (add or rewrite) with its expected outcome; in a sweep the
    // same write first fails at every engine call in turn.
    void write(RecModel& m, bool sweep)
    {
        const bool adding = m.isNew;
        std::optional<uint64_t> dupOf;
        const auto idHit = search(0, keyenc::unsigned_key(uint32_t(le_of(m.values[kId])), 4), 0);
        if (idHit && (adding || *idHit != m.offset))
            dupOf = idHit;
        const RecModel before = m;
        // a refused duplicate backs its work out: a failure injected there
        // is the back-out's own (105), not this write's
        sweep = sweep && !dupOf;
        for (uint32_t nth = 1; sweep; ++nth) {
            ASSERT_LT(nth, 400u) << "the write never ran out of engine calls";
            int32_t code = 0;
            uint32_t failed = 0;
            {
                EngineCallFault fault(EngineCall::Any, nth, kInjected);
                code = kvdbRecordWrite(m.r);
                failed = fault.failures();
            }
            // a failed search for free space lets the write go on at the
            // file's end: that try stored the record
            if (failed == 0 || code == 0) {
                finish_write(m, before, adding, dupOf, code);
                if (failed != 0)
                    check_table();
                return;
            }
            SCOPED_TRACE(testing::Message() << "engine call " << nth << " failed");
            if (dupOf) {
                // the duplicate may be refused before the failing call
                EXPECT_TRUE(code == kInjected || code == kDuplicateKey) << code;
            } else if (code != kJoinFailed || adding || !config_->variable) {
                // a growing variable rewrite that fails to join the free
                // space after it answers with the engine's own code for that
                EXPECT_EQ(code, kInjected);
            }
            pos_[size_t(m.ctx)].reset();
            check(m);
            check_table();
            if (HasFailure())
                return;
        }
        // now and then the release of a new record's lock fails after the
        // engine stored it: the write answers that failure, yet the record
        // is stored once and the same write again stores nothing
        const bool failRelease = adding && !dupOf && release_fails_;
        if (failRelease)
            g_kvdbEngineCalls.RECLOCK = [](int16_t file, int32_t mode, uint32_t low) -> int16_t {
                return mode == 0 ? kReleaseRefused : kvdbEngineCallDefaults().RECLOCK(file, mode, low);
            };
        const int32_t code = kvdbRecordWrite(m.r);
        g_kvdbEngineCalls.RECLOCK = kvdbEngineCallDefaults().RECLOCK;
        if (!failRelease)
            return finish_write(m, before, adding, dupOf, code);
        EXPECT_EQ(code, kReleaseRefused);
        finish_write(m, before, adding, dupOf, 0);
        EXPECT_EQ(kvdbRecordWrite(m.r), 0) << "the write again";
    }

    void finish_write(RecModel& m, const RecModel& before, bool adding, std::optional<uint64_t> dupOf,
                      int32_t code)
    {
        if (dupOf) {
            EXPECT_EQ(code, kDuplicateKey);
            EXPECT_EQ(kvdbRecordGetFailingIndex(m.r), 0);
            pos_[size_t(m.ctx)].reset();
            m = before;
            return;
        }
        ASSERT_EQ(code, 0) << (adding ? "add" : "rewrite");
        EXPECT_EQ(kvdbRecordGetFailingIndex(m.r), -1);
        uint64_t offset = 0;
        ASSERT_EQ(kvdbRecordGetOffset(m.r, &offset), 0);
        ASSERT_NE(offset, 0u);
        Row row{m.values, m.rowid};
        if (adding) {
            if (t_->hasRowid != 0) {
                ASSERT_EQ(kvdbRecordGetRowid(m.r, &row.rowid), 0);
                EXPECT_GT(row.rowid, lastRowid_);
                lastRowid_ = row.rowid;
            }
        } else {
            row.rowid = rows_.at(m.offset).rowid;
            erase_row(m.offset);
            if (!config_->variable) {
                EXPECT_EQ(offset, m.offset) << "a fixed record moved";
            }
        }
        insert_row(offset, row);
        read_into(m, offset);
    }

    // The engine reads a data file backwards only when it is fixed-length
    // and holds no resources: a table's files hold its definition, so the
    // last and previous records in physical order are refused.
    static bool backwards_refused(const RecModel& m) { return m.index == KVDB_INDEX_NONE; }

    // Does the record hold, unchanged, a row the table has?
    bool on_row(const RecModel& m) const
    {
        if (!m.known || m.isNew || m.changed)
            return false;
        auto it = rows_.find(m.offset);
        return it != rows_.end() && it->second.values == m.values;
    }

    // A read that the model says lands at want (nullopt: not found).
    void expect_read(RecModel& m, int32_t code, std::optional<uint64_t> want, const char* what,
                     int32_t failure = kNotFound)
    {
        if (want) {
            ASSERT_EQ(code, 0) << what;
            read_into(m, *want);
            return;
        }
        EXPECT_EQ(code, failure) << what;
        pos_[size_t(m.ctx)].reset();
        // a record with changes gets its image back; an unchanged one holds
        // what the failed read left
        if (!(m.known && (m.isNew || m.changed)))
            m.known = false;
    }

    void step(std::mt19937& rng, bool sweep)
    {
        const size_t which = rng() % 3;
        RecModel& m = recs_[which];
        const int op = int(rng() % 100);
        SCOPED_TRACE(testing::Message() << "record " << which << " on index " << m.index);
        const auto pick_row = [&]() {
            auto it = rows_.begin();
            std::advance(it, rng() % rows_.size());
            return it->first;
        };
        if (op < 14 && rows_.size() < size_t(maxRows_)) {
            last_ = "add";
            clear(m);
            const bool duplicate = !rows_.empty() && rng() % 8 == 0;
            put(m, kId, le_value(duplicate ? le_of(rows_.at(pick_row()).values[kId]) : fresh_id(rng), 4));
            put(m, kGrp, le_value(uint64_t(int64_t(rng() % 7) - 3), 2));
            put(m, kQty, le_value(rng(), 4));
            put(m, kName, name_value(random_name(rng)));
            if (config_->variable)
                put(m, kNote, note_value(rng));
            release_fails_ = rng() % 8 == 0;
            write(m, sweep);
            release_fails_ = false;
        } else if (op < 30) {
            last_ = "rewrite";
            if (!on_row(m))
                return;
            switch (rng() % 4) {
            case 0:   // no key field
                put(m, kQty, le_value(rng(), 4));
                if (config_->variable)
                    put(m, kNote, note_value(rng));
                break;
            case 1:
                put(m, kGrp, le_value(uint64_t(int64_t(rng() % 7) - 3), 2));
                break;
            case 2: {
                const bool duplicate = rows_.size() > 1 && rng() % 4 == 0;
                put(m, kId, le_value(duplicate ? le_of(rows_.at(pick_row()).values[kId]) : fresh_id(rng), 4));
                break;
            }
            default:
                put(m, kId, le_value(fresh_id(rng), 4));
                put(m, kGrp, le_value(uint64_t(int64_t(rng() % 7) - 3), 2));
                put(m, kName, name_value(random_name(rng)));
                if (config_->variable)
                    put(m, kNote, note_value(rng));
                break;
            }
            write(m, sweep);
        } else if (op < 35) {
            last_ = "delete";
            if (!on_row(m))
                return;
            ASSERT_EQ(kvdbRecordDelete(m.r), 0);
            erase_row(m.offset);
            pos_[size_t(m.ctx)].reset();
            m.isNew = false;
            m.changed = false;
            // a changed write now stores nothing, until a read, clear or seek
            if (rng() % 3 == 0) {
                last_ = "write after delete";
                put(m, kQty, le_value(rng(), 4));
                EXPECT_EQ(kvdbRecordWrite(m.r), kDeletedWrite);
                m.known = false;
            }
        } else if (op < 43) {
            last_ = "first/last";
            const bool first = rng() % 2 == 0;
            const auto& set = keys_[slot_of(m.index)];
            std::optional<uint64_t> want;
            if (!set.empty())
                want = first ? set.begin()->second : set.rbegin()->second;
            if (!first && backwards_refused(m))
                want.reset();
            expect_read(m, first ? kvdbRecordFirst(m.r) : kvdbRecordLast(m.r), want, first ? "first" : "last",
                        !first && backwards_refused(m) ? kBackwards : kNotFound);
        } else if (op < 58) {
            last_ = "next/previous";
            const auto& at = pos_[size_t(m.ctx)];
            if (!at)
                return;
            const bool next = rng() % 2 == 0;
            const Entry& from = at->at(m.index);
            const auto& set = keys_[slot_of(m.index)];
            std::optional<uint64_t> want;
            if (next) {
                auto it = set.upper_bound(from);
                if (it != set.end())
                    want = it->second;
            } else {
                auto it = set.lower_bound(from);
                if (it != set.begin())
                    want = std::prev(it)->second;
            }
            if (!next && backwards_refused(m))
                want.reset();
            expect_read(m, next ? kvdbRecordNext(m.r) : kvdbRecordMove(m.r, 4, 0), want,
                        next ? "next" : "previous", !next && backwards_refused(m) ? kBackwards : kNotFound);
        } else if (op < 65) {
            last_ = "skip";
            if (!on_row(m))
                return;
            int32_t n = int32_t(1 + rng() % 5);
            if (rng() % 2 == 0)
                n = -n;
            // on an index the skip counts key ordinals from the record's
            // own key; in physical order it steps record by record from
            // the context's current record
            const bool physical = m.index == KVDB_INDEX_NONE;
            if (physical && !pos_[size_t(m.ctx)])
                return;
            const auto& set = keys_[slot_of(m.index)];
            const auto here = set.find(physical ? pos_[size_t(m.ctx)]->at(m.index) : entry_of(m.index, m.offset));
            ASSERT_NE(here, set.end());
            const int64_t rank = std::distance(set.begin(), here) + n;
            const bool protect = rng() % 3 != 0;
            const int32_t code = protect ? kvdbRecordSkip(m.r, n) : kvdbRecordMove(m.r, KVDB_MOVE_SKIP, n);
            const int32_t failure = n < 0 && backwards_refused(m) ? kBackwards : kNotFound;
            if (rank >= 0 && rank < int64_t(set.size()) && failure == kNotFound) {
                ASSERT_EQ(code, 0) << "skip " << n;
                read_into(m, std::next(set.begin(), rank)->second);
            } else if (protect) {
                EXPECT_EQ(code, failure) << "skip " << n;
                read_into(m, m.offset);   // read again where it was
            } else {
                expect_read(m, code, std::nullopt, "move by n", failure);
            }
        } else if (op < 79) {
            last_ = "find";
            if (m.index == KVDB_INDEX_NONE) {
                EXPECT_EQ(kvdbRecordFind(m.r, int32_t(rng() % 5)), KVDB_NO_CURRENT_INDEX);
                return;
            }
            if (m.index >= kUserIndexes)
                return find_rowid(m, rng);
            const int32_t mode = int32_t(rng() % 5);
            clear(m);
            std::vector<Value> target = m.values;
            if (!rows_.empty() && rng() % 3 != 0) {
                target = rows_.at(pick_row()).values;
            } else {
                target[kId] = le_value(rng() % 5001, 4);
                target[kGrp] = le_value(uint64_t(int64_t(rng() % 9) - 4), 2);
                target[kName] = name_value(random_name(rng));
            }
            const int32_t fields[] = {kId, kGrp, kName};
            put(m, fields[m.index], target[size_t(fields[m.index])]);
            const auto want = search(m.index, key_of(m.index, m.values, 0, 0), mode);
            if (rng() % 4 != 0)
                return expect_read(m, kvdbRecordFind(m.r, mode), want, "find");
            // the offset alone: the record stays as it is
            uint64_t offset = 0;
            const int32_t code = kvdbRecordFindOffset(m.r, &offset, mode);
            pos_[size_t(m.ctx)].reset();
            if (want) {
                EXPECT_EQ(code, 0) << "find offset, mode " << mode;
                EXPECT_EQ(offset, *want) << "find offset, mode " << mode;
            } else {
                EXPECT_EQ(code, kNotFound) << "find offset, mode " << mode;
            }
        } else if (op < 83) {
            last_ = "find rowid";
            find_rowid(m, rng);
        } else if (op < 87) {
            last_ = "seek";
            if (rows_.empty())
                return;
            const uint64_t offset = pick_row();
            ASSERT_EQ(kvdbRecordSeek(m.r, offset), 0);
            read_into(m, offset);
        } else if (op < 90) {
            last_ = "reread";
            if (!m.known || m.isNew || rows_.count(m.offset) == 0)
                return;
            ASSERT_EQ(kvdbRecordReread(m.r), 0);
            const bool changed = m.changed;   // a reread clears only new
            read_into(m, m.offset);
            m.changed = changed;
        } else if (op < 91) {
            last_ = "count";
            uint64_t count = 0;
            EXPECT_EQ(kvdbRecordCount(m.r, &count), 0);
            EXPECT_EQ(count, rows_.size());
        } else if (op < 95) {
            key_facts(m, rng);
        } else if (op < 99) {
            last_ = "set index";
            const int32_t n = indexes_[rng() % indexes_.size()];
            ASSERT_EQ(kvdbRecordSetIndex(m.r, n), 0);
            m.index = n;
        } else {
            last_ = "bad index";
            EXPECT_EQ(kvdbRecordSetIndex(m.r, kUserIndexes), 4045);
        }
    }

    // Key-only answers on the current index: the first or last key's
    // offset, the record's position among the entries, the offset of an
    // ordinal (which moves the record to the index's first record).
    void key_facts(RecModel& m, std::mt19937& rng)
    {
        last_ = "key facts";
        const auto& set = keys_[slot_of(m.index)];
        if (m.index == KVDB_INDEX_NONE) {
            uint64_t out = 0;
            EXPECT_EQ(kvdbRecordGetIndexPosition(m.r, &out), KVDB_NO_CURRENT_INDEX);
            return;
        }
        pos_[size_t(m.ctx)].reset();
        switch (rng() % 3) {
        case 0: {
            const bool first = rng() % 2 == 0;
            uint64_t offset = 0;
            const int32_t code = kvdbRecordMoveKey(m.r, &offset, first ? KVDB_MOVE_FIRST : KVDB_MOVE_LAST);
            if (set.empty()) {
                EXPECT_EQ(code, kNotFound);
            } else {
                EXPECT_EQ(code, 0);
                EXPECT_EQ(offset, first ? set.begin()->second : set.rbegin()->second) << (first ? "first" : "last");
            }
            break;
        }
        case 1: {
            if (!on_row(m))
                return;
            uint64_t out = 0;
            EXPECT_EQ(kvdbRecordGetIndexPosition(m.r, &out), 0);
            const auto here = set.find(entry_of(m.index, m.offset));
            EXPECT_EQ(out, uint64_t(std::distance(set.begin(), here)) + 1) << "position";
            break;
        }
        default: {
            const uint64_t in = rng() % (set.size() + 2);
            uint64_t inout = in;
            const int32_t code = kvdbRecordGetOrdinalOffset(m.r, &inout);
            if (set.empty()) {
                EXPECT_EQ(code, kNotFound);
                m.known = m.known && (m.isNew || m.changed);
                return;
            }
            read_into(m, set.begin()->second);
            pos_[size_t(m.ctx)].reset();
            if (in < set.size()) {
                EXPECT_EQ(code, 0) << "ordinal " << in;
                EXPECT_EQ(inout, std::next(set.begin(), int64_t(in))->second) << "ordinal " << in;
            } else {
                EXPECT_EQ(code, 4046) << "ordinal " << in;
            }
            break;
        }
        }
    }

    void find_rowid(RecModel& m, std::mt19937& rng)
    {
        if (t_->hasRowid == 0) {
            EXPECT_EQ(kvdbRecordFindRowid(m.r, 1, 0), 4066);
            return;
        }
        const int32_t mode = int32_t(rng() % 5);
        uint64_t rowid = rng() % (lastRowid_ + 2);
        if (!rows_.empty() && rng() % 2 == 0) {
            auto it = rows_.begin();
            std::advance(it, rng() % rows_.size());
            rowid = it->second.rowid;
        }
        const auto want = search(KVDB_INDEX_ROWID, keyenc::position_suffix(rowid, 8), mode);
        const int32_t code = kvdbRecordFindRowid(m.r, rowid, mode);
        EXPECT_EQ(kvdbRecordGetIndexNbr(m.r), m.index) << "find by rowid changed the index";
        if (want) {
            ASSERT_EQ(code, 0) << "find rowid " << rowid << " mode " << mode;
            read_into(m, *want);
        } else {
            EXPECT_EQ(code, kNotFound) << "find rowid " << rowid << " mode " << mode;
            pos_[size_t(m.ctx)].reset();
            m.known = false;
        }
    }

    void run(const Config& c, uint32_t seed, int steps, bool sweep)
    {
        SCOPED_TRACE(testing::Message() << c.name << " seed " << seed << (sweep ? " swept" : ""));
        ASSERT_NE(make_table(c, seed), nullptr);
        probe_ = kvdbRecordAlloc(t_);
        ASSERT_NE(probe_, nullptr);
        recs_.assign(3, RecModel{});
        recs_[0].r = kvdbRecordAlloc(t_);
        recs_[1].r = kvdbRecordAlloc(t_);
        recs_[1].ctx = 1;
        ASSERT_EQ(kvdbRecordUseContext(recs_[0].r), 0);
        recs_[2].r = kvdbRecordClone(recs_[0].r);
        ASSERT_NE(recs_[2].r, nullptr);
        ASSERT_EQ(recs_[2].r->contextSlot, recs_[0].r->contextSlot);
        for (RecModel& m : recs_) {
            ASSERT_EQ(kvdbRecordSetIndex(m.r, 0), 0);
            m.index = 0;
        }
        pos_.assign(2, std::nullopt);
        lastRowid_ = 0;
        std::mt19937 rng(seed);
        for (int s = 0; s < steps; ++s) {
            step(rng, sweep);
            if (std::getenv("KV_NAVMODEL_TRACE") != nullptr)
                for (size_t k = 0; k < recs_.size(); ++k)
                    std::fprintf(stderr, "%d %s: rec %zu idx %d known %d off %llu new %d ch %d rows %zu\n", s, last_, k,
                                 recs_[k].index, recs_[k].known, (unsigned long long)recs_[k].offset, recs_[k].isNew,
                                 recs_[k].changed, rows_.size());
            if (!HasFailure()) {
                for (const RecModel& m : recs_)
                    check(m);
            }
            if (!HasFailure() && s % 100 == 99)
                check_table();
            if (HasFailure()) {
                ADD_FAILURE() << "step " << s << " (" << last_ << ")";
                return;
            }
        }
        check_table();
    }

    const Config* config_ = nullptr;
    kvdbTable* t_ = nullptr;
    recimage::Layout layout_;
    std::vector<int32_t> indexes_;              // user indexes, then the hidden ones
    std::vector<std::set<Entry>> keys_;         // per entry of indexes_
    std::map<uint64_t, Row> rows_;
    std::vector<RecModel> recs_;
    std::vector<std::optional<std::map<int32_t, Entry>>> pos_;   // per ISAM context
    kvdbRecord* probe_ = nullptr;
    uint64_t lastRowid_ = 0;
    const char* last_ = "";
    int maxRows_ = env_or("KV_NAVMODEL_ROWS", 60);
    bool release_fails_ = false;
};

class NavModelRun : public NavModel, public testing::WithParamInterface<Config> {};

TEST_P(NavModelRun, StepsMatchTheModel)
{
    const int seeds = env_or("KV_NAVMODEL_SEEDS", 8);
    const int steps = env_or("KV_NAVMODEL_STEPS", 2000);
    for (int seed = 1; seed <= seeds && !HasFailure(); ++seed) {
        next_directory("s" + std::to_string(seed));
        run(GetParam(), uint32_t(seed), steps, false);
    }
}

TEST_P(NavModelRun, FailedWritesLeaveTheTable)
{
    const int seeds = env_or("KV_NAVMODEL_SEEDS", 8);
    const int steps = env_or("KV_NAVMODEL_SWEEP_STEPS", 150);
    for (int seed = 1; seed <= seeds && !HasFailure(); ++seed) {
        next_directory("w" + std::to_string(seed));
        run(GetParam(), uint32_t(100 + seed), steps, true);
    }
}

INSTANTIATE_TEST_SUITE_P(Configs, NavModelRun, testing::ValuesIn(kConfigs),
                         [](const testing::TestParamInfo<Config>& info) { return std::string(info.param.name); });

} // namespace
