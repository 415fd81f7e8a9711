// Hostile images: seeded mutations of a real image and random bytes given
// through kvdbRecordSetData and kvdbRecordSetBuffer (bit 16), then every
// reader on every slot. Each image is refused with 4108 (the slots then
// empty) or read with every value inside the buffer; the sanitizers watch
// the reads; a value grown on a taken image is repacked and read again.
// KV_RECORD_HOSTILE_STEPS sets the images per seed (2000).
#include <cstdlib>
#include <cstring>
#include <random>

#include "tableapi/record_fixture.h"

namespace {

using recfix::Column;

int steps()
{
    const char* env = std::getenv("KV_RECORD_HOSTILE_STEPS");
    return env != nullptr ? std::atoi(env) : 2000;
}

struct HostileTable;

class RecordHostile : public recfix::RecordTest {
protected:
    void run(const HostileTable& table);
    // Every reader on every slot; the values must come from the buffer.
    void read_all(kvdbRecord* r)
    {
        const uint8_t* begin = r->buffer;
        const uint8_t* end = r->buffer + r->bufferSize;
        for (int32_t k = 0; k < r->slotCount; ++k) {
            RecordFieldSlot* slot = &r->slots[k];
            if (slot->data != nullptr && slot->ownsData == 0) {
                ASSERT_GE(slot->data, begin);
                ASSERT_LE(slot->data + std::max(slot->currentLength, 0), end);
            }
            if (slot->place != nullptr) {
                ASSERT_GE(slot->place, begin);
                ASSERT_LE(slot->place, end);
            }
            uint32_t u;
            int32_t i;
            double d;
            int64_t b;
            uint64_t ub;
            NumberValue n;
            kvdbSlotGetBool(slot, &u);
            kvdbSlotGetSigned(slot, &i);
            kvdbSlotGetUnsigned(slot, &u);
            kvdbSlotGetFloat(slot, &d);
            kvdbSlotGetBigInt(slot, &b);
            kvdbSlotGetUBigInt(slot, &ub);
            kvdbSlotGetCurrency(slot, &b);
            kvdbSlotGetNumber(slot, &n);
            std::vector<uint8_t> out(size_t(std::max(slot->currentLength, 0)) + 1);
            int32_t size = int32_t(out.size());
            const int32_t code = kvdbSlotGetString(slot, out.data(), &size, true);
            ASSERT_TRUE(code == 0 || code == KVDBRET_BADCONVERT) << code;
        }
    }
};

// The tables: variable texts of every kind; prefixed fixed texts in the
// fixed part of a variable-length table; a table of fixed-length records.
struct HostileTable {
    const char* name;
    std::vector<Column> columns;
    uint32_t createMode;
};

const HostileTable kTables[] = {
    {"variable",
     {{"id", KV_INT4U, 4}, {"fs", KV_FSTRING, 5}, {"s", KV_STRING, 20}, {"p", KV_PSTRING, 30},
      {"q", KV_2STRING, 30}, {"qc", KV_2STRING, 30, 2}, {"w", KV_4STRING, 10}, {"j", KV_JSON, 10},
      {"ac", KV_ARRAY, 8, 2}, {"s2", KV_STRING, 8}},
     KVDB_CREATE_VARIABLE},
    {"fixedpart",
     {{"id", KV_INT4U, 4}, {"f1", KV_FPSTRING, 7}, {"f2", KV_F2STRING, 9}, {"f4", KV_F4STRING, 11},
      {"k", KV_INT4, 4}, {"s", KV_STRING, 20}, {"p", KV_PSTRING, 30}},
     KVDB_CREATE_VARIABLE},
    {"fixed",
     {{"id", KV_INT4U, 4}, {"f1", KV_FPSTRING, 7}, {"f2", KV_F2STRING, 9}, {"f4", KV_F4STRING, 11},
      {"ac", KV_ARRAY, 8, 2}, {"n", KV_NUMBER, 20}},
     0},
};

TEST_F(RecordHostile, MutatedAndRandomImagesAreRefusedOrReadInsideTheBuffer)
{
    for (const HostileTable& table : kTables) {
        SCOPED_TRACE(table.name);
        run(table);
        if (HasFatalFailure())
            return;
    }
}

void RecordHostile::run(const HostileTable& table)
{
    kvdbTable* t = open_table(std::string("hostile") + table.name, table.columns, table.createMode);
    ASSERT_NE(t, nullptr);
    kvdbRecord* r = kvdbRecordAlloc(t);
    ASSERT_EQ(kvdbRecordClear(r), 0);
    const char* values[] = {"a", "bb", "ccc", "dddd", "eeeee"};
    for (int32_t n = 1; n < int32_t(table.columns.size()); ++n) {
        RecordFieldSlot* slot = kvdbRecordSlot(r, n);
        const char* v = values[n % 5];
        const auto* b = reinterpret_cast<const uint8_t*>(v);
        const auto length = int32_t(std::strlen(v));
        if (kvdbSlotPutVarString(r, slot, b, length) == KVDBRET_BADCONVERT)
            kvdbSlotPutString(slot, b, length, ' ', 0, true);   // a fixed text, or not a text
    }
    int32_t grows = -1;   // the first KV_PSTRING, when the table has one
    for (size_t n = 0; n < table.columns.size() && grows < 0; ++n)
        grows = table.columns[n].type == KV_PSTRING && table.createMode != 0 ? int32_t(n) : -1;
    const uint8_t* image = kvdbRecordGetBuffer(r);
    const std::vector<uint8_t> good(image, image + kvdbRecordGetLength(r));
    int refused = 0, taken = 0;
    for (uint32_t seed = 1; seed <= 8; ++seed) {
        std::mt19937 rng(seed);
        for (int step = 0; step < steps(); ++step) {
            std::vector<uint8_t> bytes;
            switch (rng() % 3) {
            case 0:   // random bytes of a random length
                bytes.resize(1 + rng() % (good.size() * 2));
                for (uint8_t& b : bytes)
                    b = uint8_t(rng());
                break;
            default:  // a few bytes of the real image changed, maybe cut
                bytes = good;
                for (int m = int(rng() % 4); m >= 0; --m)
                    bytes[rng() % bytes.size()] = uint8_t(rng() % 4 == 0 ? 0xFF : rng());
                if (rng() % 4 == 0)
                    bytes.resize(1 + rng() % bytes.size());
                break;
            }
            const bool asBuffer = rng() % 2 == 0;
            const int32_t code = asBuffer
                                     ? kvdbRecordSetBuffer(r, bytes.data(), int32_t(bytes.size()), 0x10000 | 1)
                                     : kvdbRecordSetData(r, bytes.data(), int32_t(bytes.size()));
            if (code != 0) {
                ASSERT_TRUE(code == KVDBRET_RECORDSHORT || code == KVDBRET_BUFFERSMALL)
                    << code << " seed " << seed << " step " << step;
                ++refused;
            } else {
                ++taken;
            }
            read_all(r);
            if (code == 0 && !asBuffer && grows >= 0) {
                // a value grown on a taken image: the repack builds it anew
                const std::string big(40, 'g');
                ASSERT_EQ(kvdbSlotPutVarString(r, kvdbRecordSlot(r, grows), reinterpret_cast<const uint8_t*>(big.data()), 40), 0);
                ASSERT_NE(kvdbRecordGetBuffer(r), nullptr);
                read_all(r);
            }
            if (HasFatalFailure()) {
                ADD_FAILURE() << "seed " << seed << " step " << step;
                return;
            }
            if (asBuffer) {
                ASSERT_EQ(kvdbRecordSetBuffer(r, nullptr, 0, 0), 0);   // before the bytes go
            }
        }
    }
    EXPECT_GT(refused, 0);
    EXPECT_GT(taken, 0);
}

} // namespace
