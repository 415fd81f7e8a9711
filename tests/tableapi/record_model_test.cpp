// A record driven by seeded random operations against a model (one value
// per user field): slot writes of every type with lengths 0, 1, the limit,
// growing and shrinking, field clears, clears, the image handed out and
// given back. After each step the readers equal the model; after each
// image hand-out the image equals the independent codec's, every slot lies
// in the buffer and the variable slots follow one another.
// KV_RECORD_MODEL_STEPS sets the steps per seed (2000).
#include <cstdlib>
#include <cstring>
#include <random>

#include "support/record_image_codec.h"
#include "tableapi/record_fixture.h"

namespace {

using recfix::Column;

int steps()
{
    const char* env = std::getenv("KV_RECORD_MODEL_STEPS");
    return env != nullptr ? std::atoi(env) : 2000;
}

int32_t twin_prefix(uint32_t t)
{
    return t == KV_FPSTRING ? 1 : t == KV_F2STRING ? 2 : t == KV_F4STRING ? 4 : 0;
}

bool is_var_text(uint32_t t)
{
    return t == KV_STRING || t == KV_PSTRING || t == KV_2STRING || t == KV_4STRING || t == KV_JSON;
}

uint64_t le(const std::string& v, size_t width)
{
    uint64_t x = 0;
    for (size_t i = 0; i < width && i < v.size(); ++i)
        x |= uint64_t(uint8_t(v[i])) << (8 * i);
    return x;
}

std::string le_bytes(uint64_t x, size_t width)
{
    std::string s(width, '\0');
    for (size_t i = 0; i < width; ++i)
        s[i] = char(x >> (8 * i));
    return s;
}

struct Config {
    const char* name;
    std::vector<Column> columns;
    uint32_t createMode;
    int32_t format;        // -1 as opened, else forced
    bool withVirtual;
};

const std::vector<Column> kFixedColumns = {
    {"id", KV_INT4U, 4},      {"b", KV_BOOL, 1},       {"c", KV_CHAR, 1},
    {"cu", KV_CHARU, 1},      {"i2", KV_INT2, 2},      {"u2", KV_INT2U, 2},
    {"i4", KV_INT4, 4},       {"m", KV_MONEY, 4},      {"d", KV_DATE, 4},
    {"t", KV_TIME, 4},        {"sf", KV_SFLOAT, 4},    {"df", KV_DFLOAT, 8},
    {"n", KV_NUMBER, 20},     {"ts", KV_TIMES, 8},     {"a", KV_ARRAY, 9},
    {"ac", KV_ARRAY, 12, 2},  {"cur", KV_CURRENCY, 8}, {"fs", KV_FSTRING, 7},
    {"fp", KV_FPSTRING, 6},   {"f2", KV_F2STRING, 9},  {"f4", KV_F4STRING, 11},
    {"i8", KV_INT8, 8},       {"u8", KV_INT8U, 8},     {"tms", KV_TIMES_MS, 8},
    {"tm", KV_TIME_MS, 4},
};

using recfix::kVarColumns;

// Every fixed-size type in the fixed part of a variable-length table (the
// prefixed fixed texts among them, aligned fields after them), then two
// variable texts.
std::vector<Column> with_var_texts(std::vector<Column> columns)
{
    columns.push_back({"vs", KV_STRING, 12});
    columns.push_back({"vp", KV_PSTRING, 20});
    return columns;
}

// Format 4 keeps the records fixed: every field in the fixed part, where
// KV_JSON has no place (4168, a row of the layout table).
std::vector<Column> without_json(std::vector<Column> columns)
{
    std::erase_if(columns, [](const Column& c) { return c.type == KV_JSON; });
    return columns;
}

class RecordModel : public recfix::RecordTest {
protected:
    void run(const Config& config, uint32_t seed)
    {
        SCOPED_TRACE(testing::Message() << config.name << " seed " << seed);
        kvdbTable* t = open_table(std::string(config.name) + std::to_string(seed), config.columns,
                                  config.createMode);
        ASSERT_NE(t, nullptr);
        if (config.format >= 0)
            t->recordFormat = uint32_t(config.format);
        else
            EXPECT_EQ(t->recordFormat, config.createMode & KVDB_CREATE_VARIABLE ? 1u : 0u);
        if (config.withVirtual) {
            ASSERT_EQ(kvdbSetVirtualFieldHook(t, [](void*) { return 0; }), 0);
            kvdbField* v = kvdbAddVirtualField(t, "virt", KV_INT4, 4, [](void*, void*, intptr_t, intptr_t) { return 0; });
            ASSERT_NE(v, nullptr);
            v->hooks[FieldHookRead] = [](void*, void* out, intptr_t, intptr_t) {
                *static_cast<int32_t*>(out) = 77;
                return 0;
            };
            ++t->layoutStamp;
        }
        kvdbRecord* r = kvdbRecordAlloc(t);
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(kvdbRecordClear(r), 0);
        users_ = PtrArrayCount(t->fields);
        layout_ = codec_layout(t);
        model_.assign(size_t(users_), std::string());
        for (int32_t n = 0; n < users_; ++n)
            model_[size_t(n)] = empty_value(r, n);
        std::mt19937 rng(seed);
        const int count = steps();
        for (int step = 0; step < count; ++step) {
            const int op = int(rng() % 100);
            const int32_t n = int32_t(rng() % uint32_t(users_));
            if (op < 70) {
                write(r, n, rng);
            } else if (op < 82) {
                ASSERT_EQ(kvdbRecordClearField(r, n), 0);
                // a prefixed fixed text keeps its length, its bytes zero
                model_[size_t(n)] = twin_prefix(type_of(n)) > 0 ? std::string(model_[size_t(n)].size(), '\0')
                                                                 : empty_value(r, n);
                EXPECT_EQ(kvdbRecordIsFieldNull(r, n), r->nullSlot != nullptr ? 1u : 0u);
            } else if (op < 85) {
                ASSERT_EQ(kvdbRecordClear(r), 0);
                for (int32_t k = 0; k < users_; ++k)
                    model_[size_t(k)] = empty_value(r, k);
            } else if (op < 95) {
                check_image(r);
            } else {
                const uint8_t* image = kvdbRecordGetBuffer(r);
                ASSERT_NE(image, nullptr);
                std::vector<uint8_t> copy(image, image + kvdbRecordGetLength(r));
                ASSERT_EQ(kvdbRecordSetData(r, copy.data(), int32_t(copy.size())), 0);
            }
            if (HasFatalFailure())
                return;
            check_readers(r);
            if (HasFailure()) {
                ADD_FAILURE() << "step " << step << " op " << op << " field " << n;
                return;
            }
        }
        check_image(r);
        if (config.withVirtual) {
            int32_t v = 0;
            EXPECT_EQ(kvdbSlotGetSigned(kvdbRecordSlot(r, users_), &v), 0);
            EXPECT_EQ(v, 77);
        }
    }

    uint32_t type_of(int32_t n) const { return recimage::placed_type(layout_, size_t(n)); }
    int32_t length_of(int32_t n) const { return layout_.fields[size_t(n)].length; }
    bool counted(int32_t n) const
    {
        return layout_.fields[size_t(n)].counted && (type_of(n) == KV_ARRAY || type_of(n) == KV_2STRING);
    }
    bool is_text(int32_t n) const
    {
        const uint32_t t = type_of(n);
        return is_var_text(t) || twin_prefix(t) > 0 || counted(n);
    }

    std::string empty_value(kvdbRecord* r, int32_t n)
    {
        const uint32_t t = type_of(n);
        if (is_text(n))
            return std::string();
        if (t == KV_NUMBER && r->hasNumberField != 0) {
            NumberValue zero;
            kvdbNumberZero(&zero);
            return std::string(reinterpret_cast<const char*>(&zero), sizeof zero);
        }
        return std::string(size_t(length_of(n)), '\0');
    }

    std::string random_text(std::mt19937& rng, int32_t limit, bool noZero)
    {
        int32_t n = 0;
        switch (rng() % 4) {
        case 0: n = 0; break;
        case 1: n = std::min(1, limit); break;
        case 2: n = limit; break;
        default: n = limit > 0 ? int32_t(rng() % uint32_t(limit + 1)) : 0; break;
        }
        std::string s(size_t(n), '\0');
        for (char& c : s)
            c = char(noZero ? 1 + rng() % 255 : rng() % 256);
        return s;
    }

    void write(kvdbRecord* r, int32_t n, std::mt19937& rng)
    {
        RecordFieldSlot* slot = kvdbRecordSlot(r, n);
        ASSERT_NE(slot, nullptr);
        ASSERT_EQ(slot->type, type_of(n)) << n;
        const uint32_t t = type_of(n);
        const auto width = size_t(length_of(n));
        const uint64_t x = (uint64_t(rng()) << 32) | rng();
        std::string& m = model_[size_t(n)];
        const auto bytes = [](const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); };
        switch (t) {
        case KV_BOOL:
            ASSERT_EQ(kvdbSlotPutBool(slot, int32_t(x % 3)), 0);
            m = std::string(1, char(x % 3 != 0));
            return;
        case KV_CHAR: case KV_INT2: case KV_INT4: case KV_MONEY:
            ASSERT_EQ(kvdbSlotPutSigned(slot, int32_t(uint32_t(x))), 0);
            m = le_bytes(x, width);
            return;
        case KV_CHARU: case KV_INT2U: case KV_INT4U: case KV_DATE: case KV_TIME: case KV_TIME_MS:
            ASSERT_EQ(kvdbSlotPutUnsigned(slot, uint32_t(x)), 0);
            m = le_bytes(x, width);
            return;
        case KV_SFLOAT: {
            const double d = double(int32_t(x % 100000)) / 8.0;
            ASSERT_EQ(kvdbSlotPutFloat(slot, d), 0);
            const auto f = float(d);
            m.assign(reinterpret_cast<const char*>(&f), 4);
            return;
        }
        case KV_DFLOAT: case KV_TIMES: case KV_TIMES_MS: {
            const double d = double(int64_t(x % 1000000007)) / 16.0;
            ASSERT_EQ(kvdbSlotPutFloat(slot, d), 0);
            m.assign(reinterpret_cast<const char*>(&d), 8);
            return;
        }
        case KV_NUMBER: {
            NumberValue v;
            std::string raw = random_text(rng, 0, false);
            raw.resize(20);
            for (char& c : raw)
                c = char(rng());
            std::memcpy(&v, raw.data(), 20);
            ASSERT_EQ(kvdbSlotPutNumber(slot, &v), 0);
            m = raw;
            return;
        }
        case KV_INT8: ASSERT_EQ(kvdbSlotPutBigInt(slot, int64_t(x)), 0); m = le_bytes(x, 8); return;
        case KV_INT8U: ASSERT_EQ(kvdbSlotPutUBigInt(slot, x), 0); m = le_bytes(x, 8); return;
        case KV_CURRENCY: ASSERT_EQ(kvdbSlotPutCurrency(slot, int64_t(x)), 0); m = le_bytes(x, 8); return;
        case KV_ARRAY: case KV_FSTRING: case KV_FPSTRING: case KV_F2STRING: case KV_F4STRING: {
            const int32_t room = int32_t(width) - (counted(n) ? 4 : twin_prefix(t));
            std::string s = random_text(rng, room, false);
            ASSERT_EQ(kvdbSlotPutString(slot, bytes(s), int32_t(s.size()), 0, 0, false), 0);
            if (t == KV_ARRAY && counted(n)) {
                m = s;
            } else if (twin_prefix(t) > 0) {
                m = s;
            } else {
                m = s;
                m.resize(width, '\0');
            }
            return;
        }
        default: {
            ASSERT_TRUE(is_var_text(t)) << t;
            const int32_t limit = t == KV_PSTRING ? 255 : 300;
            std::string s = random_text(rng, limit, t == KV_STRING);
            ASSERT_EQ(kvdbSlotPutVarString(r, slot, bytes(s), int32_t(s.size())), 0);
            m = s;
            return;
        }
        }
    }

    void check_readers(kvdbRecord* r)
    {
        for (int32_t n = 0; n < users_; ++n) {
            RecordFieldSlot* slot = kvdbRecordSlot(r, n);
            ASSERT_NE(slot, nullptr);
            const std::string& m = model_[size_t(n)];
            const uint32_t t = type_of(n);
            const size_t w = size_t(length_of(n));
            if (is_text(n) || t == KV_ARRAY || t == KV_FSTRING) {
                std::vector<uint8_t> out(m.size() + 8, 0xEE);
                int32_t size = int32_t(out.size());
                ASSERT_EQ(kvdbSlotGetString(slot, out.data(), &size, false), 0);
                if (t == KV_STRING) {
                    ASSERT_EQ(size_t(size), m.size() + 1) << "field " << n;
                    EXPECT_EQ(out[m.size()], 0);
                } else {
                    ASSERT_EQ(size_t(size), m.size()) << "field " << n;
                }
                EXPECT_EQ(std::memcmp(out.data(), m.data(), m.size()), 0) << "field " << n;
                continue;
            }
            int32_t s = 0;
            uint32_t u = 0;
            double d = 0;
            int64_t i64 = 0;
            uint64_t u64 = 0;
            switch (t) {
            case KV_BOOL: ASSERT_EQ(kvdbSlotGetBool(slot, &u), 0); EXPECT_EQ(u, m[0] != 0 ? 1u : 0u); break;
            case KV_CHAR: ASSERT_EQ(kvdbSlotGetSigned(slot, &s), 0); EXPECT_EQ(s, int8_t(le(m, 1))); break;
            case KV_INT2: ASSERT_EQ(kvdbSlotGetSigned(slot, &s), 0); EXPECT_EQ(s, int16_t(le(m, 2))); break;
            case KV_INT4: case KV_MONEY:
                ASSERT_EQ(kvdbSlotGetSigned(slot, &s), 0);
                EXPECT_EQ(s, int32_t(uint32_t(le(m, 4))));
                break;
            case KV_CHARU: case KV_INT2U: case KV_INT4U: case KV_DATE: case KV_TIME: case KV_TIME_MS:
                ASSERT_EQ(kvdbSlotGetUnsigned(slot, &u), 0);
                EXPECT_EQ(u, uint32_t(le(m, w)));
                break;
            case KV_SFLOAT: {
                ASSERT_EQ(kvdbSlotGetFloat(slot, &d), 0);
                float f;
                std::memcpy(&f, m.data(), 4);
                EXPECT_EQ(d, double(f));
                break;
            }
            case KV_DFLOAT: case KV_TIMES: case KV_TIMES_MS: {
                ASSERT_EQ(kvdbSlotGetFloat(slot, &d), 0);
                double e;
                std::memcpy(&e, m.data(), 8);
                EXPECT_EQ(d, e);
                break;
            }
            case KV_NUMBER: {
                NumberValue v;
                ASSERT_EQ(kvdbSlotGetNumber(slot, &v), 0);
                EXPECT_EQ(std::memcmp(&v, m.data(), 20), 0);
                break;
            }
            case KV_INT8: ASSERT_EQ(kvdbSlotGetBigInt(slot, &i64), 0); EXPECT_EQ(uint64_t(i64), le(m, 8)); break;
            case KV_INT8U: ASSERT_EQ(kvdbSlotGetUBigInt(slot, &u64), 0); EXPECT_EQ(u64, le(m, 8)); break;
            case KV_CURRENCY: ASSERT_EQ(kvdbSlotGetCurrency(slot, &i64), 0); EXPECT_EQ(uint64_t(i64), le(m, 8)); break;
            default: ADD_FAILURE() << "type " << t;
            }
        }
    }

    void check_image(kvdbRecord* r)
    {
        const uint8_t* image = kvdbRecordGetBuffer(r);
        ASSERT_NE(image, nullptr);
        const int32_t length = kvdbRecordGetLength(r);
        std::vector<recimage::Value> values;
        ASSERT_TRUE(recimage::decode(layout_, image, size_t(length), &values))
            << "length " << length << " fixed " << layout_.fixedLength;
        for (int32_t n = 0; n < users_; ++n) {
            const uint32_t t = type_of(n);
            std::string want = model_[size_t(n)];
            if (t == KV_ARRAY && !counted(n))
                want.resize(size_t(length_of(n)), '\0');
            EXPECT_EQ(values[size_t(n)], want) << "field " << n;
        }
        int64_t next = -1;
        for (int32_t k = 0; k < r->slotCount; ++k) {
            const RecordFieldSlot& slot = r->slots[k];
            if (slot.offset < 0)
                continue;
            EXPECT_EQ(slot.ownsData, 0u);
            ASSERT_NE(slot.place, nullptr);
            EXPECT_GE(slot.place, r->buffer);
            const int32_t p = kvdbSlotPrefixWidth(slot.type);
            const bool fixedForm = p == 0 || twin_prefix(slot.type) > 0;
            const int32_t width = slot.type == KV_STRING ? slot.currentLength
                                  : fixedForm            ? slot.definedLength
                                                         : p + slot.currentLength;
            EXPECT_LE(slot.place + width, r->buffer + r->bufferSize) << "slot " << k;
            if (slot.data != nullptr) {
                EXPECT_GE(slot.data, r->buffer);
                EXPECT_LE(slot.data + slot.currentLength, r->buffer + r->bufferSize);
            }
            if (k >= r->fixedSlotCount) {
                if (next >= 0) {
                    EXPECT_EQ(slot.offset, next) << "slot " << k;
                }
                next = slot.offset + width;
            }
        }
        if (layout_.variable && next >= 0) {
            EXPECT_EQ(next, length);
        }
    }

    int32_t users_ = 0;
    recimage::Layout layout_;
    std::vector<std::string> model_;
};

const Config kConfigs[] = {
    {"fixed", kFixedColumns, 0, -1, false},
    {"fixedbare", kFixedColumns, KVDB_CREATE_NO_DELFLD | KVDB_CREATE_NO_NULFLD | KVDB_CREATE_NO_ROWID, -1, true},
    {"var", kVarColumns, KVDB_CREATE_VARIABLE, -1, false},
    {"varbare", kVarColumns, KVDB_CREATE_VARIABLE | KVDB_CREATE_NO_NULFLD | KVDB_CREATE_NO_ROWID, -1, true},
    {"var3", kVarColumns, KVDB_CREATE_VARIABLE, 3, false},
    {"var5", kVarColumns, KVDB_CREATE_VARIABLE, 5, false},
    {"var4", without_json(kVarColumns), KVDB_CREATE_VARIABLE, 4, false},
    {"varfixedpart", with_var_texts(kFixedColumns), KVDB_CREATE_VARIABLE, -1, false},
};

TEST_F(RecordModel, ReadersAndImagesFollowTheModel)
{
    for (const Config& config : kConfigs) {
        for (uint32_t seed = 1; seed <= 8; ++seed) {
            run(config, seed);
            if (HasFailure())
                return;
        }
    }
}

} // namespace
