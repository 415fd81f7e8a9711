// The record object's life on an open table: clear and null flags, images
// that arrive (set data, caller buffers, lengths), copy and clone, compare,
// callbacks, what allocates, allocation failures, and a record whose table
// was freed.
#include <cstring>

#include "support/heap_watch.h"
#include "tableapi/support.h"
#include "tableapi/record_fixture.h"

namespace {

using recfix::Column;

const std::vector<Column>& kVar = recfix::kVarColumns;
constexpr int32_t kS = 3, kP = 4, kQ = 5, kW = 7, kS2 = 10;

const uint8_t* bytes(const std::string& s)
{
    return reinterpret_cast<const uint8_t*>(s.data());
}

class RecordObject : public recfix::RecordTest {
protected:
    void SetUp() override
    {
        recfix::RecordTest::SetUp();
        t_ = open_table("v", kVar, KVDB_CREATE_VARIABLE);
        ASSERT_NE(t_, nullptr);
        r_ = kvdbRecordAlloc(t_);
        ASSERT_NE(r_, nullptr);
        ASSERT_EQ(kvdbRecordClear(r_), 0);
    }
    std::string text(kvdbRecord* r, int32_t n)
    {
        RecordFieldSlot* slot = kvdbRecordSlot(r, n);
        if (slot == nullptr)
            return "<no slot>";
        std::string out(400, '\0');
        int32_t size = int32_t(out.size());
        if (kvdbSlotGetString(slot, reinterpret_cast<uint8_t*>(out.data()), &size, true) != 0)
            return "<error>";
        out.resize(size_t(size));
        if (!out.empty() && slot->type == KV_STRING)
            out.pop_back();
        return out;
    }
    void put(kvdbRecord* r, int32_t n, const std::string& value)
    {
        ASSERT_EQ(kvdbSlotPutVarString(r, kvdbRecordSlot(r, n), bytes(value), int32_t(value.size())), 0);
    }
    std::vector<uint8_t> image(kvdbRecord* r)
    {
        const uint8_t* b = kvdbRecordGetBuffer(r);
        return b != nullptr ? std::vector<uint8_t>(b, b + kvdbRecordGetLength(r)) : std::vector<uint8_t>();
    }
    kvdbTable* t_ = nullptr;
    kvdbRecord* r_ = nullptr;
};

TEST_F(RecordObject, ClearSetsEveryNullBitAndClearFieldEmptiesOneField)
{
    EXPECT_EQ(r_->isNew, 1u);
    for (int32_t n = 0; n < 11; ++n)
        EXPECT_EQ(kvdbRecordIsFieldNull(r_, n), 1u) << n;
    put(r_, kS, "hello");
    kvdbRecordClearNullFlag(r_, kvdbRecordSlot(r_, kS));
    EXPECT_EQ(kvdbRecordIsFieldNull(r_, kS), 0u);
    ASSERT_EQ(kvdbRecordSetNew(r_, 0), 0);
    ASSERT_EQ(kvdbRecordClearField(r_, kS), 0);
    EXPECT_EQ(text(r_, kS), "");
    EXPECT_EQ(kvdbRecordIsFieldNull(r_, kS), 1u);
    EXPECT_EQ(r_->isChanged, 1u);
    EXPECT_EQ(kvdbRecordClearField(r_, 99), KVDBRET_NOSUCHFIELD);
    EXPECT_EQ(kvdbRecordClearField(r_, -1), KVDBRET_NOSUCHFIELD);
    EXPECT_EQ(kvdbRecordClearField(r_, INT32_MAX), KVDBRET_NOSUCHFIELD);   // past the hidden slots
    // Mend: only the bits inside $NULFLD$ are touched; beyond them a field
    // is not null (the bitmap here shortened to one byte by hand)
    r_->nullSlot->definedLength = 1;
    const uint8_t after = r_->nullSlot->data[1];
    EXPECT_EQ(kvdbRecordClearField(r_, 9), 0);
    EXPECT_EQ(r_->nullSlot->data[1], after);
    EXPECT_EQ(kvdbRecordIsFieldNull(r_, 9), 0u);
}

// A prefixed fixed text is cleared over its current length: the prefix
// keeps the length, the value's bytes become zero, the rest stays.
TEST_F(RecordObject, ClearFieldZeroesAPrefixedFixedTextOverItsLength)
{
    kvdbTable* t = open_table("cf", {{"id", KV_INT4U, 4}, {"f1", KV_FPSTRING, 8}, {"f2", KV_F2STRING, 8},
                                     {"f4", KV_F4STRING, 10}});
    ASSERT_NE(t, nullptr);
    kvdbRecord* r = kvdbRecordAlloc(t);
    ASSERT_EQ(kvdbRecordClear(r), 0);
    for (int32_t n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        RecordFieldSlot* slot = kvdbRecordSlot(r, n);
        const size_t width = n == 1 ? 1 : n == 2 ? 2 : 4;
        std::memset(slot->place, 'x', size_t(slot->definedLength));
        ASSERT_EQ(kvdbSlotPutString(slot, bytes("abc"), 3, 0, 0, false), 0);
        ASSERT_EQ(kvdbRecordClearField(r, n), 0);
        std::string want(width, '\0');
        want[0] = 3;
        want += std::string(3, '\0') + std::string(size_t(slot->definedLength) - width - 3, 'x');
        EXPECT_EQ(std::string(reinterpret_cast<char*>(slot->place), size_t(slot->definedLength)), want);
        EXPECT_EQ(kvdbRecordGetFieldLength(r, n), 3);
        EXPECT_EQ(kvdbRecordIsFieldNull(r, n), 1u);
    }
}

TEST_F(RecordObject, ClearPadsFixedTextsWhenTheTableHasNoNullFlags)
{
    kvdbTable* t = open_table("nf", kVar, KVDB_CREATE_VARIABLE | KVDB_CREATE_NO_NULFLD);
    ASSERT_NE(t, nullptr);
    t->padByte = '.';
    t->delimiterByte = '|';
    kvdbRecord* r = kvdbRecordAlloc(t);
    ASSERT_EQ(kvdbRecordClear(r), 0);
    const RecordFieldSlot* fs = kvdbRecordSlot(r, 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(fs->data), 5), "....|");
    EXPECT_EQ(kvdbRecordIsFieldNull(r, 2), 0u);
}

// Rows of images given through kvdbRecordSetData: the image, the code and
// whether the old values survive a refused image.
TEST_F(RecordObject, ImagesGivenBackAndTheirRefusals)
{
    put(r_, kS, "keep");
    const std::vector<uint8_t> good = image(r_);
    const auto with = [&](void (*damage)(std::vector<uint8_t>&)) {
        std::vector<uint8_t> b = good;
        damage(b);
        return b;
    };
    struct Row {
        const char* name;
        std::vector<uint8_t> bytes;
        int32_t code;
    };
    const Row rows[] = {
        {"the image itself", good, 0},
        // Mend: bytes that end before the fixed slots do change nothing
        {"shorter than the fixed part", std::vector<uint8_t>(good.begin(), good.begin() + 20), KVDBRET_RECORDSHORT},
        {"a KV_STRING without its terminator before the end",
         with([](std::vector<uint8_t>& b) { std::fill(b.begin() + 27, b.end(), 'x'); }), KVDBRET_RECORDSHORT},
        // Mend: a variable prefix is checked to lie in the image, its length
        // against the bytes left
        {"a variable length beyond the image",
         with([](std::vector<uint8_t>& b) { b[32] = 0xFF; }), KVDBRET_RECORDSHORT},
        {"a prefix cut off by the image's end",
         with([](std::vector<uint8_t>& b) { b.resize(33); }), KVDBRET_RECORDSHORT},
        {"a 4-byte length near 2^32 (64-bit sum)",
         with([](std::vector<uint8_t>& b) { b[37] = b[38] = b[39] = b[40] = 0xFF; }), KVDBRET_RECORDSHORT},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(kvdbRecordSetData(r_, good.data(), int32_t(good.size())), 0);
        const int32_t code = kvdbRecordSetData(r_, row.bytes.data(), int32_t(row.bytes.size()));
        EXPECT_EQ(code, row.code);
        if (code == 0 || row.bytes.size() < 27) {
            EXPECT_EQ(text(r_, kS), "keep");   // taken, or refused before a byte was written
        } else {
            // refused after the copy: every slot empty, none into old bytes
            for (int32_t k = 0; k < r_->slotCount; ++k)
                EXPECT_EQ(r_->slots[k].data, nullptr);
        }
    }
    EXPECT_EQ(kvdbRecordSetData(r_, nullptr, 5), KVDBRET_BADARG);
    EXPECT_EQ(kvdbRecordSetData(r_, good.data(), 0), KVDBRET_BADARG);
}

// Mend: a fixed-part prefix above its room is refused.
TEST_F(RecordObject, AFixedPartPrefixAboveItsRoom)
{
    kvdbTable* t = open_table("fp", {{"id", KV_INT4U, 4}, {"fp", KV_FPSTRING, 6}, {"n", KV_INT4, 4}}, 0);
    ASSERT_NE(t, nullptr);
    t->recordFormat = 4;   // keeps the prefixed text in the fixed part
    kvdbRecord* r = kvdbRecordAlloc(t);
    ASSERT_EQ(kvdbRecordClear(r), 0);
    std::vector<uint8_t> b = image(r);
    const int32_t at = kvdbRecordGetFieldOffset(r, 1);
    b[size_t(at)] = 5;
    EXPECT_EQ(kvdbRecordSetData(r, b.data(), int32_t(b.size())), 0);
    b[size_t(at)] = 6;
    EXPECT_EQ(kvdbRecordSetData(r, b.data(), int32_t(b.size())), KVDBRET_RECORDSHORT);
}

TEST_F(RecordObject, SetDataOnAReadRecordKeepsItsRowid)
{
    ASSERT_EQ(kvdbRecordSetNew(r_, 0), 0);
    const uint64_t rowid = 0x1122334455667788ull;
    std::memcpy(r_->rowidSlot->data, &rowid, 8);
    std::vector<uint8_t> other = image(r_);
    std::memset(other.data() + r_->rowidSlot->offset, 0x99, 8);
    ASSERT_EQ(kvdbRecordSetData(r_, other.data(), int32_t(other.size())), 0);
    uint64_t got = 0;
    ASSERT_EQ(kvdbRecordGetRowid(r_, &got), 0);
    EXPECT_EQ(got, rowid);
    EXPECT_EQ(r_->isChanged, 1u);
    EXPECT_EQ(kvdbRecordGetRowid(r_, nullptr), KVDBRET_NULLARG);
}

TEST_F(RecordObject, SetDataWithoutARowidFieldGoesOnWithoutASavedValue)
{
    kvdbTable* t = open_table("nr", kVar, KVDB_CREATE_VARIABLE | KVDB_CREATE_NO_ROWID);
    ASSERT_NE(t, nullptr);
    kvdbRecord* r = kvdbRecordAlloc(t);
    ASSERT_EQ(kvdbRecordClear(r), 0);
    put(r, kS, "no rowid");
    const std::vector<uint8_t> b = image(r);
    ASSERT_EQ(kvdbRecordSetNew(r, 0), 0);
    EXPECT_EQ(kvdbRecordSetData(r, b.data(), int32_t(b.size())), 0);
    EXPECT_EQ(session_->lastError, uint32_t(KVDBRET_NOROWID));
    EXPECT_EQ(text(r, kS), "no rowid");
    uint64_t rowid = 0;
    EXPECT_EQ(kvdbRecordGetRowid(r, &rowid), KVDBRET_NOROWID);
}

// Mend: the repack sums its sizes in 64 bits; an image above 2,147,483,647
// bytes is refused before anything moves.
TEST_F(RecordObject, ARepackAboveTheLargestImageIsRefused)
{
    put(r_, kW, "w");
    RecordFieldSlot* w = kvdbRecordSlot(r_, kW);
    const int32_t saved = w->currentLength;
    const std::vector<uint8_t> before(r_->buffer, r_->buffer + r_->bufferSize);
    w->currentLength = INT32_MAX - 10;   // as a hand-set state: no such block exists
    EXPECT_EQ(kvdbRecordGetBuffer(r_), nullptr);
    EXPECT_EQ(session_->lastError, uint32_t(KVDBRET_NAMELONG));
    EXPECT_EQ(std::vector<uint8_t>(r_->buffer, r_->buffer + r_->bufferSize), before);
    w->currentLength = saved;
    EXPECT_NE(kvdbRecordGetBuffer(r_), nullptr);
    EXPECT_EQ(text(r_, kW), "w");
}

TEST_F(RecordObject, CallerBuffers)
{
    put(r_, kS, "own");
    const int32_t size = kvdbRecordGetBufferSize(r_);
    // too small: refused before the caller's bytes are touched
    std::vector<uint8_t> small(20, 0xAB);
    EXPECT_EQ(kvdbRecordSetBuffer(r_, small.data(), 20, 1), KVDBRET_BUFFERSMALL);
    EXPECT_EQ(small, std::vector<uint8_t>(20, 0xAB));
    EXPECT_EQ(text(r_, kS), "own");
    // ownership 1: the caller's buffer gets the empty image
    std::vector<uint8_t> mine(size_t(size), 0xAB);
    ASSERT_EQ(kvdbRecordSetBuffer(r_, mine.data(), size, 1), 0);
    EXPECT_EQ(r_->buffer, mine.data());
    EXPECT_EQ(text(r_, kS), "");
    EXPECT_EQ(r_->isNew, 1u);
    EXPECT_EQ(kvdbRecordSetData(r_, mine.data(), size), KVDBRET_NOTSUPPORTED);
    // a grown value that no longer fits: 4063, the caller's bytes unchanged
    put(r_, kP, std::string(200, 'p'));
    const std::vector<uint8_t> before = mine;
    EXPECT_EQ(kvdbRecordGetBuffer(r_), nullptr);
    EXPECT_EQ(session_->lastError, uint32_t(KVDBRET_BUFFERSMALL));
    EXPECT_EQ(mine, before);
    EXPECT_EQ(text(r_, kP), std::string(200, 'p'));
    EXPECT_EQ(kvdbRecordSetLength(r_, size + 1), KVDBRET_BUFFERSMALL);
    ASSERT_EQ(kvdbSlotPutVarString(r_, kvdbRecordSlot(r_, kP), bytes("pp"), 2), 0);
    EXPECT_EQ(kvdbRecordGetBuffer(r_), mine.data());   // repacked into it
    EXPECT_EQ(text(r_, kP), "pp");

    // bit 16: taken as it is; mend: the slots follow into the new buffer
    std::vector<uint8_t> taken = image(r_);
    taken.resize(size_t(size), 0);
    ASSERT_EQ(kvdbRecordSetBuffer(r_, taken.data(), size, 0x10000 | 1), 0);
    EXPECT_EQ(text(r_, kP), "pp");
    EXPECT_GE(kvdbRecordSlot(r_, kP)->place, taken.data());
    EXPECT_LT(kvdbRecordSlot(r_, kP)->place, taken.data() + size);
    // a bit-16 image that does not hold its fields: 4108, the slots empty
    std::vector<uint8_t> junk(size_t(size), 'x');
    EXPECT_EQ(kvdbRecordSetBuffer(r_, junk.data(), size, 0x10000 | 1), KVDBRET_RECORDSHORT);
    for (int32_t k = 0; k < r_->slotCount; ++k)
        EXPECT_EQ(r_->slots[k].place, nullptr);

    // ownership 0 hands a block of the layer over: the record frees it
    auto* handed = static_cast<uint8_t*>(kvdbAllocZero(1, size));
    ASSERT_EQ(kvdbRecordSetBuffer(r_, handed, size, 0), 0);
    put(r_, kP, std::string(100, 'q'));
    EXPECT_NE(kvdbRecordGetBuffer(r_), nullptr);   // may replace it, as an own buffer
    // null: back to own buffers, cleared
    ASSERT_EQ(kvdbRecordSetBuffer(r_, nullptr, 0, 0), 0);
    EXPECT_EQ(r_->bufferOwnership, 0u);
    EXPECT_NE(r_->buffer, nullptr);
    EXPECT_EQ(text(r_, kP), "");
    EXPECT_EQ(kvdbRecordSetBuffer(r_, mine.data(), 0, 1), KVDBRET_BADARG);
}

// Mend: a grown buffer keeps its bytes and the slots move with them.
TEST_F(RecordObject, SetLengthGrowsKeepingTheValues)
{
    put(r_, kS, "grow");
    put(r_, kW, "wide");
    ASSERT_NE(kvdbRecordGetBuffer(r_), nullptr);
    const int32_t size = r_->bufferSize;
    ASSERT_EQ(kvdbRecordSetLength(r_, size + 500), 0);
    EXPECT_EQ(r_->bufferSize, size + 500);
    EXPECT_EQ(r_->recordLength, size + 500);
    const RecordFieldSlot* s = kvdbRecordSlot(r_, kS);
    EXPECT_GE(s->place, r_->buffer);
    EXPECT_LT(s->place, r_->buffer + r_->bufferSize);
    EXPECT_EQ(std::memcmp(r_->buffer + s->offset, "grow", 4), 0);
    EXPECT_EQ(text(r_, kS), "grow");
    EXPECT_EQ(text(r_, kW), "wide");
    EXPECT_EQ(kvdbRecordSetLength(r_, -1), KVDBRET_BADARG);
    // the engine's length of the current record: none is current here
    EXPECT_NE(kvdbRecordSyncVarLength(r_), 0);
    EXPECT_EQ(text(r_, kS), "grow");
    // a longer stored record made current: the buffer grows to its length,
    // the values and the slots go with the bytes
    std::vector<uint8_t> longer = image(r_);
    longer.resize(size_t(size) + 900, 0);
    ASSERT_EQ(kvdbRecordUseContext(r_), 0);
    ASSERT_EQ(kvdbEngAddVarRecord(t_->dataFile, longer.data(), uint32_t(longer.size()), nullptr), 0);
    ASSERT_EQ(kvdbRecordSyncVarLength(r_), 0);
    EXPECT_EQ(r_->recordLength, int32_t(longer.size()));
    EXPECT_GE(r_->bufferSize, r_->recordLength);
    EXPECT_GE(kvdbRecordSlot(r_, kW)->place, r_->buffer);
    EXPECT_LT(kvdbRecordSlot(r_, kW)->place, r_->buffer + r_->bufferSize);
    EXPECT_EQ(text(r_, kS), "grow");
    EXPECT_EQ(text(r_, kW), "wide");
}

TEST_F(RecordObject, CompareLooksPastTheHiddenFields)
{
    kvdbRecord* other = kvdbRecordAlloc(t_);
    ASSERT_EQ(kvdbRecordClear(other), 0);
    put(r_, kS, "same");
    put(other, kS, "same");
    std::memset(other->rowidSlot->data, 0x55, 8);
    std::memset(other->nullSlot->data, 0x00, 2);
    EXPECT_EQ(kvdbRecordCompare(r_, other), 0);
    put(other, kS2, "x");
    EXPECT_EQ(kvdbRecordCompare(r_, other), KVDBRET_DIFFERENT);
    put(r_, kS2, "y");
    EXPECT_EQ(kvdbRecordCompare(r_, other), KVDBRET_DIFFERENT);
    EXPECT_EQ(kvdbRecordCompare(r_, session_), KVDBRET_NOTRECORD);
}

// Mend: the comparison starts after the hidden slots, not at field 0's
// data, which an empty variable field 0 does not have.
TEST_F(RecordObject, CompareWithAnEmptyVariableFieldZero)
{
    kvdbTable* t = open_table("c0", {{"p", KV_PSTRING, 10}, {"n", KV_INT4, 4}, {"s", KV_STRING, 6}},
                              KVDB_CREATE_VARIABLE);
    ASSERT_NE(t, nullptr);
    kvdbRecord* a = kvdbRecordAlloc(t);
    kvdbRecord* b = kvdbRecordAlloc(t);
    ASSERT_EQ(kvdbRecordClear(a), 0);
    ASSERT_EQ(kvdbRecordClear(b), 0);
    ASSERT_EQ(kvdbRecordGetFieldData(a, 0), nullptr);
    EXPECT_EQ(kvdbRecordCompare(a, b), 0);
    ASSERT_EQ(kvdbSlotPutSigned(kvdbRecordSlot(b, 1), 9), 0);
    EXPECT_EQ(kvdbRecordCompare(a, b), KVDBRET_DIFFERENT);
}

TEST_F(RecordObject, CopyAndClone)
{
    put(r_, kS, "copied");
    put(r_, kP, std::string(120, 'c'));   // not repacked yet: copy repacks the source
    r_->setActive = 1;
    r_->setPrefixKeyLength = 6;
    r_->setSignificantLength = 3;
    r_->setPrefix = static_cast<uint8_t*>(kvdbAllocZero(1, 6));
    std::memcpy(r_->setPrefix, "prefix", 6);
    kvdbRecord* clone = kvdbRecordClone(r_);
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(text(clone, kS), "copied");
    EXPECT_EQ(text(clone, kP), std::string(120, 'c'));
    EXPECT_EQ(image(clone), image(r_));
    EXPECT_EQ(clone->setActive, 1u);
    EXPECT_EQ(std::memcmp(clone->setPrefix, "prefix", 6), 0);
    EXPECT_NE(clone->setPrefix, r_->setPrefix);
    EXPECT_EQ(kvdbRecordGetPosition(clone), 1);
    EXPECT_EQ(kvdbTableGetRecord(t_, 1), clone);
    // a changed destination takes the source's image and flags
    put(clone, kS, "changed in the clone");
    ASSERT_EQ(kvdbRecordCopy(r_, clone), 0);
    EXPECT_EQ(text(clone, kS), "copied");
    EXPECT_EQ(clone->repackNeeded, 0u);
    for (int32_t k = 0; k < clone->slotCount; ++k) {
        if (clone->slots[k].field != nullptr) {
            EXPECT_EQ(clone->slots[k].record, clone);
        }
    }
    // Mend: another table's record offset means nothing in this data file
    kvdbTable* t2 = open_table("other", kVar, KVDB_CREATE_VARIABLE);
    kvdbRecord* foreign = kvdbRecordAlloc(t2);
    EXPECT_EQ(kvdbRecordCopy(r_, foreign), KVDBRET_BADARG);
    EXPECT_EQ(kvdbRecordCopy(r_, session_), KVDBRET_NOTRECORD);
}

// Mend: a stored copy is made current from the stored image at its offset,
// not from the source's changed buffer.
TEST_F(RecordObject, ACopyOfAStoredRecordIsMadeCurrentFromTheStoredImage)
{
    put(r_, kS, "stored");
    std::vector<uint8_t> stored = image(r_);
    ASSERT_EQ(kvdbRecordUseContext(r_), 0);
    ASSERT_EQ(kvdbEngAddVarRecord(t_->dataFile, stored.data(), uint32_t(stored.size()), nullptr), 0)
        << setfix::inst().isamerr_cod;
    uint64_t at = 0;
    ASSERT_EQ(kvdbEngCurrentOffset(t_->dataFile, &at), 0);
    r_->currentOffset = at;
    ASSERT_EQ(kvdbRecordSetNew(r_, 0), 0);
    put(r_, kS, "changed, never stored");
    static std::vector<uint8_t> seen;
    seen.clear();
    g_kvdbEngineCalls.kvSetCurrentRecord = [](uint16_t, uint32_t, uint8_t* image, uint32_t length) -> uint16_t {
        seen.assign(image, image + length);
        return 0;
    };
    kvdbRecord* to = kvdbRecordAlloc(t_);
    ASSERT_EQ(kvdbRecordCopy(r_, to), 0);
    EXPECT_EQ(seen, stored);
    EXPECT_EQ(text(to, kS), "changed, never stored");
    EXPECT_EQ(to->currentOffset, at);
}

// A stored record longer than the changed image the copy takes: the
// stored image is read whole, however small the source's buffer became.
TEST_F(RecordObject, ACopyOfAStoredRecordThatShrankReadsTheWholeStoredImage)
{
    put(r_, kS, std::string(400, 'L'));
    const std::vector<uint8_t> stored = image(r_);
    ASSERT_EQ(kvdbRecordUseContext(r_), 0);
    ASSERT_EQ(kvdbEngAddVarRecord(t_->dataFile, const_cast<uint8_t*>(stored.data()),
                                  uint32_t(stored.size()), nullptr), 0);
    uint64_t at = 0;
    ASSERT_EQ(kvdbEngCurrentOffset(t_->dataFile, &at), 0);
    r_->currentOffset = at;
    ASSERT_EQ(kvdbRecordSetNew(r_, 0), 0);
    put(r_, kS, "short");
    ASSERT_LT(kvdbRecordGetBufferSize(r_), int32_t(stored.size()));
    kvdbRecord* to = kvdbRecordAlloc(t_);
    ASSERT_EQ(kvdbRecordCopy(r_, to), 0);
    EXPECT_EQ(text(to, kS), "short");
    uint32_t length = 0;
    ASSERT_EQ(kvdbEngVarRecordLength(t_->dataFile, &length), 0);
    EXPECT_EQ(length, uint32_t(stored.size()));
    uint64_t current = 0;
    ASSERT_EQ(kvdbEngCurrentOffset(t_->dataFile, &current), 0);
    EXPECT_EQ(current, at);
}

TEST_F(RecordObject, CallbacksOfLayoutAndResetFireOnlyForOrdinaryTablesNotOpenedRaw)
{
    static int calls[10];
    struct Row {
        uint32_t kind, openMode;
        bool fires;
    };
    const Row rows[] = {{4, 0, true}, {4, 0x20, true}, {4, 0x100, true}, {4, 0x120, false}, {1, 0, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "kind " << row.kind << " open mode " << row.openMode);
        std::memset(calls, 0, sizeof calls);
        const uint32_t kind = t_->tableKind, mode = t_->openMode;
        t_->tableKind = row.kind;
        t_->openMode = row.openMode;
        kvdbRecord* r = kvdbRecordAlloc(t_);
        ASSERT_EQ(kvdbCallbackSet(r, 2, [](void*) { return ++calls[2], 0; }), 0);
        ASSERT_EQ(kvdbCallbackSet(r, 3, [](void*) { return ++calls[3], 0; }), 0);
        ASSERT_EQ(kvdbRecordLayout(r), 0);
        ASSERT_EQ(kvdbRecordReset(r), 0);
        kvdbRecordFree(r);
        EXPECT_EQ(calls[2], row.fires ? 1 : 0);
        EXPECT_EQ(calls[3], row.fires ? 1 : 0);   // reset; free finds no valid layout
        t_->tableKind = kind;
        t_->openMode = mode;
    }
    // a callback's answer is the operation's
    t_->tableKind = 4;
    t_->openMode = 0;
    kvdbRecord* r = kvdbRecordAlloc(t_);
    ASSERT_EQ(kvdbCallbackSet(r, 2, [](void*) { return 1234; }), 0);
    ASSERT_EQ(kvdbCallbackSet(r, 3, [](void*) { return 4321; }), 0);
    EXPECT_EQ(kvdbRecordLayout(r), 1234);
    EXPECT_EQ(kvdbRecordReset(r), 4321);
}

TEST_F(RecordObject, RefreshAllocatesNothingAndRepackRunsOnlyAfterASizeChange)
{
    put(r_, kS, "abc");
    ASSERT_NE(kvdbRecordGetBuffer(r_), nullptr);
    HeapWatch watch;
    EXPECT_EQ(kvdbRecordRefresh(r_, false), 0);
    EXPECT_NE(kvdbRecordGetBuffer(r_), nullptr);
    put(r_, kS, "xyz");   // the same length: in place
    EXPECT_NE(kvdbRecordGetBuffer(r_), nullptr);
    EXPECT_EQ(HeapWatch::calls, 0);
    put(r_, kS, "ab");    // shorter: in place, but repacked once
    EXPECT_EQ(HeapWatch::calls, 0);
    EXPECT_NE(kvdbRecordGetBuffer(r_), nullptr);
    EXPECT_EQ(HeapWatch::calls, 1);
    EXPECT_NE(kvdbRecordGetBuffer(r_), nullptr);
    EXPECT_EQ(HeapWatch::calls, 1);
}

// Allocation failures at the platform seam: 4001, the old image and slots
// kept, nothing left behind once the record is freed.
TEST_F(RecordObject, AllocationFailuresKeepTheOldImage)
{
    put(r_, kS, "before");
    const std::vector<uint8_t> old = image(r_);
    struct Row {
        const char* name;
        int32_t (*step)(kvdbRecord*, kvdbTable*);
    };
    const Row rows[] = {
        {"repack", [](kvdbRecord* r, kvdbTable*) {
             const std::string v(100, 'v');
             int32_t code = kvdbSlotPutVarString(r, kvdbRecordSlot(r, kP), bytes(v), 100);
             return code != 0 ? code : (kvdbRecordGetBuffer(r) != nullptr ? 0 : int32_t(r->session->lastError));
         }},
        {"set data", [](kvdbRecord* r, kvdbTable*) {
             std::vector<uint8_t> b(r->buffer, r->buffer + r->recordLength);
             return kvdbRecordSetData(r, b.data(), int32_t(b.size()));
         }},
        {"copy", [](kvdbRecord* r, kvdbTable* t) {
             kvdbRecord* to = kvdbRecordAlloc(t);
             if (to == nullptr)
                 return int32_t(KVDBRET_NOMEMORY);
             const int32_t code = kvdbRecordCopy(r, to);
             kvdbRecordFree(to);
             return code;
         }},
        {"clone", [](kvdbRecord* r, kvdbTable*) {
             kvdbRecord* c = kvdbRecordClone(r);
             const int32_t code = c != nullptr ? 0 : int32_t(r->session->lastError);
             kvdbRecordFree(c);
             return code;
         }},
        {"layout", [](kvdbRecord* r, kvdbTable* t) {
             ++t->layoutStamp;
             const int32_t code = kvdbRecordLayout(r);
             return code;
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(row.step(r_, t_), 0);   // the table's context pool exists from here
        for (long k = 0; k < 50; ++k) {
            ASSERT_EQ(kvdbRecordSetData(r_, old.data(), int32_t(old.size())), 0);
            int32_t code = 0;
            {
                HeapWatch watch;
                HeapWatch::countdown = k;
                code = row.step(r_, t_);
                if (std::string(row.name) == "copy" || std::string(row.name) == "clone") {
                    EXPECT_TRUE(HeapWatch::live.empty()) << k;
                }
            }
            if (code == 0)
                break;
            // copy and clone may also meet the failure inside the engine's
            // context open, whose code they hand on
            if (std::string(row.name) != "copy" && std::string(row.name) != "clone") {
                ASSERT_EQ(code, KVDBRET_NOMEMORY) << k;
            }
            if (std::string(row.name) != "layout") {
                EXPECT_EQ(std::vector<uint8_t>(r_->buffer, r_->buffer + r_->recordLength), old) << k;
                EXPECT_EQ(text(r_, kS), "before");
            } else {
                EXPECT_EQ(r_->slots, nullptr);   // tries again on the next call
                ASSERT_EQ(kvdbRecordClear(r_), 0);
            }
        }
    }
}

// Mend: a record whose table was freed touches no table; all else 4013.
TEST_F(RecordObject, ARecordWhoseTableWasFreed)
{
    kvdbTable* t = open_table("gone", kVar, KVDB_CREATE_VARIABLE);
    kvdbRecord* r = kvdbRecordAlloc(t);
    ASSERT_EQ(kvdbRecordClear(r), 0);
    kvdbEngCloseFiles(t->dataFile);
    t->isOpen = 0;
    tables_.pop_back();
    kvdbTableFree(t);
    EXPECT_EQ(r->table, nullptr);
    EXPECT_EQ(kvdbRecordLayout(r), KVDBRET_NOTABLE);
    EXPECT_EQ(kvdbRecordClear(r), KVDBRET_NOTABLE);
    EXPECT_EQ(kvdbRecordGetBuffer(r), nullptr);
    EXPECT_EQ(kvdbRecordSetData(r, bytes("abc"), 3), KVDBRET_NOTABLE);
    EXPECT_EQ(kvdbRecordReset(r), 0);
    kvdbRecordFree(r);
}

// Mend: after a field is inserted on the open table (alter's prelude) the
// record binds every stored field by its name; the new field has no slot,
// and deleting it leaves no slot on freed memory.
TEST_F(RecordObject, FieldEditsOnTheOpenTable)
{
    put(r_, kS, "by name");
    ASSERT_NE(kvdbInsertField(t_, 0, "added", KV_INT4, 4), nullptr);
    EXPECT_EQ(kvdbRecordLayout(r_), 0);   // laid out again: the values are gone
    EXPECT_EQ(kvdbRecordSlot(r_, 0), nullptr);
    ASSERT_EQ(kvdbRecordClear(r_), 0);
    put(r_, kS + 1, "moved");
    EXPECT_STREQ(kvdbRecordSlot(r_, kS + 1)->field->name, "s");
    EXPECT_EQ(kvdbRecordGetFieldNumber(r_, "S"), kS + 1);
    RecordFieldSlot* slot = nullptr;
    kvdbRecord* rec = nullptr;
    kvdbTable* tab = nullptr;
    EXPECT_EQ(kvdbRecordFieldAccess(r_, 0, &rec, &tab, &slot), KVDBRET_NOSUCHFIELD);
    ASSERT_EQ(kvdbDeleteField(t_, 0), 0);
    ASSERT_EQ(kvdbRecordClear(r_), 0);
    put(r_, kS, "back");
    EXPECT_STREQ(kvdbRecordSlot(r_, kS)->field->name, "s");
    kvdbField* moved = kvdbFieldGet(t_, kQ);
    ASSERT_EQ(kvdbMoveField(moved, 0), 0);
    ASSERT_EQ(kvdbRecordClear(r_), 0);
    EXPECT_EQ(kvdbRecordSlot(r_, 0)->field, moved);   // found before its old place
    EXPECT_EQ(kvdbRecordSlotIndex(r_, 0), 2 + kQ);
}

// The null bits of a stored image are those of its columns: after a field
// is inserted or moved on the open table, a field keeps the bit of its
// place among the stored fields, not its new number.
TEST_F(RecordObject, NullBitsFollowTheStoredColumnsAfterFieldEdits)
{
    put(r_, kS, "set");
    kvdbRecordClearNullFlag(r_, kvdbRecordSlot(r_, kS));   // bit kS clear, the others set
    const std::vector<uint8_t> stored = image(r_);
    ASSERT_NE(kvdbInsertField(t_, 0, "added", KV_INT4, 4), nullptr);
    ASSERT_EQ(kvdbRecordSetData(r_, stored.data(), int32_t(stored.size())), 0);
    EXPECT_EQ(text(r_, kS + 1), "set");
    EXPECT_EQ(kvdbRecordIsFieldNull(r_, kS + 1), 0u);
    EXPECT_EQ(kvdbRecordIsFieldNull(r_, kS), 1u);
    // "p", field kS + 2 now, clears the bit of its stored column kS + 1
    ASSERT_EQ(kvdbRecordClearNullFlag(r_, kvdbRecordSlot(r_, kS + 2)), 0);
    EXPECT_EQ(kvdbBitTest(r_->nullSlot->data, kS + 1), 0);
    EXPECT_EQ(kvdbBitTest(r_->nullSlot->data, kS + 2), 1);
    ASSERT_EQ(kvdbMoveField(kvdbFieldGet(t_, kS + 1), 0), 0);   // "s" becomes field 0
    ASSERT_EQ(kvdbRecordSetData(r_, stored.data(), int32_t(stored.size())), 0);
    EXPECT_EQ(text(r_, 0), "set");
    EXPECT_EQ(kvdbRecordIsFieldNull(r_, 0), 0u);
}

TEST_F(RecordObject, BadHandlesAndSmallAccessors)
{
    EXPECT_EQ(kvdbRecordAlloc(nullptr), nullptr);
    EXPECT_EQ(kvdbRecordAlloc(session_), nullptr);
    EXPECT_EQ(kvdbRecordLayout(session_), KVDBRET_NOTRECORD);
    EXPECT_EQ(kvdbRecordReset(t_), KVDBRET_NOTRECORD);
    kvdbRecordFree(t_);   // silent
    EXPECT_EQ(kvdbRecordCheck(t_), nullptr);
    EXPECT_EQ(kvdbRecordCheck(r_), r_);
    uint64_t offset = 5;
    EXPECT_EQ(kvdbRecordGetOffset(r_, nullptr), KVDBRET_NULLARG);
    ASSERT_EQ(kvdbRecordSetOffsetValue(r_, 77), 0);
    ASSERT_EQ(kvdbRecordGetOffset(r_, &offset), 0);
    EXPECT_EQ(offset, 77u);
    EXPECT_EQ(kvdbRecordSetAuxPosition(r_, 1), KVDBRET_BADPOS);
    EXPECT_EQ(kvdbRecordSetAuxPosition(r_, 0), 0);
    EXPECT_EQ(kvdbRecordIsIdentityNullable(r_), 0u);
    EXPECT_EQ(kvdbRecordGetFieldType(r_, kS), uint32_t(KV_STRING));
    EXPECT_EQ(kvdbRecordGetFieldType(r_, 99), 0u);
    EXPECT_EQ(kvdbRecordGetFieldDefinedLength(r_, kP), 30);
    EXPECT_EQ(kvdbRecordGetFieldLength(r_, kS), 1);
    EXPECT_EQ(kvdbRecordGetFieldNumber(r_, nullptr), -1);
    EXPECT_EQ(session_->lastError, uint32_t(KVDBRET_NULLARG));
    EXPECT_EQ(kvdbTableResetRecords(t_), 0);
    EXPECT_EQ(r_->buffer, nullptr);
    EXPECT_EQ(r_->layoutStamp, 0xFFFFFFFFu);
    EXPECT_EQ(kvdbTableResetRecords(session_), KVDBRET_NOTABLE);
    EXPECT_EQ(kvdbTableRefilterRecords(t_), 0);
    t_->virtualKind = 0x20;
    EXPECT_EQ(kvdbRecordAlloc(t_), nullptr);
    EXPECT_EQ(session_->lastError, uint32_t(KVDBRET_BADMODE));
    t_->virtualKind = 0;
    const uint16_t set = r_->setNumber;
    kvdbRecord* next = kvdbRecordAlloc(t_);
    EXPECT_EQ(next->setNumber, uint16_t(set + 1));
}

} // namespace
