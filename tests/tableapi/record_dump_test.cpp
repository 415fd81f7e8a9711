// Record dumps into the debug file, byte for byte against lines the test
// writes from the dump's format strings: the status line with its hex
// picture, one data line per field type, texts and bytes cut at 64, and
// the cases that write nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/seam.h"
#include "support/tempdir.h"
#include "tableapi/field_get_fixture.h"
#include "tableapi/recorddump.h"
#include "tableapi/support.h"

namespace {

using getfix::FieldGetTest;

std::string format(const char* f, auto... args)
{
    char line[512];
    std::snprintf(line, sizeof line, f, args...);
    return line;
}

// The hex picture as the dump describes it: lines of 16, one to four of
// them by the length, blanks past the readable bytes.
std::string hex_picture(const uint8_t* bytes, int32_t length, int32_t readable)
{
    std::string out;
    const int32_t lines = length <= 16 ? 1 : length <= 32 ? 2 : length <= 48 ? 3 : 4;
    for (int32_t line = 0; line < lines; ++line) {
        out += format("%04x ", unsigned(line * 16));
        std::string chars;
        for (int32_t i = line * 16; i < line * 16 + 16; ++i) {
            if (i < readable) {
                out += format("%02x ", unsigned(bytes[i]));
                chars += bytes[i] >= 32 && bytes[i] <= 126 ? char(bytes[i]) : '.';
            } else {
                out += "   ";
                chars += ' ';
            }
        }
        out += chars + "\n";
    }
    return out;
}

// The type's name; a code the name list lacks prints as nothing.
const char* type_name(uint32_t type)
{
    const char* name = kvdbFieldTypeName(int32_t(type));
    return name != nullptr ? name : "";
}

class RecordDump : public FieldGetTest {
protected:
    std::string debug_file() { return read_file(dir_ + "/kvdbdbug.txt"); }
    bool debug_file_exists() { return file_exists(dir_ + "/kvdbdbug.txt"); }
    std::string status_line(kvdbRecord* r)
    {
        return format("    Record buffer status => table: %s,  context: %d, recbyt low: %u, recbyt high: %u, "
                      "size: %d, length: %d, new: %s, changed: %s, index: %d, set: %d\n",
                      r->table->name, r->contextSlot, unsigned(r->currentOffset & 0xFFFFFFFFu),
                      unsigned(r->currentOffset >> 32), r->bufferSize, r->recordLength, r->isNew ? "YES" : "NO",
                      r->isChanged ? "YES" : "NO", r->currentIndex, int(r->setActive));
    }
};

TEST_F(RecordDump, StatusOfAFortyByteImageInThreeLines)
{
    ScopedCwd cwd(dir_);
    kvdbTable* small = open_table("small", {{"a", KV_INT4, 4}, {"b", KV_INT4, 4}}, KVDB_CREATE_VARIABLE);
    ASSERT_NE(small, nullptr);
    kvdbRecord* r = kvdbRecordAlloc(small);
    ASSERT_NE(r, nullptr);
    // a caller's buffer of exactly 40 bytes: the third line ends in blanks
    static uint8_t image[40];
    ASSERT_EQ(kvdbRecordSetBuffer(r, image, 40, 0x10001), 0);
    ASSERT_EQ(kvdbRecordSetLength(r, 40), 0);
    ASSERT_EQ(r->buffer, image);
    ASSERT_EQ(r->bufferSize, 40);
    for (int i = 0; i < 40; ++i)
        image[i] = uint8_t(i * 7 + 20);
    r->currentOffset = 0x500000123ull;
    ASSERT_EQ(kvdbRecordDumpStatus("kvdbRecordRead", r, 0), 0);
    ASSERT_EQ(kvdbRecordDumpStatus("kvdbRecordWrite", r, 4017), 0);
    const std::string picture = hex_picture(image, 40, r->bufferSize);
    EXPECT_EQ(std::count(picture.begin(), picture.end(), '\n'), 3);
    EXPECT_EQ(debug_file(), "\nkvdbRecordRead returned KVDBRET_OK\n" + status_line(r) + picture +
                                "\nkvdbRecordWrite returned 4017 <<< ERROR >>>\n" + status_line(r) + picture);
    kvdbRecordFree(r);
}

TEST_F(RecordDump, OneDataLinePerFieldType)
{
    ScopedCwd cwd(dir_);
    store_matrix_values();
    const std::string term(1, char(t_->layoutImage[2]));
    const std::map<uint32_t, std::string> values = {
        {KV_BOOL, "YES"},
        {KV_CHAR, "5"},
        {KV_CHARU, "200"},
        {KV_INT2, "-300"},
        {KV_INT2U, "60000"},
        {KV_INT4, "738000"},
        {KV_INT4U, "70000"},
        {KV_MONEY, "12.34"},
        {KV_DATE, "2024 02 29"},
        {KV_TIME, "01 00 00"},
        {KV_SFLOAT, format("%f", 2.5)},
        {KV_DFLOAT, format("%f", 12.75)},
        {KV_NUMBER, "Length: 2 Data: \"42\""},
        {KV_EFLOAT, "<no value yet>"},
        {KV_TIMES, "2024 02 29 12 00 00"},
        {KV_ARRAY, "Length: 2 Data: 3132"},
        {KV_CURRENCY, "Length: 7 Data: \"12.3456\""},
        {KV_FSTRING, "Length: 2 Data: \"12\""},
        {KV_FPSTRING, "Length: 2 Data: \"12\""},
        {KV_F2STRING, "Length: 2 Data: \"12\""},
        {KV_F4STRING, "Length: 2 Data: \"12\""},
        {KV_INT8, "Unknown field type"},
        {KV_INT8U, "Unknown field type"},
        {KV_TIMES_MS, "2024 02 29 12 00 00 250"},
        {KV_TIME_MS, "12 34 56 789"},
        {KV_STRING, "Length: 3 Data: \"12" + term + "\""},
        {KV_PSTRING, "Length: 2 Data: \"12\""},
        {KV_2STRING, "Length: 2 Data: 3132"},
        {KV_4STRING, "Length: 2 Data: 3132"},
        {KV_JSON, "Length: 2 Data: 3132"},
    };
    auto golden = [&](const std::map<uint32_t, std::string>& shown) {
        std::string out = "    Record data:\n";
        for (const getfix::Column& c : getfix::kEveryType)
            out += format("    Field(%s %s %d) => ", c.name.c_str(), type_name(c.type), int(c.length)) +
                   shown.at(c.type) + "\n";
        return out;
    };
    ASSERT_EQ(kvdbRecordDumpData(r_), 0);
    EXPECT_EQ(debug_file(), golden(values));

    // a date 0 and a time past the day print zero parts
    std::remove((dir_ + "/kvdbdbug.txt").c_str());
    ASSERT_EQ(kvdbSlotPutUnsigned(slot(KV_DATE), 0), 0);
    ASSERT_EQ(kvdbSlotPutUnsigned(slot(KV_TIME), 90000), 0);
    ASSERT_EQ(kvdbSlotPutUnsigned(slot(KV_TIME_MS), 90000000), 0);
    ASSERT_EQ(kvdbSlotPutFloat(slot(KV_TIMES), 0.0), 0);
    std::map<uint32_t, std::string> zeros = values;
    zeros[KV_DATE] = "   0 00 00";
    zeros[KV_TIME] = "00 00 00";
    zeros[KV_TIME_MS] = "00 00 00 000";
    zeros[KV_TIMES] = "0000 00 00 00 00 00";
    ASSERT_EQ(kvdbRecordDumpData(r_), 0);
    EXPECT_EQ(debug_file(), golden(zeros));
}

// Doubles print with a '.' whatever the process locale.
TEST_F(RecordDump, FloatingValuesPrintInTheCLocale)
{
    ScopedCwd cwd(dir_);
    getfix::CommaDecimals comma;
    if (!comma.active())
        GTEST_SKIP() << "no locale with ',' decimals is installed";
    ASSERT_EQ(kvdbSlotPutFloat(slot(KV_SFLOAT), 2.5), 0);
    ASSERT_EQ(kvdbSlotPutFloat(slot(KV_DFLOAT), -12.75), 0);
    ASSERT_EQ(kvdbRecordDumpData(r_), 0);
    const std::string dump = debug_file();
    for (const auto& [type, value] : {std::pair{KV_SFLOAT, "2.500000"}, std::pair{KV_DFLOAT, "-12.750000"}}) {
        const std::string line = format("    Field(t%u %s %d) => %s\n", unsigned(type), type_name(type),
                                        type == KV_SFLOAT ? 4 : 8, value);
        EXPECT_NE(dump.find(line), std::string::npos) << line << dump;
    }
}

TEST_F(RecordDump, TextsAndBytesAreCutAtSixtyFour)
{
    const std::string hundred = [] {
        std::string s;
        for (int i = 0; i < 100; ++i)
            s += char('A' + i % 26);
        return s;
    }();
    const struct {
        int32_t length;
        bool bytes;
        std::string expected;
    } rows[] = {
        {100, false, "Length: 100 Data: \"" + hundred.substr(0, 64) + " ...\""},
        {64, false, "Length: 64 Data: \"" + hundred.substr(0, 64) + "\""},
        {0, false, "Length: 0 Data: \"\""},
        {3, true, "Length: 3 Data: 414243"},
        {100, true, [&] {
             std::string s = "Length: 100 Data: ";
             for (int i = 0; i < 64; ++i)
                 s += format("%02x", unsigned(uint8_t(hundred[size_t(i)])));
             return s + " ...";
         }()},
    };
    for (const auto& row : rows) {
        FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        const auto* b = reinterpret_cast<const uint8_t*>(hundred.data());
        if (row.bytes)
            kvdbDumpBytes(file, b, row.length);
        else
            kvdbDumpText(file, b, row.length);
        std::rewind(file);
        std::string got(400, '\0');
        got.resize(std::fread(got.data(), 1, got.size(), file));
        std::fclose(file);
        EXPECT_EQ(got, row.expected);
    }
    // a slot's value pictured by its current length
    put_text(KV_PSTRING, hundred.substr(0, 20));
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    kvdbDumpHex(file, slot(KV_PSTRING));
    std::rewind(file);
    std::string got(400, '\0');
    got.resize(std::fread(got.data(), 1, got.size(), file));
    std::fclose(file);
    EXPECT_EQ(got, hex_picture(reinterpret_cast<const uint8_t*>(hundred.data()), 20, 20));
}

FILE* refuse_open(const char*, const char*)
{
    return nullptr;
}

TEST_F(RecordDump, NothingIsWrittenForDictionaryTablesBadHandlesOrAFileThatWillNotOpen)
{
    ScopedCwd cwd(dir_);
    kvdbTable* dict = open_table("KvdbDict", {{"a", KV_INT4, 4}});
    ASSERT_NE(dict, nullptr);
    kvdbRecord* r = kvdbRecordAlloc(dict);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(kvdbRecordClear(r), 0);
    EXPECT_EQ(kvdbRecordDumpStatus("x", r, 0), 0);
    EXPECT_EQ(kvdbRecordDumpData(r), 0);
    EXPECT_EQ(kvdbRecordDumpStatus("x", t_, 0), KVDBRET_NOTRECORD);
    EXPECT_EQ(kvdbRecordDumpData(nullptr), KVDBRET_NOTRECORD);
    EXPECT_FALSE(debug_file_exists());
    {
        SeamGuard guard;
        plat().base.open_stream = refuse_open;
        EXPECT_EQ(kvdbRecordDumpStatus("x", r_, 0), KVDBRET_FILEOPEN);
        EXPECT_EQ(kvdbRecordDumpData(r_), KVDBRET_FILEOPEN);
    }
    EXPECT_FALSE(debug_file_exists());
    kvdbRecordFree(r);
}

} // namespace
