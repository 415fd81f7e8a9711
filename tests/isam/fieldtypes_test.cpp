// The rules of each field type group in one table: default length, padding
// and byte order, checked through kvfldsize, kvfldpad and kvfldrevbytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "isam/isam.h"

namespace {

// How a type's value changes when its byte order is reversed.
enum class Order { None, Value, Prefix, Units };

struct TypeRow {
    uint32_t type;
    int32_t size;          // kvfldsize (type, 0)
    uint32_t pad8;         // kvfldpad (8, type, 13)
    uint32_t pad2;         // kvfldpad (2, type, 13)
    Order order;
    uint32_t width;        // bytes ordered with no length given
};

// One row per group of codes below 256 (code / 8), then the codes with
// rules of their own. Written from the type tables, not from the code.
constexpr TypeRow kRows[] = {
    {0, 0, 0, 0, Order::None, 0},             // group 0: stored as KV_STRING
    {KV_BOOL, 1, 0, 0, Order::None, 0},
    {KV_CHAR, 1, 0, 0, Order::None, 0},
    {KV_CHARU, 1, 0, 0, Order::None, 0},
    {KV_INT2, 2, 1, 1, Order::Value, 2},
    {KV_INT2U, 2, 1, 1, Order::Value, 2},
    {KV_INT4, 4, 3, 1, Order::Value, 4},
    {KV_INT4U, 4, 3, 1, Order::Value, 4},
    {KV_MONEY, 4, 3, 1, Order::Value, 4},
    {KV_DATE, 4, 3, 1, Order::Value, 4},
    {KV_TIME, 4, 3, 1, Order::Value, 4},
    {KV_SFLOAT, 4, 3, 1, Order::Value, 4},
    {KV_DFLOAT, 8, 3, 1, Order::Value, 8},
    {KV_NUMBER, 19, 1, 1, Order::Prefix, 2},
    {KV_EFLOAT, -432, 3, 1, Order::None, 0},
    {KV_TIMES, -432, 3, 1, Order::Value, 8},  // class 4: aligned to the record alignment
    {KV_ARRAY, -432, 0, 0, Order::None, 0},
    {KV_CURRENCY, 8, 3, 1, Order::Value, 8},
    {KV_FSTRING, -432, 0, 0, Order::None, 0},
    {KV_STRING, 0, 0, 0, Order::None, 0},
    {KV_FPSTRING, 0, 0, 0, Order::None, 0},
    {KV_PSTRING, 0, 0, 0, Order::None, 0},
    {KV_F2STRING, 0, 0, 0, Order::Prefix, 2},
    {KV_2STRING, 0, 0, 0, Order::Prefix, 2},
    {KV_F4STRING, 0, 0, 0, Order::Prefix, 4},
    {KV_4STRING, 0, 0, 0, Order::Prefix, 4},
    {177, -432, 1, 1, Order::Units, 2},       // groups 22 to 25: 16-bit characters
    {180, 0, 3, 1, Order::Units, 2},
    {185, 0, 1, 1, Order::Units, 2},
    {193, -432, 1, 1, Order::Units, 2},
    {201, 0, 1, 1, Order::Units, 2},
    {210, 0, 0, 0, Order::None, 0},           // group 26
    {223, 0, 3, 1, Order::None, 0},           // group 27
    {KV_INT8, 8, 3, 1, Order::Value, 8},
    {KV_INT8U, 8, 3, 1, Order::Value, 8},
    {245, 0, 5, 1, Order::Value, 8},          // group 30: class 5 masks with 5
    {250, 0, 0, 0, Order::Value, 4},          // group 31
    {KV_TIMES_MS, 8, 3, 1, Order::Prefix, 8},  // the first 8 bytes whatever the length
    {KV_TIME_MS, 8, 3, 1, Order::Prefix, 4},
    {KV_JSON, 8, 0, 0, Order::Prefix, 4},
    {260, 0, 0, 0, Order::None, 0},
    {0xFFFF, 0, 0, 0, Order::None, 0},
};

// The field bytes 0, 1, 2, ... after reversal by the row's rule, for a
// value of `length` bytes (0: no length given).
std::vector<uint8_t> reversed(const TypeRow& row, uint32_t length, uint32_t buffer)
{
    std::vector<uint8_t> b(buffer);
    for (uint32_t i = 0; i < buffer; ++i) b[i] = static_cast<uint8_t>(i + 1);
    uint32_t n = row.order == Order::Value && length != 0 ? length : row.width;
    switch (row.order) {
    case Order::None: break;
    case Order::Value:
    case Order::Prefix: std::reverse(b.begin(), b.begin() + n); break;
    case Order::Units:
        if (length != 0) n = length;
        for (uint32_t i = 0; i + 1 < n; i += 2) std::swap(b[i], b[i + 1]);
        break;
    }
    return b;
}

TEST(FieldTypeTable, SizePaddingAndByteOrderOfEveryGroup)
{
    for (const TypeRow& row : kRows) {
        SCOPED_TRACE(row.type);
        EXPECT_EQ(kvfldsize(row.type, 0), row.size);
        EXPECT_EQ(kvfldsize(row.type, 12), 12);
        EXPECT_EQ(kvfldpad(8, row.type, 13), row.pad8);
        EXPECT_EQ(kvfldpad(2, row.type, 13), row.pad2);
        for (uint32_t offset = 0; offset < 20; ++offset) EXPECT_EQ(kvfldpad(1, row.type, offset), 0u);
        // the padding goes by the offset modulo 16
        EXPECT_EQ(kvfldpad(8, row.type, 13 + 16 * 5), row.pad8);
        // reversal with no length, and with a length of 40
        for (uint32_t length : {0u, 40u}) {
            SCOPED_TRACE(length);
            std::vector<uint8_t> field(40);
            for (uint32_t i = 0; i < 40; ++i) field[i] = static_cast<uint8_t>(i + 1);
            EXPECT_EQ(kvfldrevbytes(row.type, field.data(), length), row.order == Order::None ? 0 : 1);
            EXPECT_EQ(field, reversed(row, length, 40));
        }
    }
}

// A value handed with its length is never reversed past it, also when the
// length is shorter than the part its type orders; with no length the
// type's width is all that is touched. Exact heap buffers show a stray byte.
TEST(FieldTypeTable, ReversalStaysInsideTheValue)
{
    for (const TypeRow& row : kRows) {
        SCOPED_TRACE(row.type);
        for (uint32_t length = 1; length <= 9; ++length) {
            auto field = std::make_unique<uint8_t[]>(length);
            for (uint32_t i = 0; i < length; ++i) field[i] = static_cast<uint8_t>(i + 1);
            const int got = kvfldrevbytes(row.type, field.get(), length);
            const bool fits = row.order == Order::Value || row.order == Order::Units ||
                              (row.order == Order::Prefix && row.width <= length);
            if (row.order == Order::None || !fits) {
                EXPECT_EQ(got, 0) << length;
                for (uint32_t i = 0; i < length; ++i) EXPECT_EQ(field[i], i + 1) << length;
            } else {
                EXPECT_EQ(got, 1) << length;
                EXPECT_EQ(std::vector<uint8_t>(field.get(), field.get() + length),
                          reversed(row, length, length));
            }
        }
        if (row.width != 0) {
            auto field = std::make_unique<uint8_t[]>(row.width);
            for (uint32_t i = 0; i < row.width; ++i) field[i] = static_cast<uint8_t>(i + 1);
            EXPECT_EQ(kvfldrevbytes(row.type, field.get(), 0), 1);
            EXPECT_EQ(std::vector<uint8_t>(field.get(), field.get() + row.width),
                      reversed(row, 0, row.width));
        }
    }
}

}  // namespace
