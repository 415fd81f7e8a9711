// The support routines: type names, the aux definition texts checked against
// texts written out by hand from their layout, the clock conversions, the
// bitmap helpers and the debug log.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "support/handle_builders.h"
#include "support/tempdir.h"
#include "tableapi/codes.h"
#include "tableapi/lists.h"
#include "tableapi/support.h"

namespace {

TEST(Support, FieldTypeNames)
{
    struct Row {
        int32_t code;
        const char* name;
    };
    const Row rows[] = {{146, "KV_STRING"}, {75, "KV_DATE"}, {8, "KV_BOOL"},    {259, "KV_JSON"},
                        {143, "KV_CURRENCY"}, {258, "KV_TIME_MS"}, {0, nullptr}, {9, nullptr},
                        {256, nullptr},       {-1, nullptr}};
    for (const Row& row : rows) {
        const char* name = kvdbFieldTypeName(row.code);
        if (row.name == nullptr)
            EXPECT_EQ(name, nullptr) << row.code;
        else
            EXPECT_STREQ(name, row.name) << row.code;
    }
}

TEST(Support, FeaturesAndFixedAnswers)
{
    EXPECT_EQ(kvdbGetFeatures(nullptr), 128u);
    EXPECT_EQ(KVDB_FEATURES & 0x40u, 0u);
    EXPECT_EQ(kvdbSessionAuxSend(nullptr), KVDBRET_NOTSUPPORTED);
    EXPECT_EQ(kvdbTableAuxSend(nullptr), KVDBRET_NOTSUPPORTED);
    EXPECT_EQ(kvdbNotSupported(nullptr), KVDBRET_NOTSUPPORTED);
    EXPECT_EQ(kvdbEngLockNoop(-5), 0);
    EXPECT_EQ(kvdbEngLockNoop2(7), 0);
}

std::string take(char* text)
{
    std::string copy = text != nullptr ? text : "(null)";
    kvdbFree(text);
    return copy;
}

TEST(Support, SessionAuxText)
{
    HandleBuilder b;
    kvdbSessionAux* aux = b.session_aux(b.session());
    aux->word1 = 0x2D;
    aux->word2 = 1;
    char* out = nullptr;
    ASSERT_EQ(kvdbSessionAuxText(aux, &out), 0);
    EXPECT_EQ(take(out), "0002|002d,0001|||||00000000|");

    aux->word1 = 0xABCD;
    aux->text[0] = b.text("en");
    aux->text[1] = b.text("stop");
    aux->text[2] = b.text("third");
    aux->text[3] = b.text("four");
    aux->text[4] = b.text("five");
    aux->flag = 1;
    ASSERT_EQ(kvdbSessionAuxText(aux, &out), 0);
    EXPECT_EQ(take(out), "0002|abcd,0001|0002,en|0004,stop|four|!five|00000005|third");
    EXPECT_EQ(kvdbSessionAuxText(aux, nullptr), 0);   // made and freed (LSan)
    EXPECT_EQ(kvdbSessionAuxText(nullptr, &out), KVDBRET_BADMODE);

    std::string longest(65535, 'a');
    aux->text[1] = b.text(longest);
    EXPECT_EQ(kvdbSessionAuxText(aux, nullptr), 0);
    aux->text[1] = b.text(longest + "a");
    out = nullptr;
    EXPECT_EQ(kvdbSessionAuxText(aux, &out), KVDBRET_NAMELONG);
    EXPECT_EQ(out, nullptr);
}

TEST(Support, TableAuxText)
{
    HandleBuilder b;
    kvdbSessionAux* aux = b.session_aux(b.session());
    aux->word1 = 0x2D;
    aux->word2 = 1;
    kvdbTableAux* item = b.table_aux(nullptr, aux);
    char* out = nullptr;
    EXPECT_EQ(kvdbTableAuxText(item, &out), KVDBRET_AUXEMPTY);
    kvdbAuxPair name{b.text("name"), 0x10}, city{b.text("city"), 0x1FF};
    PtrArrayAppend(item->pairs, &name);
    PtrArrayAppend(item->pairs, &city);
    item->kindByte = 2;
    item->optionWord = 0x301;
    item->firstText = b.text("ft1");
    ASSERT_EQ(kvdbTableAuxText(item, &out), 0);
    EXPECT_EQ(take(out), "0004|*ft1|0301|0002|002d,0001|||||00000000||002;name,0010;city,01ff|||");
    item->kindByte = 7;
    item->secondText = b.text("xy");
    ASSERT_EQ(kvdbTableAuxText(item, &out), 0);
    EXPECT_EQ(take(out), "0004|ft1|0301|0002|002d,0001|||||00000000||002;name,0010;city,01ff|0002,xy||");
    item->secondText = b.text(std::string(65536, 'x'));
    EXPECT_EQ(kvdbTableAuxText(item, &out), KVDBRET_NAMELONG);
    item->sessionAux = nullptr;
    EXPECT_EQ(kvdbTableAuxText(item, &out), KVDBRET_BADMODE);
    EXPECT_EQ(kvdbTableAuxText(nullptr, &out), KVDBRET_BADMODE);
}

TEST(Support, FileTimeConversion)
{
    struct Row {
        uint64_t fileTime;
        int64_t seconds;
        int32_t nanoseconds;
    };
    const Row rows[] = {{116444736000000000ULL, 0, 0},
                        {116444736000000001ULL, 0, 100},
                        {116444736009999999ULL, 0, 999999900},
                        {116444736010000000ULL, 1, 0},
                        {0, -11644473600LL, 0}};
    for (const Row& row : rows) {
        kvdbTimeValue value{};
        kvdbFileTimeToValue(row.fileTime, &value);
        EXPECT_EQ(value.seconds, row.seconds) << row.fileTime;
        EXPECT_EQ(value.nanoseconds, row.nanoseconds) << row.fileTime;
    }
    kvdbTimeValue now{};
    EXPECT_EQ(kvdbCurrentTime(&now), 0);
    EXPECT_NEAR(static_cast<double>(now.seconds), static_cast<double>(std::time(nullptr)), 5.0);
    EXPECT_EQ(kvdbCurrentTime(nullptr), KVDBRET_NULLARG);
}

// Local parts under TZ=UTC, so that the expected fields are the UTC ones.
class UtcZone : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const char* tz = std::getenv("TZ"))
            saved_ = tz, had_ = true;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void TearDown() override
    {
        if (had_)
            setenv("TZ", saved_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::string saved_;
    bool had_ = false;
};

TEST_F(UtcZone, LocalPartsOfAGivenInstant)
{
    struct Row {
        int64_t t;
        int32_t parts[6];
    };
    const Row rows[] = {{0, {1970, 1, 1, 0, 0, 0}},
                        {951782400 + 86399, {2000, 2, 29, 23, 59, 59}},
                        {-1, {1969, 12, 31, 23, 59, 59}}};
    for (const Row& row : rows) {
        int32_t p[6] = {};
        ASSERT_EQ(kvdbTimeParts(row.t, &p[0], &p[1], &p[2], &p[3], &p[4], &p[5]), 0);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(p[i], row.parts[i]) << row.t << " part " << i;
    }
    int32_t year = 0;
    EXPECT_EQ(kvdbTimeParts(0, &year, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(year, 1970);
    EXPECT_EQ(kvdbLocalTimeParts(&year, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_GE(year, 2024);
}

TEST(Support, BitmapBits)
{
    uint8_t map[3] = {};
    kvdbBitSet(map, 9);
    EXPECT_EQ(map[1], 0x02);
    EXPECT_EQ(kvdbBitTest(map, 9), 1);
    EXPECT_EQ(kvdbBitTest(map, 8), 0);
    kvdbBitPut(map, 0, 5);
    kvdbBitPut(map, 23, 1);
    EXPECT_EQ(map[0], 0x01);
    EXPECT_EQ(map[2], 0x80);
    kvdbBitPut(map, 23, 0);
    kvdbBitClear(map, 9);
    EXPECT_EQ(map[1] | map[2], 0);
    kvdbBitSet(nullptr, 3);
    kvdbBitClear(nullptr, 3);
    kvdbBitPut(nullptr, 3, 1);
    EXPECT_EQ(kvdbBitTest(nullptr, 3), 0);
}

TEST(Support, DebugLogAppendsToTheDefaultFile)
{
    TempDir dir;
    ScopedCwd cwd(dir.path());
    write_file(dir.file("kvdbdbug.txt"), "before\n");
    FILE* file = nullptr;
    ASSERT_EQ(kvdbDebugOpen(&file, nullptr), 0);
    std::fputs("after\n", file);
    EXPECT_EQ(kvdbDebugClose(file), 0);
    EXPECT_EQ(read_file(dir.file("kvdbdbug.txt")), "before\nafter\n");

    ASSERT_EQ(kvdbDebugOpen(&file, dir.file("other.txt").c_str()), 0);
    kvdbDebugClose(file);
    EXPECT_TRUE(file_exists(dir.file("other.txt")));
    EXPECT_EQ(kvdbDebugOpen(&file, dir.file("missing/x.txt").c_str()), KVDBRET_FILEOPEN);
    EXPECT_EQ(kvdbDebugOpen(nullptr, nullptr), KVDBRET_NULLARG);
    EXPECT_EQ(kvdbDebugClose(nullptr), KVDBRET_NULLARG);
}

TEST(Support, TableFileNumberOrNone)
{
    HandleBuilder b;
    kvdbTable* t = b.table(b.session());
    EXPECT_EQ(kvdbTableFileNumberOrNone(t), 65535);
    t->isOpen = 1;
    t->dataFile = 7;
    EXPECT_EQ(kvdbTableFileNumberOrNone(b.record(t)), 7);
    EXPECT_EQ(kvdbTableFileNumberOrNone(nullptr), 65535);
    EXPECT_EQ(kvdbSystemConfig(nullptr), 540);
}

} // namespace
