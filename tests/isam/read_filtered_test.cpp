// The read by mode with a filter over sets made with the file layer's calls
// (tests/isam/read_fixture.h): every mode through an index and a data file
// on a fixed-length file without resources, one with a layout, and a
// variable-length file read with and without a length word, against the
// orders the data was laid out in; the refusals and their file numbers; the
// filter saying yes and no with the current record kept after a no, texts
// that do not compile or fail to evaluate, an empty text, and a callback
// filter with its hooks.
#include "files/keynav.h"
#include "files/varrec.h"
#include "support/console_capture.h"
#include "tests/isam/read_fixture.h"

namespace {

using namespace readfix;

constexpr int64_t kNone = INT64_MIN;     // no target key / no current record
constexpr int32_t kFound = -1;           // a row's expectation is a record

// Added in this order, so that the physical order (30 10 50 20 40) differs
// from the order of ids (10 20 30 40 50) and of values (40 20 30 10 50; 30
// and 10 share value 5, 30 first by position).
const Rec kRecs[] = {
    {30, 5, "thirty"}, {10, 5, "ten"}, {50, 7, "fifty"}, {20, 3, "twenty"}, {40, -2, "forty"},
};

struct Config {
    const char* name;
    bool layout;
    bool variable;
    bool length_word;
};

class ModeReads : public ReadSet, public ::testing::WithParamInterface<Config> {
protected:
    void SetUp() override
    {
        const Config& c = GetParam();
        make(c.layout, c.variable);
        ASSERT_EQ(hdr_filetype(fcb(kDat)), c.variable ? 2 : 0);
        for (const Rec& r : kRecs) {
            if (!c.variable) {
                pos_[r.id] = add(r);
                continue;
            }
            // a variable-length record: the fixed part and a tail whose
            // length differs with every record
            Bytes image = image_of(r);
            image.insert(image.end(), r.id / 5, static_cast<uint8_t>('a' + r.id / 10));
            inst().high_word = 0;
            const uint32_t pos = NEWVARREC(kDat, static_cast<uint32_t>(image.size()));
            ASSERT_NE(pos, 0u) << inst().uerr_cod;
            inst().high_word = 0;
            ASSERT_EQ(WRITEVARREC(kDat, pos, image.data(), static_cast<uint32_t>(image.size())), 0)
                << inst().uerr_cod;
            put_keys(r, pos);
            model_[pos] = stored(r);
            pos_[r.id] = pos;
            images_[pos] = image;
        }
    }

    static Bytes target_of(int64_t id) { return keyenc::le(static_cast<uint32_t>(id), 4); }
    uint32_t* length_word()
    {
        length_ = sizeof buffer_;
        return GetParam().length_word ? &length_ : nullptr;
    }
    // Makes the record with the id current through the unique index.
    void make_current(int64_t id)
    {
        Bytes t = target_of(id);
        ASSERT_EQ(kvreadbykey(kKeyOpEql, kUnique, t.data(), buffer_, length_word()), 0) << inst().isamerr_cod;
    }
    uint16_t filtered(int16_t filno, int32_t mode, int64_t target, const char* filter, int32_t time_limit = 0)
    {
        Bytes t = target == kNone ? Bytes{} : target_of(target);
        std::memset(buffer_, 0, sizeof buffer_);
        inst().uerr_cod = 1234;
        return kvFilteredRead(filno, mode, time_limit, filter, target == kNone ? nullptr : t.data(), buffer_,
                              length_word());
    }
    // The call returned the record with the id and made it current.
    void expect_record(uint32_t id, const std::string& what)
    {
        const uint32_t pos = pos_.at(id);
        EXPECT_EQ(inst().uerr_cod, 0) << what;
        EXPECT_EQ(inst().isamerr_cod, 0) << what;
        EXPECT_EQ(inst().isamerr_fil, kDat) << what;
        expect_current(pos, buffer_);
        if (GetParam().variable && GetParam().length_word) {
            const Bytes& image = images_.at(pos);
            EXPECT_EQ(length_, image.size()) << what;
            EXPECT_EQ(Bytes(buffer_, buffer_ + image.size()), image) << what;
        }
    }
    // The call failed with the code in all three places.
    void expect_code(uint16_t rc, uint16_t code, int16_t file, const std::string& what)
    {
        EXPECT_EQ(rc, code) << what;
        EXPECT_EQ(inst().uerr_cod, code) << what;
        EXPECT_EQ(inst().isamerr_cod, code) << what;
        EXPECT_EQ(inst().isamerr_fil, static_cast<uint16_t>(file)) << what;
    }
    // The data file's current record and key images are those of the id.
    void expect_still_current(int64_t id, const std::string& what)
    {
        const Rec& r = model_.at(pos_.at(static_cast<uint32_t>(id)));
        EXPECT_EQ(current_pos(), pos_.at(static_cast<uint32_t>(id))) << what;
        EXPECT_EQ(current_key(kUnique), unique_key(r.id)) << what;
        EXPECT_EQ(current_key(kDups), dup_key(r.value, pos_.at(r.id))) << what;
    }

    std::map<uint32_t, uint32_t> pos_;      // id -> position
    std::map<uint32_t, Bytes> images_;      // position -> variable-length image
    uint8_t buffer_[128] = {};
    uint32_t length_ = 0;
};

// Physical reads backwards need a fixed-length file without resources.
bool backward_physical(const Config& c)
{
    return !c.layout && !c.variable;
}

TEST_P(ModeReads, EveryModeReadsAsItsPlainRead)
{
    const bool back = backward_physical(GetParam());
    struct Row {
        int16_t file;
        int32_t mode;
        int64_t current;
        int64_t target;
        int32_t want;   // kFound: the id below
        int64_t id;
    } rows[] = {
        {kUnique, 1, kNone, kNone, kFound, 10},
        {kUnique, 4, kNone, kNone, kFound, 50},
        {kUnique, 2, 20, kNone, kFound, 30},
        {kUnique, 3, 20, kNone, kFound, 10},
        {kUnique, 2, 50, kNone, 101, 0},
        {kUnique, 3, 10, kNone, 101, 0},
        {kDups, 1, kNone, kNone, kFound, 40},
        {kDups, 4, kNone, kNone, kFound, 50},
        {kDups, 2, 30, kNone, kFound, 10},
        {kDups, 3, 30, kNone, kFound, 20},
        {kUnique, 10, kNone, 20, kFound, 30},
        {kUnique, 10, kNone, 50, 101, 0},
        {kUnique, 11, kNone, 20, kFound, 20},
        {kUnique, 11, kNone, 25, kFound, 30},
        {kUnique, 12, kNone, 40, kFound, 40},
        {kUnique, 12, kNone, 45, 101, 0},
        {kUnique, 13, kNone, 45, kFound, 40},
        {kUnique, 13, kNone, 10, kFound, 10},
        {kUnique, 14, kNone, 30, kFound, 20},
        {kUnique, 14, kNone, 10, 101, 0},
        {kDat, 1, kNone, kNone, kFound, 30},
        {kDat, 2, 10, kNone, kFound, 50},
        {kDat, 2, 40, kNone, 101, 0},
        {kDat, 4, kNone, kNone, back ? kFound : 48, 40},
        {kDat, 3, 10, kNone, back ? kFound : 48, 30},
        {kDat, 3, 30, kNone, back ? 101 : 48, 0},
        {kDat, 12, kNone, kNone, 48, 0},   // a key mode needs an index
    };
    for (const Row& r : rows) {
        const std::string what = std::string(GetParam().name) + " file " + std::to_string(r.file) + " mode " +
                                 std::to_string(r.mode) + " target " + std::to_string(r.target);
        if (r.current != kNone) make_current(r.current);
        const uint16_t rc = filtered(r.file, r.mode, r.target, nullptr);
        if (r.want == kFound) {
            EXPECT_EQ(rc, 0) << what << ": " << inst().isamerr_cod;
            expect_record(static_cast<uint32_t>(r.id), what);
        } else {
            expect_code(rc, static_cast<uint16_t>(r.want), kDat, what);
        }
    }
}

TEST_P(ModeReads, Refusals)
{
    make_current(20);
    struct Row {
        int16_t file;
        int32_t mode;
        int64_t target;
        int32_t time_limit;
        uint16_t code;
        int16_t reported;
    } rows[] = {
        {kDat, 0, kNone, 0, 446, 0},
        {kDat, 5, kNone, 0, 446, 5},
        {kDat, 7, kNone, 0, 446, 7},
        {kDat, 9, kNone, 0, 446, 9},
        {kDat, 15, kNone, 0, 446, 15},
        {kDat, -1, kNone, 0, 446, -1},
        {kUnique, 9, 20, 0, 446, 9},
        {kUnique, 10, kNone, 0, 80, kUnique},    // a key mode without its target
        {kUnique, 14, kNone, 0, 80, kUnique},
        {kDat, 1, 20, 0, 80, kDat},              // a target with a data file
        {kDat, 1, kNone, 5, 454, 0},
        {kUnique, 12, 20, -1, 454, 0},
        {kUnique, 7, 20, 5, 454, 0},
    };
    for (const Row& r : rows) {
        const std::string what = std::string(GetParam().name) + " file " + std::to_string(r.file) + " mode " +
                                 std::to_string(r.mode) + " limit " + std::to_string(r.time_limit);
        expect_code(filtered(r.file, r.mode, r.target, "id == 20", r.time_limit), r.code, r.reported, what);
        expect_still_current(20, what);
    }

    // an index whose key map names no data file, or one not open
    for (const int16_t named : {int16_t{-1}, int16_t{5}}) {
        inst().key_maps[kUnique].kv_rvmap = named;
        expect_code(filtered(kUnique, 1, kNone, nullptr), 614, kUnique, "key map " + std::to_string(named));
    }
    inst().key_maps[kUnique].kv_rvmap = kDat;

    // a file that is not open: its lookup code, with only the ISAM pair set
    inst().uerr_cod = 0;
    const uint16_t rc = kvFilteredRead(6, 1, 0, nullptr, nullptr, buffer_, length_word());
    EXPECT_NE(rc, 0);
    EXPECT_EQ(inst().isamerr_cod, rc);
    EXPECT_EQ(inst().isamerr_fil, 6);
}

INSTANTIATE_TEST_SUITE_P(Files, ModeReads,
                         ::testing::Values(Config{"fixed", false, false, false},
                                           Config{"fixed_layout", true, false, false},
                                           Config{"variable_length_word", true, true, true},
                                           Config{"variable_fixed_part", true, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The filter cases need the field names of a layout.
class Filters : public ModeReads {};

TEST_P(Filters, TheFilterDecidesOneRecord)
{
    struct Row {
        int16_t file;
        int32_t mode;
        int64_t current;   // also the record current after a failure
        int64_t target;
        const char* filter;
        int32_t want;
        int64_t id;
    } rows[] = {
        // the next record only: 40 would pass, but 30 comes next
        {kUnique, 2, 20, kNone, "id == 40", 101, 0},
        {kUnique, 2, 20, kNone, "id == 30", kFound, 30},
        {kDat, 2, 10, kNone, "id == 20", 101, 0},
        {kDat, 2, 10, kNone, "val == 7", kFound, 50},
        {kUnique, 12, 10, 30, "val > 100", 101, 0},
        {kUnique, 12, 10, 30, "val == 5 && id == 30", kFound, 30},
        {kUnique, 12, 10, 30, "", kFound, 30},     // an empty text is no filter
        {kUnique, 12, 10, 45, "", 101, 0},
        {kUnique, 12, 10, 45, "id == 45", 101, 0},  // the read's own 101
        {kDups, 1, 10, kNone, "val < 0", kFound, 40},
        {kDups, 4, 10, kNone, "val < 7", 101, 0},
        {kUnique, 13, 20, 45, "id ==", 597, 0},
        {kUnique, 13, 20, 45, "id / (val - val) == 1", 598, 0},
        {kUnique, 1, 20, kNone, "nosuchfield == 1", 597, 0},
    };
    for (const Row& r : rows) {
        const std::string what = std::string(GetParam().name) + " file " + std::to_string(r.file) + " mode " +
                                 std::to_string(r.mode) + " filter \"" + r.filter + "\"";
        make_current(r.current);
        const uint16_t rc = filtered(r.file, r.mode, r.target, r.filter);
        if (r.want == kFound) {
            EXPECT_EQ(rc, 0) << what << ": " << inst().isamerr_cod;
            expect_record(static_cast<uint32_t>(r.id), what);
        } else {
            expect_code(rc, static_cast<uint16_t>(r.want), kDat, what);
            expect_still_current(r.current, what);
        }
    }
}

// After the filter said no to the next record, a plain next reads the
// record after the one that was current before the filtered call.
TEST_P(Filters, APlainNextAfterARejectionGoesOnFromTheOldRecord)
{
    make_current(20);
    ASSERT_EQ(filtered(kUnique, 2, kNone, "id == 40"), 101);
    ASSERT_EQ(kvreadstep(1, kUnique, buffer_, length_word()), 0) << inst().isamerr_cod;
    expect_record(30, "next by key");

    make_current(10);
    ASSERT_EQ(filtered(kDups, 3, kNone, "id == 0"), 101);
    ASSERT_EQ(kvreadstep(2, kDups, buffer_, length_word()), 0) << inst().isamerr_cod;
    expect_record(30, "previous by value");

    make_current(10);
    ASSERT_EQ(filtered(kDat, 2, kNone, "id == 0"), 101);
    ASSERT_EQ(kvreadstep(1, kDat, buffer_, length_word()), 0) << inst().isamerr_cod;
    expect_record(50, "next physically");
}

// A text that begins with "@" is decided by the application's hook, whose
// default passes every record; its init and uninit bracket the call.
TEST_P(Filters, ACallbackFilter)
{
    make_current(10);
    std::string lines;
    {
        ConsoleCapture console;
        ASSERT_EQ(filtered(kUnique, 11, 35, "@wanted"), 0) << inst().isamerr_cod;
        lines = console.text();
    }
    expect_record(40, "callback");
    EXPECT_EQ(lines, " kvfiltercb_init: @wanted\n kvfiltercb: @wanted\n kvfiltercb_uninit: @wanted\n");
}

INSTANTIATE_TEST_SUITE_P(Files, Filters,
                         ::testing::Values(Config{"fixed_layout", true, false, false},
                                           Config{"variable_length_word", true, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
