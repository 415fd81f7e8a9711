// Batches at the engine-call seam: the request and entry bytes the layer
// hands the engine, replies crafted to lie about their entries and counts,
// and flushes made to fail.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>

#include "isam/range.h"
#include "tableapi/batch.h"
#include "tableapi/eng_calls.h"
#include "tableapi/fieldget.h"
#include "tableapi/handles.h"
#include "tableapi/recordnav_fixture.h"
#include "tableapi/recordset.h"
#include "tableapi/session.h"
#include "tableapi/table.h"

namespace {

using navfix::NavTest;

struct Call {
    uint16_t file;
    uint32_t mode;
    int32_t length;
    std::vector<uint8_t> request;   // the first bytes of the request
};

// The stand-in for the engine's batch entry: the calls seen, and a reply
// of the test's making (null: the engine's own answer).
std::vector<Call> g_calls;
std::function<int16_t(uint16_t, void*, void*, int32_t, uint32_t)> g_reply;

int16_t fake_batch(uint16_t file, void* request, void* buffer, int32_t length, uint32_t mode)
{
    const auto* bytes = static_cast<const uint8_t*>(request);
    // an end's request is the 20-byte header only
    const uint32_t op = mode & 7;
    const size_t seen = buffer == nullptr && op >= 5 ? size_t(length) + 20 : op == 1 ? 20 : 14 + 16;
    g_calls.push_back({file, mode, length, std::vector<uint8_t>(bytes, bytes + seen)});
    if (g_reply)
        return g_reply(file, request, buffer, length, mode);
    return kvdbEngineCallDefaults().kvbatchRequest(file, request, buffer, length, mode);
}

uint32_t word(const std::vector<uint8_t>& bytes, size_t at)
{
    uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

void put_word(void* to, size_t at, uint32_t v)
{
    std::memcpy(static_cast<uint8_t*>(to) + at, &v, 4);
}

const std::vector<recfix::Column> kColumns = {{"id", KV_INT4, 4}, {"g", KV_INT4, 4}};

class BatchSeam : public NavTest {
protected:
    void open(uint32_t createMode, const std::vector<recfix::Column>& columns = kColumns)
    {
        t_ = open_indexed("bs", columns, {{"byG", {1}, 1}, {"byId", {0}, 0}}, createMode);
        ASSERT_NE(t_, nullptr);
        for (int32_t id = 1; id <= 12; ++id)
            add(t_, {id, id % 3});
        r_ = kvdbRecordAlloc(t_);
        ASSERT_NE(r_, nullptr);
        ASSERT_EQ(kvdbRecordLayout(r_), 0);
        g_calls.clear();
        g_reply = nullptr;
        g_kvdbEngineCalls.kvbatchRequest = fake_batch;
    }
    void TearDown() override
    {
        kvdbEngineCallsReset();
        g_reply = nullptr;
        NavTest::TearDown();
    }
    void put(int32_t id, int32_t g)
    {
        ASSERT_EQ(kvdbRecordClear(r_), 0);
        ASSERT_EQ(kvdbSlotPutSigned(kvdbRecordSlot(r_, 0), id), 0);
        ASSERT_EQ(kvdbSlotPutSigned(kvdbRecordSlot(r_, 1), g), 0);
    }
    int32_t index_file(int32_t n)
    {
        EXPECT_EQ(kvdbRecordSetIndex(r_, n), 0);
        return kvdbRecordIndexFileNumber(r_);
    }
    kvdbTable* t_ = nullptr;
    kvdbRecord* r_ = nullptr;
};

// Begin requests: the file, the engine mode with its option flags, the
// prefix length and bytes of the plain block. Mode 2 is mode 1 with no
// prefix (never the by-range flag).
TEST_F(BatchSeam, BeginRequestBytes)
{
    open(0);
    // the bytes are what matters here, not what the engine makes of them
    g_reply = [](uint16_t, void*, void*, int32_t, uint32_t) -> int16_t { return 0; };
    const int32_t byG = index_file(0);
    put(0, 2);
    const std::vector<uint8_t> key = built_key(r_);
    ASSERT_GE(key.size(), 4u);
    struct Case {
        uint32_t modeWord;
        int32_t n;
        int32_t index;
        uint32_t engineMode;
        int32_t prefix;
    };
    const Case cases[] = {
        {1, 4, 0, 0x23, 4},
        {1 | 0x200, 4, 0, 0x123, 4},
        {1 | 0x200000, 4, 0, 0x200003, 4},
        {2, 0, 0, 0x23, 0},
        {2 | 0x200000 | 0x4000, 0, 0, 0x201003, 0},
        {3, 0, KVDB_INDEX_NONE, 0x10023, 0},
        {3 | 0x200000 | 0x800, 0, KVDB_INDEX_NONE, 0x210013, 0},
        {1 | 0x100000, 4, 0, 0x23 | 0x20000000, 4},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(kvdbRecordSetIndex(r_, c.index), 0);
        put(0, 2);
        g_calls.clear();
        ASSERT_EQ(kvdbBatchBegin(r_, c.modeWord, c.n, 256), 0) << std::hex << c.modeWord;
        ASSERT_EQ(g_calls.size(), 1u);
        const Call& call = g_calls[0];
        EXPECT_EQ(call.mode, c.engineMode) << std::hex << c.modeWord;
        EXPECT_EQ(call.file, c.index == 0 ? uint16_t(byG) : uint16_t(t_->dataFile));
        EXPECT_EQ(call.length, 256);
        uint16_t prefix = 0;
        std::memcpy(&prefix, call.request.data() + 12, 2);
        EXPECT_EQ(prefix, uint16_t(c.prefix));
        if (c.prefix > 0) {
            EXPECT_EQ(std::vector<uint8_t>(call.request.begin() + 14, call.request.begin() + 14 + c.prefix),
                      std::vector<uint8_t>(key.begin(), key.begin() + c.prefix));
        }
        ASSERT_EQ(kvdbBatchEnd(r_), 0);
    }
}

// Replies whose entries run past the buffer's end, whose length word is
// huge, or whose chunk count is negative give 4108 and hand out nothing;
// a good entry before them is handed out with its position, 4 or 8 bytes
// (high word first).
TEST_F(BatchSeam, CraftedRepliesAreBounded)
{
    for (uint32_t createMode : {0u, uint32_t(KVDB_CREATE_LONG_POSITIONS)}) {
        next_directory(createMode == 0 ? "short" : "long");
        open(createMode);
        const int32_t positionBytes = createMode == 0 ? 4 : 8;
        const int32_t fixed = int32_t(r_->fixedLength);
        const int32_t entry = positionBytes + fixed;
        ASSERT_EQ(kvdbRecordSetIndex(r_, 0), 0);
        put(7, 1);
        std::vector<uint8_t> image(r_->buffer, r_->buffer + fixed);
        struct Case {
            const char* name;
            int32_t bufferSize;
            int32_t count;        // records claimed by the begin's reply
            int32_t nextCount;    // records claimed by the next chunk's reply
            int32_t good;         // whole entries written
            int32_t code;         // of the first next record after the good ones
        };
        const Case cases[] = {
            {"second image past the end", entry + positionBytes + 2, 2, 0, 1, KVDBRET_RECORDSHORT},
            {"second position past the end", entry + 2, 2, 0, 1, KVDBRET_RECORDSHORT},
            {"negative chunk count", entry * 2, 1, -1, 1, KVDBRET_RECORDSHORT},
            {"count zero: no more", entry * 2, 1, 0, 1, 428},
        };
        for (const Case& c : cases) {
            g_reply = [&](uint16_t, void* request, void* buffer, int32_t length, uint32_t mode) -> int16_t {
                if ((mode & 7) == 1)
                    return 0;
                const bool first = (mode & 7) == 3;
                std::memset(buffer, 0, size_t(length));
                auto* at = static_cast<uint8_t*>(buffer);
                for (int32_t k = 0; first && k < c.good; ++k, at += entry) {
                    if (positionBytes == 8) {
                        put_word(at, 0, 0x1);
                        put_word(at, 4, 0x200 + uint32_t(k));
                    } else {
                        put_word(at, 0, 0x200 + uint32_t(k));
                    }
                    std::memcpy(at + positionBytes, image.data(), size_t(fixed));
                }
                put_word(request, 0, 12);
                put_word(request, 8, uint32_t(first ? c.count : c.nextCount));
                return 0;
            };
            ASSERT_EQ(kvdbBatchBegin(r_, 1, 4, c.bufferSize), 0) << c.name;
            ASSERT_EQ(kvdbBatchNextRecord(r_), 0) << c.name;
            EXPECT_EQ(value(r_, 0), 7);
            EXPECT_EQ(offset_of(r_), positionBytes == 8 ? 0x100000200ull : 0x200ull) << c.name;
            EXPECT_EQ(kvdbBatchNextRecord(r_), c.code) << c.name;
            EXPECT_EQ(session_->lastError, uint32_t(c.code));
            EXPECT_EQ(kvdbBatchEnd(r_), 0);
        }
        // a begin whose reply claims a negative count hands out nothing
        // and leaves no batch
        g_reply = [&](uint16_t, void* request, void*, int32_t, uint32_t mode) -> int16_t {
            if ((mode & 7) == 3)
                put_word(request, 8, uint32_t(-2));
            return 0;
        };
        EXPECT_EQ(kvdbBatchBegin(r_, 1, 4, entry * 2), KVDBRET_RECORDSHORT);
        EXPECT_EQ(kvdbBatchIsActive(r_), 0u);
        g_reply = nullptr;
    }
}

// Add and update buffers as the engine gets them: the header with the
// entry count, zeroed position areas of 4 or 8 bytes for adds, none for
// updates, a u32 length on a variable-length table, the images alone with
// mode-word bit 0x200000; the data area's length; mode and file.
TEST_F(BatchSeam, AddAndUpdateEntryBytes)
{
    struct Case {
        const char* name;
        uint32_t createMode;
        uint32_t modeBits;
    };
    // a variable text field after the two the images are made of
    std::vector<recfix::Column> columns = kColumns;
    columns.push_back({"s", KV_STRING, 20});
    const Case cases[] = {
        {"short", 0, 0},
        {"long", KVDB_CREATE_LONG_POSITIONS, 0},
        {"variable", KVDB_CREATE_VARIABLE, 0},
        {"stored", KVDB_CREATE_VARIABLE | KVDB_CREATE_LONG_POSITIONS, 0x200000},
    };
    for (const Case& c : cases) {
        next_directory(c.name);
        const bool variable = (c.createMode & KVDB_CREATE_VARIABLE) != 0;
        open(c.createMode, variable ? columns : kColumns);
        ASSERT_EQ(kvdbTableHasVarRecords(t_) != 0, variable) << c.name;
        const bool stored = c.modeBits != 0;
        const int32_t byId = index_file(1);
        g_reply = [](uint16_t, void*, void*, int32_t, uint32_t) -> int16_t { return 0; };
        for (uint32_t mode : {5u, 6u}) {
            g_calls.clear();
            ASSERT_EQ(kvdbBatchBegin(r_, mode | c.modeBits, 0, 400), 0) << c.name;
            std::vector<std::vector<uint8_t>> images;
            for (int32_t id : {40, 41, 42}) {
                put(id, 1);
                ASSERT_EQ(kvdbBatchAddRecord(r_), 0);
                images.emplace_back(r_->buffer, r_->buffer + r_->recordLength);
            }
            EXPECT_TRUE(g_calls.empty());
            ASSERT_EQ(kvdbBatchEnd(r_), 0);
            ASSERT_EQ(g_calls.size(), 2u);   // the flush, then the end
            const Call& flush = g_calls[0];
            // 0x200000 takes the place of the selection flag 0x20
            EXPECT_EQ(flush.mode, (stored ? 0x200000u : 0x20u) | (mode == 5 ? 6u : 5u)) << c.name;
            EXPECT_EQ(flush.file, mode == 5 ? uint16_t(t_->dataFile) : uint16_t(byId));
            EXPECT_EQ(flush.length, 400 - 20);
            for (size_t w : {0, 4, 12, 16})
                EXPECT_EQ(word(flush.request, w), 0u);
            EXPECT_EQ(word(flush.request, 8), 3u);
            const int32_t area = stored || mode == 6 ? 0 : (c.createMode & KVDB_CREATE_LONG_POSITIONS) != 0 ? 8 : 4;
            size_t at = 20;
            for (const auto& image : images) {
                EXPECT_EQ(std::vector<uint8_t>(flush.request.begin() + long(at), flush.request.begin() + long(at) + area),
                          std::vector<uint8_t>(size_t(area), 0)) << c.name;
                at += size_t(area);
                if (variable && !stored) {
                    EXPECT_EQ(word(flush.request, at), uint32_t(image.size())) << c.name;
                    at += 4;
                }
                EXPECT_EQ(std::vector<uint8_t>(flush.request.begin() + long(at),
                                               flush.request.begin() + long(at + image.size())),
                          image) << c.name << " " << mode;
                at += image.size();
            }
            EXPECT_EQ(g_calls[1].mode, 0x1u);
            EXPECT_EQ(g_calls[1].file, uint16_t(t_->dataFile));
        }
    }
}

// A flush that fails keeps its entries: the add answers the engine's code,
// and the entries reach the table at the end.
TEST_F(BatchSeam, FailedFlushKeepsItsEntries)
{
    open(0);
    ASSERT_EQ(kvdbRecordSetIndex(r_, 1), 0);
    const int32_t entry = int32_t(r_->fixedLength) + 4;
    int failures = 1;
    g_reply = [&](uint16_t file, void* request, void* buffer, int32_t length, uint32_t mode) -> int16_t {
        if ((mode & 7) == 6 && failures-- > 0)
            return 33;
        return kvdbEngineCallDefaults().kvbatchRequest(file, request, buffer, length, mode);
    };
    ASSERT_EQ(kvdbBatchBegin(r_, 5, 0, 20 + 2 * entry), 0);
    for (int32_t id : {50, 51}) {
        put(id, 0);
        ASSERT_EQ(kvdbBatchAddRecord(r_), 0);
    }
    put(52, 0);
    EXPECT_EQ(kvdbBatchAddRecord(r_), 33);
    EXPECT_EQ(kvdbBatchAddRecord(r_), 0);
    ASSERT_EQ(kvdbBatchEnd(r_), 0);
    for (int32_t id : {50, 51, 52}) {
        put(id, 0);
        EXPECT_EQ(kvdbRecordFind(r_, KVDB_FIND_EQ), 0) << id;
    }
}

// Free and reset after a last flush that fails still release the engine
// batch and the batch number, the code stored.
TEST_F(BatchSeam, FreeAndResetReleaseAfterAFailedFlush)
{
    open(0);
    g_reply = [&](uint16_t file, void* request, void* buffer, int32_t length, uint32_t mode) -> int16_t {
        if ((mode & 7) == 6)
            return 33;
        return kvdbEngineCallDefaults().kvbatchRequest(file, request, buffer, length, mode);
    };
    for (bool reset : {false, true}) {
        kvdbRecord* r = kvdbRecordAlloc(t_);
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(kvdbBatchBegin(r, 5, 0, 0), 0);
        const uint16_t number = r->batchNumber;
        ASSERT_NE(number, 0u);
        ASSERT_EQ(kvdbRecordClear(r), 0);
        ASSERT_EQ(kvdbBatchAddRecord(r), 0);
        session_->lastError = 0;
        if (reset) {
            EXPECT_EQ(kvdbRecordReset(r), 0);
            EXPECT_EQ(kvdbBatchIsActive(r), 0u);
        } else {
            kvdbRecordFree(r);
        }
        EXPECT_EQ(session_->lastError, 33u);
        const uint16_t again = kvdbSessionTakeBatchNumber(session_);
        EXPECT_EQ(again, number);
        kvdbSessionReturnBatchNumber(session_, int16_t(again));
        if (reset)
            kvdbRecordFree(r);
    }
}

// A batch range keeps the key length it was copied with: a begin on an
// index of another key length is refused with 4043 and the range kept; on
// its own index the range selects the records between its keys.
TEST_F(BatchSeam, RangeKeepsItsKeyLength)
{
    open(0);
    ASSERT_EQ(kvdbRecordSetIndex(r_, 1), 0);
    auto key_of = [&](int32_t id) {
        put(id, 0);
        return built_key(r_);
    };
    const auto low = key_of(4), high = key_of(8);
    uint32_t op = OP_BETWEEN;
    ASSERT_EQ(kvdbBatchSetRange(r_, 1, low.data(), high.data(), &op), 0);
    EXPECT_EQ(kvdbBatchSetRange(r_, 1, low.data(), high.data(), &op), KVDBRET_BATCHSETUP);
    ASSERT_EQ(kvdbRecordSetIndex(r_, 0), 0);
    ASSERT_GT(kvdbRecordGetKeyLength(r_), int32_t(low.size()));
    EXPECT_EQ(kvdbBatchBegin(r_, 1, 0, 0), KVDBRET_NAMELONG);
    EXPECT_EQ(kvdbBatchIsActive(r_), 0u);
    EXPECT_EQ(r_->batchSegmentCount, 1u);
    ASSERT_EQ(kvdbRecordSetIndex(r_, 1), 0);
    g_calls.clear();
    ASSERT_EQ(kvdbBatchBegin(r_, 1, 0, 0), 0);
    EXPECT_EQ(g_calls.at(0).mode, 0x2000000u);
    std::vector<int32_t> ids;
    while (kvdbBatchNextRecord(r_) == 0)
        ids.push_back(value(r_, 0));
    EXPECT_EQ(ids, (std::vector<int32_t>{4, 5, 6, 7, 8}));
    ASSERT_EQ(kvdbBatchEnd(r_), 0);
    ASSERT_EQ(kvdbBatchClearRange(r_), 0);
    EXPECT_EQ(r_->batchSegmentCount, 0u);
}

// The engine writes mirrored operators back into the words it defines a
// range with: on a descending index a batch range selects the same records
// at its second begin as at its first, the records a record range of the
// same keys and operator reads.
TEST_F(BatchSeam, RangeOnADescendingIndexHoldsAtEveryBegin)
{
    t_ = open_indexed("bd", kColumns, {{"down", {0}, 0, 0, 0x10}});
    ASSERT_NE(t_, nullptr);
    for (int32_t id = 1; id <= 12; ++id)
        add(t_, {id, id % 3});
    r_ = kvdbRecordAlloc(t_);
    ASSERT_NE(r_, nullptr);
    ASSERT_EQ(kvdbRecordLayout(r_), 0);
    ASSERT_EQ(kvdbRecordSetIndex(r_, 0), 0);
    auto key_of = [&](int32_t id) {
        put(id, 0);
        return built_key(r_);
    };
    const auto low = key_of(4), high = key_of(8);
    // an operator with a mirror: lower bound kept, upper one left out
    const uint32_t op = OP_BETWEEN_INCL_EXCL;
    uint32_t words[1] = {op};
    ASSERT_EQ(kvdbRecordRangeOn(r_, 1, low.data(), high.data(), words), 0);
    std::vector<int32_t> expected;
    for (int32_t code = kvdbRecordFirst(r_); code == 0; code = kvdbRecordNext(r_))
        expected.push_back(value(r_, 0));
    ASSERT_EQ(kvdbRecordRangeOff(r_), 0);
    ASSERT_EQ(expected.size(), 4u);

    ASSERT_EQ(kvdbBatchSetRange(r_, 1, low.data(), high.data(), &op), 0);
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(kvdbBatchBegin(r_, 1, 0, 0), 0) << round;
        std::vector<int32_t> ids;
        int32_t code = 0;
        while ((code = kvdbBatchNextRecord(r_)) == 0)
            ids.push_back(value(r_, 0));
        EXPECT_EQ(code, 428);
        EXPECT_EQ(ids, expected) << round;
        ASSERT_EQ(kvdbBatchEnd(r_), 0);
        EXPECT_EQ(*static_cast<const uint32_t*>(r_->batchOperators), op);
    }
    ASSERT_EQ(kvdbBatchClearRange(r_), 0);
}

// Partial images are read within their own length: a length prefix, the
// $ROWID$ value or a fixed field reaching past it, or bytes left over after
// the listed fields, give 4108 even though the buffer holds more; a whole
// image delivers its field.
TEST_F(BatchSeam, PartialImagesAreBoundedByTheirLength)
{
    t_ = open_indexed("bp", {{"id", KV_INT4, 4}, {"p", KV_PSTRING, 30}}, {{"byId", {0}, 0}});
    ASSERT_NE(t_, nullptr);
    r_ = kvdbRecordAlloc(t_);
    ASSERT_NE(r_, nullptr);
    ASSERT_EQ(kvdbRecordLayout(r_), 0);
    ASSERT_NE(r_->nullSlot, nullptr);
    ASSERT_NE(r_->rowidSlot, nullptr);
    const int32_t rowid = r_->rowidSlot->definedLength;
    ASSERT_EQ(kvdbRecordAddPartialField(r_, 1), 0);
    // one byte of null flags (none set), the $ROWID$ value, then "abc"
    // with its 1-byte length; the length word says how much of it counts
    std::vector<uint8_t> image(size_t(1 + rowid), 0);
    image[1] = 9;
    for (int b : {3, int('a'), int('b'), int('c'), int('x')})
        image.push_back(uint8_t(b));
    const uint32_t whole = uint32_t(1 + rowid + 4);
    struct Case {
        const char* name;
        uint32_t length;
        int32_t code;
    };
    const Case cases[] = {
        {"whole image", whole, 0},
        {"prefix past the image", whole - 1, KVDBRET_RECORDSHORT},
        {"bytes left over", whole + 1, KVDBRET_RECORDSHORT},
        {"rowid past the image", 4, KVDBRET_RECORDSHORT},
        {"flags only", 1, KVDBRET_RECORDSHORT},
    };
    g_kvdbEngineCalls.kvbatchRequest = fake_batch;
    for (const Case& c : cases) {
        g_reply = [&](uint16_t, void* request, void* buffer, int32_t length, uint32_t mode) -> int16_t {
            if (mode != 0x2000000u)
                return (mode & 7) == 1 ? 0 : 428;
            std::memset(buffer, 0, size_t(length));
            put_word(buffer, 0, 0x300);
            put_word(buffer, 4, c.length);
            std::memcpy(static_cast<uint8_t*>(buffer) + 8, image.data(), image.size());
            for (size_t w : {8, 12, 16})
                put_word(request, w, 1);
            return 0;
        };
        ASSERT_EQ(kvdbBatchBegin(r_, 2, 0, 256), 0) << c.name;
        EXPECT_EQ(kvdbBatchNextRecord(r_), c.code) << c.name;
        if (c.code == 0) {
            char text[8] = {};
            ASSERT_EQ(kvdbRecordGetFieldAsString(r_, 1, text, int32_t(sizeof text)), 0);
            EXPECT_STREQ(text, "abc");
            EXPECT_EQ(offset_of(r_), 0x300u);
            EXPECT_EQ(std::memcmp(r_->rowidSlot->place, image.data() + 1, size_t(rowid)), 0);
        }
        EXPECT_EQ(kvdbBatchEnd(r_), 0) << c.name;
    }
    ASSERT_EQ(kvdbRecordClearPartialFields(r_), 0);
}

// On a table whose files take part in transactions a prefix delete and an
// add flush leave no transaction open, done or refused: a refused delete
// keeps the prefix's records, a refused flush its entry, which the release
// then passes on.
TEST_F(BatchSeam, DeleteAndFlushOnATransactionalTable)
{
    open(KVDB_CREATE_TRANSACTION);
    int16_t refusal = 0;
    g_reply = [&](uint16_t file, void* request, void* buffer, int32_t length, uint32_t mode) -> int16_t {
        const uint32_t op = mode & 7;
        if ((op == 4 || op == 6) && refusal != 0)
            return refusal;
        return kvdbEngineCallDefaults().kvbatchRequest(file, request, buffer, length, mode);
    };
    auto in_group = [&](int32_t g) {
        int32_t n = 0;
        EXPECT_EQ(kvdbRecordSetIndex(r_, 0), 0);
        for (int32_t code = kvdbRecordFirst(r_); code == 0; code = kvdbRecordNext(r_))
            n += value(r_, 1) == g ? 1 : 0;
        return n;
    };
    int32_t id = 90;
    for (int16_t refused : {int16_t(33), int16_t(0)}) {
        refusal = refused;
        put(0, 2);
        EXPECT_EQ(kvdbBatchBegin(r_, 4, 4, 0), refused) << refused;
        EXPECT_EQ(kvdbIsTransActive(session_), 0u);
        if (refused == 0) {
            EXPECT_EQ(kvdbBatchEnd(r_), 0);
        }
        EXPECT_EQ(in_group(2), refused != 0 ? 4 : 0) << refused;

        ASSERT_EQ(kvdbRecordSetIndex(r_, 1), 0);
        ASSERT_EQ(kvdbBatchBegin(r_, 5, 0, 0), 0);
        put(id++, 7);
        ASSERT_EQ(kvdbBatchAddRecord(r_), 0);
        EXPECT_EQ(kvdbBatchEnd(r_), refused) << refused;
        EXPECT_EQ(kvdbIsTransActive(session_), 0u);
        EXPECT_EQ(in_group(7), refused != 0 ? 0 : 2) << refused;
        refusal = 0;
        kvdbBatchRelease(r_);
        EXPECT_EQ(kvdbBatchIsActive(r_), 0u);
    }
}

// With every batch number out, a begin gives 4154 and leaves no batch.
TEST_F(BatchSeam, BeginWithoutABatchNumberIs4154)
{
    open(0);
    std::vector<uint16_t> taken;
    for (uint16_t n = kvdbSessionTakeBatchNumber(session_); n != 0; n = kvdbSessionTakeBatchNumber(session_))
        taken.push_back(n);
    ASSERT_EQ(taken.size(), 65535u);
    for (uint32_t mode : {1u, 5u}) {
        EXPECT_EQ(kvdbBatchBegin(r_, mode, 4, 0), KVDBRET_NOBATCHNBR) << mode;
        EXPECT_EQ(kvdbBatchIsActive(r_), 0u);
    }
    for (auto it = taken.rbegin(); it != taken.rend(); ++it)
        kvdbSessionReturnBatchNumber(session_, int16_t(*it));
    ASSERT_EQ(kvdbBatchBegin(r_, 5, 0, 0), 0);
    EXPECT_EQ(kvdbBatchEnd(r_), 0);
}

} // namespace
