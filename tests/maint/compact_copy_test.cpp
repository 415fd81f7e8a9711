// The copy of a compaction (cmpdat and its record copies) on data files the
// engine made, checked by the independent physical decoder of the rebuild
// tests: the copy holds every active record of the old file (as a
// multiset of images), every resource but the engine's own, no free space,
// and is never larger; the old file is left byte for byte unless damage was
// freed in it. Also the options (record compression, the record word,
// serial numbers), damage, cancel, a missing compression buffer and the
// flush of the copy while the instance is marked as rebuilding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/alloc.h"
#include "base/instance.h"
#include "crypto/cmprec.h"
#include "files/close.h"
#include "files/dar.h"
#include "files/defblocks.h"
#include "files/header.h"
#include "files/open.h"
#include "files/varrec.h"
#include "maint/compact.h"
#include "maint/rbldat_fixture.h"
#include "platform/seam.h"
#include "support/cmprec_zlib.h"
#include "support/defblock_codec.h"
#include "support/ifil_build.h"

namespace {

using Images = std::multiset<Image>;

Images images_of(const RecordModel& m)
{
    Images out;
    for (const auto& [pos, r] : m) out.insert(r);
    return out;
}

class CompactCopy : public RbldatTest {
protected:
    static constexpr int16_t kCopyNo = 4;   // the old file then opens as 5

    void SetUp() override
    {
        RbldatTest::SetUp();
        copy_ = path("copy.dat");
        // the default compression a compressed copy of a plain file takes
        kvtest_zlib_defaults(inst());
        ASSERT_EQ(kvSETCOMPRESS(kCompressZlib, 1, nullptr, nullptr, 0), 0);
    }

    // cmpdat on the test file; the old file is closed again afterwards.
    int16_t compact(CompactBlock block = {}, XCREblk* xcre = nullptr, uint16_t filmod = 0xFFFF)
    {
        block_ = block;
        std::filesystem::remove(copy_);
        const int16_t rc = cmpdat(kCopyNo, name_.c_str(), copy_.c_str(), shape_.reclen, 4096,
                                  filmod != 0xFFFF ? filmod : mode(), 0, nullptr, nullptr, xcre, &block_);
        if (kvFileNumberState(kCopyNo + 1) == 46) CLOSEFILE(kCopyNo + 1, 0);
        EXPECT_NE(kvFileNumberState(kCopyNo), 46) << "the copy is closed";
        return rc;
    }

    // The copy's records as the independent decoder reads them.
    RecordModel decode_copy()
    {
        const std::string keep = name_;
        name_ = copy_;
        RecordModel m = decode();
        name_ = keep;
        return m;
    }
    // What the copy's header says of it, from its bytes: the record count
    // (fixed length), an empty delete stack, no free unit before the
    // logical end (variable length), a sound resource chain.
    void expect_copy_sound(size_t records)
    {
        const damage::FileImage img(copy_);
        const damage::FileLayout l = img.layout();
        EXPECT_EQ(img.get(damage::kDeleteStack), 0u);
        if (!l.variable) {
            EXPECT_EQ(img.get(damage::kCount), records);
            EXPECT_EQ(img.get(damage::kLogicalEnd) + 1, l.first + records * l.reclen + resource_slots(img) * l.reclen);
        } else {
            for (const damage::Unit& u : img.units()) {
                if (u.pos <= l.logical_end) {
                    EXPECT_NE(u.mark, reccodec::kFree) << u.pos;
                }
            }
        }
        const resdec::Chain c = resdec::check_chain(resdec::file_reader(copy_), l.anchor, l.huge);
        EXPECT_TRUE(c.ok) << c.error;
    }
    // The slots resources take in a fixed-length file.
    static uint64_t resource_slots(const damage::FileImage& img)
    {
        const damage::FileLayout l = img.layout();
        const resdec::Chain c = resdec::check_chain(resdec::file_reader(img.path()), l.anchor, l.huge);
        uint64_t n = 0;
        for (const resdec::Resource& r : c.resources) n += (r.space + l.reclen - 1) / l.reclen;
        return n;
    }
    // Equal but for what any open of the file for writing changes: the
    // stored open-mode word and the header's update counters.
    static bool same_but_open_marks(std::vector<uint8_t> a, std::vector<uint8_t> b)
    {
        if (a.size() != b.size()) return false;
        for (size_t at : {48u, 49u, 108u, 109u, 110u, 111u, 236u, 237u, 238u, 239u})
            if (at < a.size()) a[at] = b[at] = 0;
        return a == b;
    }

    // The records of a file as the engine reads them back (expanded, words
    // taken off): the positions from the decoder's unit walk.
    Images engine_images(const std::string& name)
    {
        Images out;
        const damage::FileImage img(name);
        const damage::FileLayout l = img.layout();
        EXPECT_EQ(OPENFILE(7, name.c_str(), l.variable ? 0x4 : 0), 0) << inst().uerr_cod;
        if (!l.variable) {
            const std::string keep = name_;
            name_ = name;
            for (const auto& [pos, r] : decode()) out.insert(r);
            name_ = keep;
        } else {
            for (const damage::Unit& u : img.units()) {
                if (u.mark != reccodec::kActive || u.record == 0) continue;
                inst().high_word = static_cast<uint32_t>(u.pos >> 32);
                const uint32_t length = VARRECLEN(7, static_cast<uint32_t>(u.pos));
                Image r(length);
                inst().high_word = static_cast<uint32_t>(u.pos >> 32);
                EXPECT_EQ(READVARREC(7, static_cast<uint32_t>(u.pos), r.data(), length), 0);
                out.insert(r);
            }
        }
        EXPECT_EQ(CLOSEFILE(7, 0), 0);
        return out;
    }

    // The (type, number, body) of every resource on the chain of a file.
    std::map<std::pair<uint32_t, uint32_t>, std::vector<uint8_t>> resources(const std::string& name)
    {
        const damage::FileImage img(name);
        const damage::FileLayout l = img.layout();
        const resdec::Chain c = resdec::check_chain(resdec::file_reader(name), l.anchor, l.huge);
        EXPECT_TRUE(c.ok) << c.error;
        std::map<std::pair<uint32_t, uint32_t>, std::vector<uint8_t>> out;
        for (const resdec::Resource& r : c.resources) out[{r.type, r.number}] = r.body;
        return out;
    }

    std::vector<uint8_t> bytes(const std::string& name) const { return damage::FileImage(name).bytes(); }

    // A definition of the test file whose index numbers records by the u32
    // at 8 of the record.
    ifilbuild::Set serial_set() const
    {
        ifilbuild::Set s;
        s.data = name_;
        s.reclen = 64;
        s.indexes.push_back(ifilbuild::index({{8, 4, 3}}, 0));
        return s;
    }

    std::string copy_;
    CompactBlock block_;
};

struct ShapeCase {
    const char* what;
    SetShape shape;
};

TEST_F(CompactCopy, TheCopyHoldsEveryActiveRecordAndResourceAndNoFreeSpace)
{
    const ShapeCase cases[] = {
        {"fixed, standard header", {false, 0x10000, 48, 40, 3, 3}},
        {"fixed, extended header", {false, 0, 64, 30, 2, 2}},
        {"fixed, 8-byte positions", {false, 0x40, 64, 25, 4, 1}},
        {"variable, extended header", {true, 0, 60, 40, 3, 3}},
        {"variable, 8-byte positions", {true, 0x40, 60, 30, 2, 2}},
        {"fixed, nothing deleted", {false, 0, 32, 12, 0, 0}},
    };
    for (const ShapeCase& k : cases) {
        SCOPED_TRACE(k.what);
        make(k.shape);
        const std::vector<uint8_t> before = bytes(name_);
        const auto old_resources = resources(name_);
        ASSERT_EQ(compact(), 0) << inst().uerr_cod;
        EXPECT_TRUE(same_but_open_marks(bytes(name_), before)) << "the old file is only read";
        EXPECT_EQ(images_of(decode_copy()), images_of(model_));
        expect_copy_sound(model_.size());
        EXPECT_LE(std::filesystem::file_size(copy_), before.size());
        const auto copied = resources(copy_);
        for (const auto& [key, body] : old_resources) {
            if (key.first != 3000) continue;
            ASSERT_TRUE(copied.count(key)) << key.second;
            EXPECT_EQ(copied.at(key), body);
        }
    }
}

TEST_F(CompactCopy, ACallersBlockOnAFileWithEightBytePositionsKeepsThem)
{
    for (bool variable : {false, true}) {
        SCOPED_TRACE(variable ? "variable" : "fixed");
        make({variable, 0x40, 48, 20, 3, 2});
        XCREblk caller{};
        caller.x8mode = 0x10000;   // asks for a standard header and 4-byte positions
        ASSERT_EQ(compact({}, &caller), 0) << inst().uerr_cod;
        const damage::FileLayout l = damage::FileImage(copy_).layout();
        EXPECT_TRUE(l.huge);
        EXPECT_TRUE(l.extended);
        EXPECT_EQ(images_of(decode_copy()), images_of(model_));
    }
}

TEST_F(CompactCopy, OnlyDeletedRecordsGiveAnEmptyCopy)
{
    for (bool variable : {false, true}) {
        SCOPED_TRACE(variable ? "variable" : "fixed");
        make({variable, 0, 40, 9, 1, 1});
        ASSERT_TRUE(model_.empty());
        ASSERT_EQ(compact(), 0);
        EXPECT_TRUE(decode_copy().empty());
        expect_copy_sound(0);
        EXPECT_LE(std::filesystem::file_size(copy_), std::filesystem::file_size(name_));
    }
}

TEST_F(CompactCopy, EngineNumberedResourcesTravelAndTheCopyKeepsItsOwn)
{
    make({true, 0, 60, 10, 0, 0});
    ASSERT_EQ(OPENFILE(kDat, name_.c_str(), 0x4), 0);
    ASSERT_EQ(add_resource(0, 3, 20, 'k'), 0);   // type 0 but not the engine's own
    ASSERT_EQ(CLOSEFILE(kDat, 0), 0);
    const auto old_resources = resources(name_);
    ASSERT_EQ(compact(), 0) << inst().uerr_cod;
    const auto copied = resources(copy_);
    ASSERT_TRUE(copied.count({0, 3}));
    EXPECT_EQ(copied.at({0, 3}), old_resources.at({0, 3}));
    EXPECT_EQ(copied.count({0, 0}), 1u) << "one anchor, the copy's own";
}

// The record layout travels as the old file stored it, 4- or 6-byte entries,
// and the header bit saying which it is travels with it; so does the bit of
// the stored definition's names. The copy reads back the layout the old
// file holds.
TEST_F(CompactCopy, TheCopyReadsTheLayoutTheOldFileHolds)
{
    struct Case {
        const char* what;
        std::vector<defcodec::LayoutField> fields;
        bool names_flag;   // header option bit 0x10000000 of the old file
    };
    const Case cases[] = {
        {"a layout stored wide", {{4, KV_INT4, 0}, {8, KV_TIMES_MS, 0}, {52, KV_CHAR, 0}}, false},
        {"a layout stored narrow, the names bit set", {{4, KV_INT4, 0}, {8, KV_CHAR, 6}, {4, KV_CHAR, 0}}, true},
    };
    constexpr uint32_t kInherited = 0x40000u | 0x10000000u;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        make({false, 0, 64, 12, 3, 1});
        std::vector<uint8_t> wide = defcodec::wide_layout(k.fields);
        ASSERT_EQ(OPENFILE(kDat, name_.c_str(), 0), 0);
        DefBlockDescriptor d{wide.data(), static_cast<uint32_t>(wide.size()), 0, 1, 1};
        ASSERT_EQ(kvputdef(kDat, &d, 0), 0) << inst().uerr_cod;
        ASSERT_EQ(CLOSEFILE(kDat, 0), 0);
        if (k.names_flag) {
            damage::FileImage img(name_);
            img.set(damage::Field{hdroff::kFeatures, 4}, img.get(damage::Field{hdroff::kFeatures, 4}) | 0x10000000u);
            ASSERT_TRUE(img.save());
        }
        const uint32_t old_bits = rd32(bytes(name_).data() + hdroff::kFeatures) & kInherited;
        ASSERT_EQ(compact(), 0) << inst().uerr_cod;
        EXPECT_EQ(rd32(bytes(copy_).data() + hdroff::kFeatures) & kInherited, old_bits);
        ASSERT_EQ(OPENFILE(7, copy_.c_str(), 0), 0) << inst().uerr_cod;
        uint32_t length = 0;
        uint8_t* back = kvReadSystemResource(7, &length, 1, 0);
        ASSERT_NE(back, nullptr) << inst().uerr_cod;
        EXPECT_EQ(std::vector<uint8_t>(back, back + length), wide);
        kvFree(back);
        EXPECT_EQ(CLOSEFILE(7, 0), 0);
    }
}

TEST_F(CompactCopy, RecordFormOptions)
{
    struct Case {
        const char* what;
        bool variable;
        uint32_t features;      // the block's option bits
        uint32_t copy_features; // feature bits 0x200 / 0x8000 expected in the copy
        bool becomes_variable;
    };
    const Case cases[] = {
        {"fixed to compressed", false, kCompactRecompress, 0x200, true},
        {"fixed to the record word", false, kCompactRecword, 0x8000, true},
        {"variable to compressed", true, kCompactRecompress, 0x200, false},
        {"variable to the record word", true, kCompactRecword, 0x8000, false},
        {"variable to both", true, kCompactRecompress | kCompactRecword, 0x8200, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        make({k.variable, 0, 80, 30, 4, 2});
        CompactBlock b;
        b.features = k.features;
        ASSERT_EQ(compact(b), 0) << inst().uerr_cod;
        EXPECT_EQ(block_.features & kCompactFixedToVar, k.becomes_variable ? kCompactFixedToVar : 0u);
        const damage::FileImage img(copy_);
        EXPECT_TRUE(img.layout().variable);
        EXPECT_EQ(rd32(img.bytes().data() + 128 + xhdroff::kFileFeatures) & 0x8200u, k.copy_features);
        EXPECT_EQ(engine_images(copy_), images_of(model_));

        const std::string first_copy = path("first.dat");
        std::filesystem::remove(first_copy);
        std::filesystem::rename(copy_, first_copy);
        const std::string keep = name_;
        name_ = first_copy;
        if (k.copy_features & 0x200) {
            // without the option the form stays; the old file's compression
            // resource meets the copy's own (405), which is no error
            ASSERT_EQ(compact({}, nullptr, 0x4), 0) << inst().uerr_cod;
            EXPECT_EQ(rd32(damage::FileImage(copy_).bytes().data() + 128 + xhdroff::kFileFeatures) & 0x8200u,
                      k.copy_features);
            EXPECT_EQ(engine_images(copy_), images_of(model_));
        }
        // and back: the option switches the form off again
        ASSERT_EQ(compact(b, nullptr, 0x4), 0) << inst().uerr_cod;
        name_ = keep;
        EXPECT_EQ(rd32(damage::FileImage(copy_).bytes().data() + 128 + xhdroff::kFileFeatures) & 0x8200u, 0u);
        EXPECT_EQ(engine_images(copy_), images_of(model_));
    }
}

TEST_F(CompactCopy, SerialNumbers)
{
    ifilbuild::Built def(serial_set());
    for (bool variable : {false, true}) {
        SCOPED_TRACE(variable ? "variable" : "fixed");
        make({variable, 0, 64, 20, 2, 0});
        const uint32_t old_serial = rd32(damage::FileImage(name_).bytes().data() + hdroff::kSerial);
        ASSERT_EQ(old_serial, 20u);

        // kept: the records as they were, the serial number not below the old one
        ASSERT_EQ(compact(), 0);
        EXPECT_EQ(images_of(decode_copy()), images_of(model_));
        EXPECT_GE(rd32(damage::FileImage(copy_).bytes().data() + hdroff::kSerial), old_serial);

        // renumbered: 1, 2, ... in the order the old file holds the records,
        // the header at the last
        CompactBlock b;
        b.ifil = &def.ifil;
        ASSERT_EQ(compact(b), 0) << inst().uerr_cod;
        auto unnumbered = [](Image r) {
            std::memset(r.data() + 8, 0, 4);
            return r;
        };
        std::map<Image, uint32_t> order;
        for (const auto& [pos, r] : model_) order.emplace(unnumbered(r), static_cast<uint32_t>(order.size() + 1));
        ASSERT_EQ(order.size(), model_.size());
        size_t seen = 0;
        for (const auto& [pos, r] : decode_copy()) {
            const auto at = order.find(unnumbered(r));
            ASSERT_NE(at, order.end());
            EXPECT_EQ(rd32(r.data() + 8), at->second);
            ++seen;
        }
        EXPECT_EQ(seen, model_.size());
        EXPECT_EQ(rd32(damage::FileImage(copy_).bytes().data() + hdroff::kSerial), model_.size());
    }
}

// Renumbered into a copy whose records carry words: each record takes one
// serial number, 1 to n, and the header ends at n.
TEST_F(CompactCopy, SerialNumbersIntoACopyWithRecordWords)
{
    ifilbuild::Built def(serial_set());
    struct Case {
        const char* what;
        bool variable;
        uint32_t features;
    };
    const Case cases[] = {
        {"fixed to compressed", false, kCompactRecompress},
        {"variable to the record word", true, kCompactRecword},
        {"variable to both", true, kCompactRecompress | kCompactRecword},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        make({k.variable, 0, 64, 20, 2, 0});
        CompactBlock b;
        b.ifil = &def.ifil;
        b.features = k.features;
        ASSERT_EQ(compact(b, nullptr, mode()), 0) << inst().uerr_cod;
        std::multiset<uint32_t> serials;
        for (const Image& r : engine_images(copy_)) serials.insert(rd32(r.data() + 8));
        std::multiset<uint32_t> expected;
        for (uint32_t n = 1; n <= model_.size(); ++n) expected.insert(n);
        EXPECT_EQ(serials, expected);
        EXPECT_EQ(rd32(damage::FileImage(copy_).bytes().data() + hdroff::kSerial), model_.size());
    }
}

TEST_F(CompactCopy, DamageFailsTheCopyOrIsFreedInTheOldFile)
{
    make({true, 0, 60, 20, 0, 0});
    const damage::FileImage img = file();
    const std::vector<damage::Unit> units = img.units();
    // the fifth unit's space length runs past the file: damaged
    size_t victim = 0;
    for (size_t i = 0, active = 0; i < units.size(); ++i)
        if (units[i].mark == reccodec::kActive && ++active == 5) victim = i;
    ASSERT_NE(victim, 0u);
    const uint64_t at = units[victim].pos;
    ASSERT_TRUE(apply(damage::unit_header(victim, {}, 0x7FFFFFF0u)));
    const std::vector<uint8_t> damaged = bytes(name_);

    EXPECT_EQ(compact(), 1107);
    EXPECT_TRUE(same_but_open_marks(bytes(name_), damaged)) << "the old file as it was";
    EXPECT_GT(logged("Compact: data file error"), 0);

    CompactBlock b;
    b.stop_on_damage = 0;
    ASSERT_EQ(compact(b), 0) << inst().uerr_cod;
    RecordModel intact = model_;
    intact.erase(at);
    EXPECT_EQ(images_of(decode_copy()), images_of(intact));
    // the stretch is one free unit of the old file, reaching the next unit
    const std::vector<damage::Unit> after = file().units();
    const auto freed = std::find_if(after.begin(), after.end(), [&](const damage::Unit& u) { return u.pos == at; });
    ASSERT_NE(freed, after.end());
    EXPECT_EQ(freed->mark, reccodec::kFree);
    EXPECT_EQ(freed->space, units[victim + 1].pos - at);
}

// A header whose logical end was lowered hides the records past it from the
// engine's reads; the old file is deleted once the copy took its place, so
// the copy walks to the file's real end, as the rebuild's data pass does,
// and holds every record and resource the old file holds.
TEST_F(CompactCopy, ALoweredLogicalEndHidesNothingFromTheCopy)
{
    struct Case {
        const char* what;
        SetShape shape;
        uint64_t into;   // the new end: this many bytes into the chosen record's slot or unit, less one
    };
    const Case cases[] = {
        {"fixed, at a slot's start", {false, 0x10000, 48, 40, 3, 3}, 0},
        {"fixed, inside a slot", {false, 0, 64, 30, 0, 2}, 5},
        {"fixed, 8-byte positions", {false, 0x40, 64, 25, 4, 1}, 0},
        {"variable, at a unit's start", {true, 0, 60, 40, 3, 3}, 0},
        {"variable, inside a unit", {true, 0, 60, 40, 0, 2}, 7},
        {"variable, 8-byte positions", {true, 0x40, 60, 30, 2, 2}, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        make(k.shape);
        const auto old_resources = resources(name_);
        // the end moves to a record a third of the way in
        auto at = model_.begin();
        std::advance(at, static_cast<std::ptrdiff_t>(model_.size() / 3));
        ASSERT_TRUE(apply(damage::header_field(damage::kLogicalEnd, at->first + k.into - 1)));
        const std::vector<uint8_t> damaged = bytes(name_);
        ASSERT_EQ(compact(), 0) << inst().uerr_cod;
        EXPECT_TRUE(same_but_open_marks(bytes(name_), damaged)) << "the old file is only read";
        const Images copied_images = images_of(decode_copy());
        EXPECT_TRUE(copied_images == images_of(model_))
            << copied_images.size() << " records copied of " << model_.size() << ": a record past the header's end is lost";
        const auto copied = resources(copy_);
        for (const auto& [key, body] : old_resources) {
            if (key.first != 3000) continue;
            ASSERT_TRUE(copied.count(key)) << key.second;
            EXPECT_EQ(copied.at(key), body);
        }
    }
}

// Damage of the old file other than a damaged unit: the copy either fails
// with the old file byte for byte or holds every record the damage left
// whole (its image still at its place in the old file).
TEST_F(CompactCopy, OtherDamageFailsWithTheOldFileAsItWasOrKeepsEveryIntactRecord)
{
    struct Case {
        const char* what;
        bool variable;
        int damage;   // 0 record count, 1 DAR count, 2 a resource's links, 3 the last record cut, 4 physical end,
                      // 5 logical end
    };
    const Case cases[] = {
        {"fixed, wrong record count", false, 0},       {"variable, wrong key count", true, 0},
        {"fixed, wrong DAR count", false, 1},          {"variable, wrong DAR count", true, 1},
        {"fixed, a resource's links", false, 2},       {"variable, a resource's links", true, 2},
        {"fixed, the last record cut", false, 3},      {"variable, the last unit cut", true, 3},
        {"fixed, physical end past the file", false, 4}, {"variable, physical end past the file", true, 4},
        {"fixed, logical end past the file", false, 5},  {"variable, logical end past the file", true, 5},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        make({k.variable, 0, 40, 30, 4, 3});
        const uint64_t size = std::filesystem::file_size(name_);
        bool applied = false;
        switch (k.damage) {
        case 0: applied = apply(damage::header_field(damage::kCount, 5000)); break;
        case 1: applied = apply(damage::header_field(damage::dar_count(1), 3)); break;
        case 2: applied = apply(damage::resource_link(1, 0x10, 0x20)); break;
        case 3: applied = apply(damage::cut_at(last_record_end() - 7)); break;
        case 4: applied = apply(damage::header_field(damage::kPhysicalEnd, size + 100000)); break;
        case 5: applied = apply(damage::header_field(damage::kLogicalEnd, size + 100000)); break;
        }
        ASSERT_TRUE(applied);
        const std::vector<uint8_t> damaged = bytes(name_);
        const uint32_t prefix = k.variable ? damage::FileImage(name_).layout().unit_header : 0;
        Images intact;
        for (const auto& [pos, r] : model_) {
            const uint64_t at = pos + prefix;
            if (at + r.size() <= damaged.size() && std::equal(r.begin(), r.end(), damaged.begin() + static_cast<std::ptrdiff_t>(at)))
                intact.insert(r);
        }
        const int16_t rc = compact();
        if (rc != 0) {
            EXPECT_TRUE(bytes(name_) == damaged) << rc << ": the old file as it was";
            continue;
        }
        const Images copied = images_of(decode_copy());
        for (const Image& r : intact) EXPECT_EQ(copied.count(r), intact.count(r)) << "an intact record lost";
    }
}

TEST_F(CompactCopy, CancelEndsTheCopyWithTheOldFileAsItWas)
{
    make({false, 0, 40, 50, 0, 0});
    const std::vector<uint8_t> before = bytes(name_);
    RebuildProgressState state{12, 0, 0};
    inst().rebuild_state = &state;
    static RebuildProgressState* s_state;
    s_state = &state;
    kvSetRebuildCallback([](uint32_t count, uint8_t event, const char*) {
        if (event == kRebuildEventRecords && count == 10) s_state->stop = 1;
    }, 1);
    EXPECT_EQ(compact(), 869);
    kvSetRebuildCallback(nullptr, 1);
    inst().rebuild_state = nullptr;
    EXPECT_TRUE(same_but_open_marks(bytes(name_), before));
    EXPECT_GT(logged("Compact: data file error"), 0);
}

TEST_F(CompactCopy, NoCompressionBufferGives936)
{
    make({false, 0, 100, 10, 0, 0});
    SeamGuard guard;
    static void* (*s_calloc)(size_t, size_t);
    s_calloc = plat().base.mem_calloc;
    plat().base.mem_calloc = [](size_t n, size_t size) -> void* {
        return n * size == 104 ? nullptr : s_calloc(n, size);
    };
    CompactBlock b;
    b.features = kCompactRecompress;
    EXPECT_EQ(compact(b), 936);
}

TEST_F(CompactCopy, TheCopyReachesTheDiskWhileTheInstanceIsRebuilding)
{
    make({false, 0, 40, 20, 2, 0});
    SeamGuard guard;
    static int s_flushes;
    static uint32_t s_fail;
    s_flushes = 0;
    s_fail = 0;
    plat().file.flush = [](OsHandle h) -> uint32_t {
        ++s_flushes;
        return s_fail != 0 ? s_fail : plat_defaults().file.flush(h);
    };
    inst().rebuild_in_progress = 1;   // as the compaction run marks it
    ASSERT_EQ(compact(), 0);
    EXPECT_GT(s_flushes, 0) << "the copy's close flushed it past the rebuilding mark";

    // a flush that fails fails the copy
    s_fail = 5;
    EXPECT_NE(compact(), 0);
    inst().rebuild_in_progress = 0;
}

TEST_F(CompactCopy, RefusedNamesAndKinds)
{
    make({false, 0, 40, 5, 0, 0});
    CompactBlock b;
    const std::string mirrored = name_ + "|" + path("mirror.dat");
    EXPECT_EQ(cmpdat(kCopyNo, mirrored.c_str(), copy_.c_str(), 40, 4096, 0, 0, nullptr, nullptr, nullptr, &b), 454);
    EXPECT_EQ(cmpdat(kCopyNo, "host.dat!member", copy_.c_str(), 40, 4096, 0, 0, nullptr, nullptr, nullptr, &b), 48);
    EXPECT_EQ(compact({}, nullptr, 0x4), 122) << "a fixed-length file named variable";
    EXPECT_FALSE(std::filesystem::exists(copy_));
}

}  // namespace
