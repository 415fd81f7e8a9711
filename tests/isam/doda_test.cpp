// Record layouts through real data files: a caller's DODA stored as the
// layout and names blocks, read back in every mode and checked against the
// independent codec, the refusals, the names a record filter binds, and
// whether a field needs the variable part of the record.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/alloc.h"
#include "defs_fixture.h"
#include "files/defblocks.h"
#include "files/records.h"
#include "support/ifil_codec.h"

namespace {

struct FieldRow {
    const char* name;   // null: none
    uint16_t type, length;
    uint16_t stored_type, stored_length;
    uint64_t offset;    // in the array of mode 4
};

// A mode-4 array with each name pointer made an offset into the array.
std::vector<uint8_t> relocatable(const std::vector<uint8_t>& array, size_t fields)
{
    std::vector<uint8_t> out = array;
    const char* base = reinterpret_cast<const char*>(array.data());
    auto* d = reinterpret_cast<DODA*>(out.data());
    for (size_t i = 0; i < fields; ++i)
        if (d[i].fsymb != nullptr) d[i].fsymb = reinterpret_cast<char*>(d[i].fsymb - base);
    return out;
}

class DodaFile : public DefsFileTest {
protected:
    std::vector<DODA> doda_of(const std::vector<FieldRow>& rows)
    {
        std::vector<DODA> d(rows.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            d[i].fsymb = const_cast<char*>(rows[i].name);
            d[i].ftype = rows[i].type;
            d[i].flen = rows[i].length;
            std::memset(d[i].caller, 0x77, sizeof d[i].caller);
        }
        return d;
    }
    std::vector<uint8_t> get(int32_t mode)
    {
        const int32_t n = kvGetDoda(kNo, 0, nullptr, mode);
        if (n <= 0) return {};
        std::vector<uint8_t> out(static_cast<size_t>(n));
        EXPECT_EQ(kvGetDoda(kNo, n, out.data(), mode), n);
        return out;
    }
};

TEST_F(DodaFile, LayoutsRoundTripThroughTheFile)
{
    struct Case {
        const char* what;
        uint16_t reclen;
        std::vector<FieldRow> rows;
        bool wide;
    };
    const Case cases[] = {
        {"narrow, the last fields past the fixed part",
         20,
         {{"id", KV_INT2, 0, KV_INT2, 2, 0},
          {"flag", KV_CHAR, 0, KV_CHAR, 1, 2},
          {"amount", KV_DFLOAT, 0, KV_DFLOAT, 8, 8},
          {nullptr, 0, 0, KV_STRING, 0, 16},
          {"count", KV_INT4, 0, KV_INT4, 4, 16},
          {"late", KV_DFLOAT, 0, KV_DFLOAT, 8, 20},
          {"text", KV_STRING, 12, KV_STRING, 12, 28}},
         false},
        {"wide", 24,
         {{"c", KV_CHAR, 0, KV_CHAR, 1, 0}, {"at", KV_TIMES_MS, 0, KV_TIMES_MS, 8, 8}, {"n", KV_INT4, 0, KV_INT4, 4, 16}},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(file_);
        create_cust(c.reclen);
        std::vector<DODA> doda = doda_of(c.rows);
        ASSERT_EQ(kvPutDoda(kNo, doda.data(), int32_t(doda.size())), 0) << inst().uerr_cod;
        EXPECT_EQ((hget32(fcb(), hdroff::kFeatures) & 0x40000u) != 0, c.wide);

        ifilcodec::Layout layout;
        ifilcodec::Names names;
        for (const FieldRow& r : c.rows) {
            layout.fields.push_back({r.stored_length, r.stored_type, 0});
            names.push_back(r.name ? std::optional<std::string>(r.name) : std::nullopt);
        }
        const std::vector<uint8_t> wide = ifilcodec::encode_wide(layout);
        const std::vector<uint8_t> list = ifilcodec::encode_names(names);
        std::vector<uint8_t> both = wide;
        both.insert(both.end(), list.begin(), list.end());
        EXPECT_EQ(get(1), wide);
        EXPECT_EQ(get(2), list);
        EXPECT_EQ(get(3), both);
        EXPECT_EQ(get(3 | 0x300), both);   // bits 0x100 and 0x200 are ignored

        // mode 4: the entries, the closing mark and the names behind it
        const size_t f = c.rows.size();
        const std::vector<uint8_t> array = get(4);
        ASSERT_EQ(array.size(), (f + 1) * 48 + list.size());
        const auto* d = reinterpret_cast<const DODA*>(array.data());
        for (size_t i = 0; i < f; ++i) {
            const FieldRow& r = c.rows[i];
            EXPECT_EQ(d[i].fadr, r.offset) << i;
            EXPECT_EQ(d[i].ftype, r.stored_type) << i;
            EXPECT_EQ(d[i].flen, r.stored_length) << i;
            EXPECT_EQ(d[i].fend, 0) << i;
            if (r.name == nullptr) {
                EXPECT_EQ(d[i].fsymb, nullptr);
            } else {
                ASSERT_NE(d[i].fsymb, nullptr);
                EXPECT_STREQ(d[i].fsymb, r.name);
                EXPECT_GE(reinterpret_cast<const uint8_t*>(d[i].fsymb), array.data() + (f + 1) * 48);
            }
        }
        EXPECT_EQ(d[f].fend, 0xFFFF);
        EXPECT_EQ(d[f].fsymb, nullptr);
        EXPECT_EQ(std::vector<uint8_t>(array.begin() + long((f + 1) * 48), array.end()), list);
        // a record alignment of 1 packs the fields
        std::vector<uint8_t> packed(array.size());
        ASSERT_EQ(kvdodaget(kNo, int32_t(packed.size()), packed.data(), 1, 4, 0), int32_t(array.size()));
        EXPECT_EQ(reinterpret_cast<const DODA*>(packed.data())[1].fadr, c.rows[0].stored_length);

        // on disk: the narrow form unless a type needs the wide one
        close_file();
        const auto stored = stored_block(1);
        ASSERT_TRUE(stored.has_value());
        if (c.wide) {
            EXPECT_EQ(*stored, wide);
        } else {
            EXPECT_EQ(stored->size(), 16 + 4 * f);
            const auto narrow = ifilcodec::decode_narrow(*stored);
            ASSERT_TRUE(narrow.has_value());
            EXPECT_EQ(narrow->fields, layout.fields);
        }
        EXPECT_EQ(ifilcodec::decode_names(*stored_block(2)), names);
        ASSERT_EQ(reopen(), 0);
        const std::vector<uint8_t> again = get(4);
        EXPECT_EQ(relocatable(again, f), relocatable(array, f));
        close_file();
    }
}

TEST_F(DodaFile, EmptyNamesShortBuffersAndRefusals)
{
    create_cust();
    std::vector<DODA> doda = doda_of({{nullptr, KV_INT4, 0, 0, 0, 0}, {nullptr, KV_INT2, 0, 0, 0, 0}});
    ASSERT_EQ(kvPutDoda(kNo, doda.data(), 2), 0);
    EXPECT_EQ(get(1).size(), 16u + 12);
    for (int32_t mode : {2, 3, 4}) {
        inst().uerr_cod = 0;
        EXPECT_EQ(kvGetDoda(kNo, 0, nullptr, mode), 0) << mode;
        EXPECT_EQ(inst().uerr_cod, 438) << mode;
    }
    EXPECT_EQ(kvReadDoda(kNo), nullptr);
    EXPECT_EQ(inst().uerr_cod, 0);
    EXPECT_EQ(kvGetDoda(kNo, 0, nullptr, 5), 0);
    EXPECT_EQ(inst().uerr_cod, 116);
    EXPECT_EQ(kvGetDodaX(kNo, 0, nullptr, 1, 5), 0);
    EXPECT_EQ(inst().uerr_cod, 446);

    // names: 253 characters fit the length byte, 254 do not; a refusal
    // stores neither block
    const std::string longest(253, 'n');
    const std::string too_long(254, 'n');
    doda = doda_of({{longest.c_str(), KV_INT4, 0, 0, 0, 0}});
    ASSERT_EQ(kvPutDoda(kNo, doda.data(), 1), 0);
    const std::vector<uint8_t> layout = get(1);
    const std::vector<uint8_t> names = get(2);
    ASSERT_EQ(names.size(), 255u);
    EXPECT_EQ(names[0], 255);
    const std::string big_a(300, 'a');
    for (const std::string* refused : {&too_long, &big_a}) {
        doda = doda_of({{"x", KV_CHAR, 0, 0, 0, 0}, {refused->c_str(), KV_INT4, 0, 0, 0, 0}});
        EXPECT_EQ(kvPutDoda(kNo, doda.data(), 2), 749);
        EXPECT_EQ(kvputfldnames(kNo, doda.data(), 2, 0), 749);
        EXPECT_EQ(get(1), layout);
        EXPECT_EQ(get(2), names);
    }
    // a type that needs its length
    doda = doda_of({{"t", KV_TIMES, 0, 0, 0, 0}});
    EXPECT_EQ(kvPutDoda(kNo, doda.data(), 1), 432);
    EXPECT_EQ(get(1), layout);
    EXPECT_EQ(kvPutDodaX(kNo, doda.data(), 1, 300), 446);

    // mode 4 one byte short: the bytes needed, the buffer zero-filled
    const int32_t needed = kvGetDoda(kNo, 0, nullptr, 4);
    ASSERT_EQ(needed, 2 * 48 + 255);
    std::vector<uint8_t> shorter(size_t(needed - 1), 0xAB);
    EXPECT_EQ(kvGetDoda(kNo, needed - 1, shorter.data(), 4), needed);
    EXPECT_EQ(shorter, std::vector<uint8_t>(shorter.size(), 0));

    // kvReadDoda: the list and one zero byte behind it
    auto* list = static_cast<uint8_t*>(kvReadDoda(kNo));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(reinterpret_cast<AllocHeader*>(list)[-1].size, 256u);
    EXPECT_EQ(std::vector<uint8_t>(list, list + 255), names);
    EXPECT_EQ(list[255], 0);
    EXPECT_EQ(kvfldnamelistlen(list, 7), 255u);
    kvFree(list);
}

// Requests the store cannot keep are refused whole, and a buffer length
// below 0 is no room: nothing is written through it.
TEST_F(DodaFile, OversizedNamesAndNegativeLengths)
{
    create_cust(64);
    std::vector<DODA> doda = doda_of({{"a", KV_INT4, 0, 0, 0, 0}, {"b", KV_CHAR, 0, 0, 0, 0}});
    ASSERT_EQ(kvPutDoda(kNo, doda.data(), 2), 0);
    const std::vector<uint8_t> layout = get(1);
    const std::vector<uint8_t> names = get(2);

    // every name fits its length byte, yet the list is larger than a block
    // may be: neither block changes
    const std::string name(253, 'n');
    for (size_t fields : {size_t(257), size_t(300)}) {
        SCOPED_TRACE(fields);
        std::vector<DODA> big(fields);
        for (DODA& d : big) {
            d.fsymb = const_cast<char*>(name.c_str());
            d.ftype = KV_CHAR;
        }
        EXPECT_EQ(kvPutDoda(kNo, big.data(), int32_t(fields)), 434);
        EXPECT_EQ(kvputfldnames(kNo, big.data(), int32_t(fields), 0), 434);
        EXPECT_EQ(get(1), layout);
        EXPECT_EQ(get(2), names);
    }
    // the largest list the store keeps goes in whole: 256 names of 253
    // characters and 248 more bytes
    std::vector<DODA> largest(256 + 248);
    for (size_t i = 0; i < largest.size(); ++i) {
        largest[i].fsymb = i < 256 ? const_cast<char*>(name.c_str()) : nullptr;
        largest[i].ftype = KV_CHAR;
    }
    ASSERT_EQ(kvPutDoda(kNo, largest.data(), int32_t(largest.size())), 0) << inst().uerr_cod;
    EXPECT_EQ(get(2).size(), 65528u);
    ASSERT_EQ(kvPutDoda(kNo, doda.data(), 2), 0);

    const int32_t needed = kvGetDoda(kNo, 0, nullptr, 4);
    ASSERT_EQ(needed, int32_t(3 * 48 + names.size()));
    std::vector<uint8_t> buffer(size_t(needed), 0xAB);
    for (int32_t mode : {1, 2, 3, 4}) {
        SCOPED_TRACE(mode);
        EXPECT_GT(kvGetDoda(kNo, -1, buffer.data(), mode), 0);
        EXPECT_GT(kvGetDoda(kNo, INT32_MIN, buffer.data(), mode), 0);
        EXPECT_EQ(buffer, std::vector<uint8_t>(buffer.size(), 0xAB));
    }
}

// Name lists stored damaged (through the block store itself): whoever
// hands them out refuses them.
TEST_F(DodaFile, DamagedNameListsAreRefused)
{
    create_cust();
    std::vector<DODA> doda = doda_of({{"a", KV_INT4, 0, 0, 0, 0}, {"b", KV_INT4, 0, 0, 0, 0}});
    ASSERT_EQ(kvPutDoda(kNo, doda.data(), 2), 0);
    const std::vector<std::vector<uint8_t>> bad = {
        {3, 'a', 0, 9, 'b', 0},      // runs past the end
        {3, 'a', 0, 0},              // a length of 0
        {3, 'a', 'x', 3, 'b', 0},    // a name without its NUL
        {3, 'a', 0},                 // fewer names than fields
    };
    for (const auto& b : bad) {
        std::vector<uint8_t> copy = b;
        DefBlockDescriptor d{copy.data(), uint32_t(copy.size()), uint32_t(copy.size()), 2, 1};
        ASSERT_EQ(kvputdef(kNo, &d, 0), 0);
        inst().uerr_cod = 0;
        EXPECT_EQ(kvGetDoda(kNo, 0, nullptr, 4), 0);
        EXPECT_EQ(inst().uerr_cod, 198);
        void* list = kvReadDoda(kNo);
        if (&b == &bad.back()) {
            // a short list is sound in itself
            EXPECT_NE(list, nullptr);
        } else {
            EXPECT_EQ(list, nullptr);
            EXPECT_EQ(inst().uerr_cod, 198);
        }
        kvFree(list);
    }
}

// A record filter names the fields of the stored list.
TEST_F(DodaFile, RecordFilterBindsStoredNames)
{
    create_cust(8);
    std::vector<DODA> doda = doda_of({{"id", KV_INT4, 0, 0, 0, 0}, {"amount", KV_INT4, 0, 0, 0, 0}});
    ASSERT_EQ(kvPutDoda(kNo, doda.data(), 2), 0);
    ASSERT_EQ(SETRECFILTER(kNo, "amount > 5"), 0) << inst().uerr_cod;
    uint8_t record[8] = {};
    record[4] = 3;
    EXPECT_EQ(kvapplyfilter(fcb(), kNo, record, sizeof record), 739);
    record[4] = 9;
    EXPECT_EQ(kvapplyfilter(fcb(), kNo, record, sizeof record), 0);
    EXPECT_NE(SETRECFILTER(kNo, "nosuch > 5"), 0);

    // a name list that cannot be handed out stops the filter
    uint8_t bad[] = {3, 'i', 'd', 9};
    DefBlockDescriptor d{bad, sizeof bad, sizeof bad, 2, 1};
    ASSERT_EQ(kvputdef(kNo, &d, 0), 0);
    EXPECT_EQ(SETRECFILTER(kNo, "amount > 5"), 596);
    ASSERT_EQ(SETRECFILTER(kNo, ""), 0);
    kvevalbuffree(&inst().exprStack);
}

TEST_F(DodaFile, FieldPastTheFixedPart)
{
    create_cust(16);
    EXPECT_EQ(kvfldpastfix(kNo, 0, 1), -199);   // no layout yet
    EXPECT_EQ(inst().isamerr_cod, 199);
    EXPECT_EQ(inst().isamerr_fil, kNo);
    // INT2 at 0, INT4 at 4, DFLOAT at 8, STRING at 16, INT2 after it
    std::vector<DODA> doda = doda_of({{"a", KV_INT2, 0, 0, 0, 0},
                                      {"b", KV_INT4, 0, 0, 0, 0},
                                      {"c", KV_DFLOAT, 0, 0, 0, 0},
                                      {"s", KV_STRING, 0, 0, 0, 0},
                                      {"t", KV_INT2, 0, 0, 0, 0}});
    ASSERT_EQ(kvPutDoda(kNo, doda.data(), 5), 0);
    struct Row {
        int16_t field, length, result;
    };
    for (const Row& r : {Row{0, 2, 0}, Row{0, 16, 0}, Row{0, 17, 1}, Row{1, 12, 0}, Row{1, 13, 1},
                         Row{2, 8, 0}, Row{2, 9, 1}, Row{3, 0, 0}, Row{3, 1, 1}, Row{4, 0, 1},
                         Row{5, 1, -433}, Row{-1, 1, -433}}) {
        EXPECT_EQ(kvfldpastfix(kNo, r.field, r.length), r.result) << r.field << " " << r.length;
    }
    EXPECT_EQ(kvfldpastfix(9, 0, 1), -26);
}

}  // namespace
