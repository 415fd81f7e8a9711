// A table holding one field of every type for the getter tests, the values
// the matrix stores in them, and the sixteen getters called by name.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <langinfo.h>
#include <locale.h>
#include <string>
#include <vector>

#include "expr/timestamp.h"
#include "tableapi/fieldget.h"
#include "tableapi/record_fixture.h"

namespace getfix {

using recfix::Column;

// Every field type; the variable ones last so that they lie in the
// variable part. KV_ARRAY and KV_FSTRING are two bytes long so that "12"
// fills them.
inline const std::vector<Column> kEveryType = {
    {"t8", KV_BOOL, 1},       {"t16", KV_CHAR, 1},      {"t24", KV_CHARU, 1},
    {"t33", KV_INT2, 2},      {"t41", KV_INT2U, 2},     {"t51", KV_INT4, 4},
    {"t59", KV_INT4U, 4},     {"t67", KV_MONEY, 4},     {"t75", KV_DATE, 4},
    {"t83", KV_TIME, 4},      {"t91", KV_SFLOAT, 4},    {"t103", KV_DFLOAT, 8},
    {"t105", KV_NUMBER, 20},  {"t119", KV_EFLOAT, 10},  {"t124", KV_TIMES, 8},
    {"t128", KV_ARRAY, 2},    {"t143", KV_CURRENCY, 8}, {"t144", KV_FSTRING, 2},
    {"t152", KV_FPSTRING, 10}, {"t160", KV_F2STRING, 10}, {"t168", KV_F4STRING, 10},
    {"t231", KV_INT8, 8},     {"t239", KV_INT8U, 8},    {"t257", KV_TIMES_MS, 8},
    {"t258", KV_TIME_MS, 4},  {"t146", KV_STRING, 20},  {"t154", KV_PSTRING, 30},
    {"t162", KV_2STRING, 30}, {"t170", KV_4STRING, 30}, {"t259", KV_JSON, 30},
};

inline const uint8_t* bytes(const std::string& s)
{
    return reinterpret_cast<const uint8_t*>(s.data());
}

// A caller's timestamp of some day at some time: 2020-01-02 03:04:05.
inline double some_day()
{
    double t = 0;
    kvdbDateTimePack(&t, 2020, 1, 2, 3, 4, 5);
    return t;
}

// One getter called with a fresh output; its code.
struct Getter {
    const char* name;
    std::function<int32_t(kvdbRecord*, int32_t)> call;
};

inline const std::vector<Getter>& getters()
{
    static const std::vector<Getter> all = {
        {"Bool", [](kvdbRecord* r, int32_t n) { uint32_t v = 0; return kvdbRecordGetFieldAsBool(r, n, &v); }},
        {"Signed", [](kvdbRecord* r, int32_t n) { int32_t v = 0; return kvdbRecordGetFieldAsSigned(r, n, &v); }},
        {"Unsigned", [](kvdbRecord* r, int32_t n) { uint32_t v = 0; return kvdbRecordGetFieldAsUnsigned(r, n, &v); }},
        {"Date", [](kvdbRecord* r, int32_t n) { DateValue v = 0; return kvdbRecordGetFieldAsDate(r, n, &v); }},
        {"Time", [](kvdbRecord* r, int32_t n) { TimeValue v = 0; return kvdbRecordGetFieldAsTime(r, n, &v); }},
        {"TimeMs", [](kvdbRecord* r, int32_t n) { TimeMsValue v = 0; return kvdbRecordGetFieldAsTimeMs(r, n, &v); }},
        {"Money", [](kvdbRecord* r, int32_t n) { MoneyValue v = 0; return kvdbRecordGetFieldAsMoney(r, n, &v); }},
        {"Float", [](kvdbRecord* r, int32_t n) { double v = 0; return kvdbRecordGetFieldAsFloat(r, n, &v); }},
        {"DateTime", [](kvdbRecord* r, int32_t n) { double v = some_day(); return kvdbRecordGetFieldAsDateTime(r, n, &v); }},
        {"String", [](kvdbRecord* r, int32_t n) { char v[144]; return kvdbRecordGetFieldAsString(r, n, v, sizeof v); }},
        {"Json", [](kvdbRecord* r, int32_t n) { char v[144]; return kvdbRecordGetFieldAsJson(r, n, v, sizeof v); }},
        {"Binary", [](kvdbRecord* r, int32_t n) { uint8_t v[64]; return kvdbRecordGetFieldAsBinary(r, n, v, sizeof v); }},
        {"Buffer", [](kvdbRecord* r, int32_t n) {
             ByteBuffer* v = ByteBufferCreate(0);
             const int32_t code = kvdbRecordGetFieldAsBuffer(r, n, v);
             ByteBufferFree(v);
             return code;
         }},
        {"BigInt", [](kvdbRecord* r, int32_t n) { int64_t v = 0; return kvdbRecordGetFieldAsBigInt(r, n, &v); }},
        {"Currency", [](kvdbRecord* r, int32_t n) { CurrencyValue v = 0; return kvdbRecordGetFieldAsCurrency(r, n, &v); }},
        {"Number", [](kvdbRecord* r, int32_t n) { NumberValue v{}; return kvdbRecordGetFieldAsNumber(r, n, &v); }},
    };
    return all;
}

// A locale whose decimal point is ',' made the calling thread's for the
// scope, when one is installed; active() tells.
class CommaDecimals {
public:
    CommaDecimals()
    {
        for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "nl_NL.UTF-8", "it_IT.UTF-8", "es_ES.UTF-8",
                                 "pt_BR.UTF-8", "ru_RU.UTF-8", "de_DE", "fr_FR"}) {
            locale_ = newlocale(LC_ALL_MASK, name, locale_t(nullptr));
            if (locale_ != nullptr && std::strcmp(nl_langinfo_l(RADIXCHAR, locale_), ",") == 0)
                break;
            if (locale_ != nullptr)
                freelocale(locale_);
            locale_ = nullptr;
        }
        if (locale_ != nullptr)
            previous_ = uselocale(locale_);
    }
    ~CommaDecimals()
    {
        if (locale_ != nullptr) {
            uselocale(previous_);
            freelocale(locale_);
        }
    }
    CommaDecimals(const CommaDecimals&) = delete;
    CommaDecimals& operator=(const CommaDecimals&) = delete;
    bool active() const { return locale_ != nullptr; }

private:
    locale_t locale_ = nullptr;
    locale_t previous_ = nullptr;
};

class FieldGetTest : public recfix::RecordTest {
protected:
    void SetUp() override
    {
        recfix::RecordTest::SetUp();
        t_ = open_table("every", kEveryType, KVDB_CREATE_VARIABLE);
        ASSERT_NE(t_, nullptr);
        r_ = kvdbRecordAlloc(t_);
        ASSERT_NE(r_, nullptr);
        ASSERT_EQ(kvdbRecordClear(r_), 0);
    }
    // The field number of the column of that type.
    static int32_t col(uint32_t type)
    {
        for (size_t i = 0; i < kEveryType.size(); ++i) {
            if (kEveryType[i].type == type)
                return int32_t(i);
        }
        ADD_FAILURE() << "no column of type " << type;
        return 0;
    }
    RecordFieldSlot* slot(uint32_t type) { return kvdbRecordSlot(r_, col(type)); }
    // Stores a text into the field of that type with the slot writer its
    // form takes (fixed texts padded with blanks).
    void put_text(uint32_t type, const std::string& text)
    {
        RecordFieldSlot* s = slot(type);
        ASSERT_NE(s, nullptr);
        const bool variable = type == KV_STRING || type == KV_PSTRING || type == KV_2STRING ||
                              type == KV_4STRING || type == KV_JSON;
        const int32_t code = variable ? kvdbSlotPutVarString(r_, s, bytes(text), int32_t(text.size()))
                                      : kvdbSlotPutString(s, bytes(text), int32_t(text.size()), ' ', 0, false);
        ASSERT_EQ(code, 0) << type;
    }
    // The values the matrix describes, each in its field.
    void store_matrix_values()
    {
        EXPECT_EQ(kvdbSlotPutBool(slot(KV_BOOL), 1), 0);
        EXPECT_EQ(kvdbSlotPutSigned(slot(KV_CHAR), 5), 0);
        EXPECT_EQ(kvdbSlotPutUnsigned(slot(KV_CHARU), 200), 0);
        EXPECT_EQ(kvdbSlotPutSigned(slot(KV_INT2), -300), 0);
        EXPECT_EQ(kvdbSlotPutUnsigned(slot(KV_INT2U), 60000), 0);
        EXPECT_EQ(kvdbSlotPutSigned(slot(KV_INT4), 738000), 0);
        EXPECT_EQ(kvdbSlotPutUnsigned(slot(KV_INT4U), 70000), 0);
        EXPECT_EQ(kvdbSlotPutSigned(slot(KV_MONEY), 1234), 0);
        DateValue day = 0;
        EXPECT_EQ(kvdbDatePack(&day, 2024, 2, 29), 0);
        EXPECT_EQ(kvdbSlotPutUnsigned(slot(KV_DATE), day), 0);
        EXPECT_EQ(kvdbSlotPutUnsigned(slot(KV_TIME), 3600), 0);
        EXPECT_EQ(kvdbSlotPutFloat(slot(KV_SFLOAT), 2.5), 0);
        EXPECT_EQ(kvdbSlotPutFloat(slot(KV_DFLOAT), 12.75), 0);
        NumberValue number{};
        EXPECT_EQ(kvdbLongToNumber(42, &number), 0);
        EXPECT_EQ(kvdbSlotPutNumber(slot(KV_NUMBER), &number), 0);
        double stamp = 0;
        EXPECT_EQ(kvdbDateTimePack(&stamp, 2024, 2, 29, 12, 0, 0), 0);
        EXPECT_EQ(kvdbSlotPutFloat(slot(KV_TIMES), stamp), 0);
        EXPECT_EQ(kvdbDateTimePackMsec(&stamp, 2024, 2, 29, 12, 0, 0, 250), 0);
        EXPECT_EQ(kvdbSlotPutFloat(slot(KV_TIMES_MS), stamp), 0);
        EXPECT_EQ(kvdbSlotPutCurrency(slot(KV_CURRENCY), 123456), 0);
        EXPECT_EQ(kvdbSlotPutBigInt(slot(KV_INT8), -5), 0);
        EXPECT_EQ(kvdbSlotPutUBigInt(slot(KV_INT8U), 7), 0);
        EXPECT_EQ(kvdbSlotPutUnsigned(slot(KV_TIME_MS), 45296789), 0);
        for (uint32_t type : {KV_ARRAY, KV_FSTRING, KV_FPSTRING, KV_F2STRING, KV_F4STRING, KV_STRING,
                              KV_PSTRING, KV_2STRING, KV_4STRING, KV_JSON})
            put_text(type, "12");
    }
    kvdbTable* t_ = nullptr;
    kvdbRecord* r_ = nullptr;
};

} // namespace getfix
