// A set for the record-writing tests: data file 1 of 24-byte records with
// four indexes that OPENFILE opened and the key maps describe, and data
// file 6 without indexes. What the set holds is read back independently:
// every index by FRSKEY/NXTKEY, the records by READREC over every record
// position, and compared with what the test-side key encoder says the
// records' keys are.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/instance.h"
#include "files/close.h"
#include "files/create.h"
#include "files/defblocks.h"
#include "files/fcb.h"
#include "files/header.h"
#include "files/keynav.h"
#include "files/open.h"
#include "files/records.h"
#include "isam/currec.h"
#include "isam/isam.h"
#include "isam/records.h"
#include "support/defblock_codec.h"
#include "support/instance_guard.h"
#include "support/key_encoder.h"
#include "support/log_capture.h"

namespace writeset {

using keyenc::Bytes;

constexpr int16_t kDat = 1;
constexpr int16_t kBare = 6;        // a data file without indexes
constexpr uint16_t kRecLen = 24;

// A record: u32 id at 0, i32 value at 4, 8 text bytes at 8, 4 tag bytes
// at 16, 4 note bytes at 20 (in no key).
//   2: unique, id (mode 1)                          key 4
//   3: duplicates, value (mode 8) + position        key 8
//   4: unique, text (mode 0), null key rule 1 with a blank pad: an
//      all-blank text has no key                    key 8
//   5: duplicates, value (mode 8), tag (mode 2 upper case) + position  key 12
struct Rec {
    uint32_t id;
    int32_t value;
    std::string text;   // 8 bytes
    std::string tag;    // 4 bytes
    std::string note = "....";
};
constexpr int16_t kIndexes[] = {2, 3, 4, 5};

inline Bytes image_of(const Rec& r)
{
    Bytes b(kRecLen, 0);
    const Bytes id = keyenc::le(r.id, 4);
    const Bytes value = keyenc::le(static_cast<uint32_t>(r.value), 4);
    std::memcpy(b.data(), id.data(), 4);
    std::memcpy(b.data() + 4, value.data(), 4);
    std::memcpy(b.data() + 8, r.text.data(), 8);
    std::memcpy(b.data() + 16, r.tag.data(), 4);
    std::memcpy(b.data() + 20, r.note.data(), 4);
    return b;
}

inline Bytes cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The key a stored image has in an index (none: empty).
inline Bytes key_of(const Bytes& image, int16_t keyno, uint32_t pos)
{
    uint32_t id = 0;
    int32_t value = 0;
    std::memcpy(&id, image.data(), 4);
    std::memcpy(&value, image.data() + 4, 4);
    const Bytes text(image.begin() + 8, image.begin() + 16);
    const Bytes tag(image.begin() + 16, image.begin() + 20);
    switch (keyno) {
    case 2: return keyenc::unsigned_key(id, 4);
    case 3: return cat(keyenc::signed_key(value, 4), keyenc::position_suffix(pos, 4));
    case 4: return text == Bytes(8, ' ') ? Bytes{} : text;
    default:
        return cat(cat(keyenc::signed_key(value, 4), keyenc::upper_key(tag)), keyenc::position_suffix(pos, 4));
    }
}

// What the set holds: the active records by position, and per index its
// (key, position) entries in key order.
struct Contents {
    std::map<uint32_t, Bytes> records;
    std::map<int16_t, std::vector<std::pair<Bytes, uint32_t>>> entries;
    uint32_t active = 0;
    bool operator==(const Contents& o) const
    {
        return records == o.records && entries == o.entries && active == o.active;
    }
};

inline std::string describe(const Contents& c)
{
    std::string s = "records:";
    for (const auto& [pos, image] : c.records) s += " " + std::to_string(pos);
    for (const auto& [keyno, list] : c.entries) s += " | " + std::to_string(keyno) + ": " + std::to_string(list.size());
    return s + " | active " + std::to_string(c.active);
}

// The entries the encoder says the records have.
inline Contents expected_from(const std::map<uint32_t, Bytes>& records)
{
    Contents c;
    c.records = records;
    c.active = static_cast<uint32_t>(records.size());
    for (int16_t keyno : kIndexes) {
        std::vector<std::pair<Bytes, uint32_t>> list;
        for (const auto& [pos, image] : records) {
            Bytes k = key_of(image, keyno, pos);
            if (!k.empty()) list.emplace_back(std::move(k), pos);
        }
        std::sort(list.begin(), list.end());
        c.entries[keyno] = std::move(list);
    }
    return c;
}

class WriteSet : public ::testing::Test {
protected:
    void SetUp() override
    {
        drop_all_instances();
        ASSERT_EQ(kvkeymapalloc(6, 8, 16, 6, 33), 0);
        dat_ = log_.dir().file("w.dat");
        bare_ = log_.dir().file("bare.dat");
        XCREblk x{};
        ASSERT_EQ(CREATEDATFILX(kDat, dat_.c_str(), kRecLen, 4096, 0, 0, nullptr, nullptr, &x), 0) << st().uerr_cod;
        XCREblk xb{};
        ASSERT_EQ(CREATEDATFILX(kBare, bare_.c_str(), kRecLen, 4096, 0, 0, nullptr, nullptr, &xb), 0)
            << st().uerr_cod;
        const std::vector<defcodec::LayoutField> fields = {
            {4, KV_INT4U, 0}, {4, KV_INT4, 0}, {8, KV_INT8, 0}, {4, KV_INT4U, 0}, {4, KV_INT4U, 0}};
        std::vector<uint8_t> wide = defcodec::wide_layout(fields);
        DefBlockDescriptor d{wide.data(), static_cast<uint32_t>(wide.size()), 0, 1, 1};
        ASSERT_EQ(kvputdef(kDat, &d, 0), 0) << st().uerr_cod;
        const int16_t keylens[] = {4, 8, 8, 12};
        const int16_t dups[] = {0, 1, 0, 1};
        for (int i = 0; i < 4; ++i) {
            const std::string name = log_.dir().file("w" + std::to_string(kIndexes[i]) + ".idx");
            XCREblk xi{};
            ASSERT_EQ(CREATEIDXFILX(kIndexes[i], name.c_str(), keylens[i], 0, dups[i], 0, 4096, 0, 0, nullptr,
                                    nullptr, &xi),
                      0)
                << st().uerr_cod;
            names_.push_back(name);
        }
        reopen();
    }
    void TearDown() override
    {
        if (kvGetCurrentInstance() != nullptr && st().engine_started) kvstopfiles();
        drop_all_instances();
    }
    static EngineInstanceState& st() { return kvCur(); }

    // Closes and opens every file with OPENFILE, then builds the key maps
    // and data file 1's index list.
    void reopen()
    {
        for (int16_t n : {kDat, kBare}) ASSERT_EQ(CLOSEFILE(n, 0), 0) << st().uerr_cod;
        for (int16_t k : kIndexes) ASSERT_EQ(CLOSEFILE(k, 0), 0) << st().uerr_cod;
        ASSERT_EQ(OPENFILE(kDat, dat_.c_str(), 0), 0) << st().uerr_cod;
        ASSERT_EQ(OPENFILE(kBare, bare_.c_str(), 0), 0) << st().uerr_cod;
        for (size_t i = 0; i < names_.size(); ++i) ASSERT_EQ(OPENFILE(kIndexes[i], names_[i].c_str(), 0), 0);
        struct Seg {
            int16_t keyno, offset, length, mode;
        };
        const Seg segs[] = {{2, 0, 4, 1}, {3, 4, 4, 8}, {4, 8, 8, 0}, {5, 4, 4, 8}};
        for (const Seg& s : segs) {
            kvsegset(s.keyno, -1, s.keyno == 4 ? 1 : 0, ' ', kDat);
            kvsegset(s.keyno, 0, s.offset, s.length, s.mode);
        }
        kvsegset(5, 1, 16, 4, 2);
        for (int16_t k : {2, 3, 4}) ASSERT_EQ(kvsegend(k, 1), 0);
        ASSERT_EQ(kvsegend(5, 2), 0);
        uint16_t* list = st().index_lists[kDat];
        uint16_t* phys = st().phys_lists[kDat];
        int slot = 0;
        for (int16_t k : kIndexes) {
            if (k == 4) {
                // a further member of a shared index file sits here and is passed over
                list[slot] = kIndexListMember;
                phys[slot++] = 3;
            }
            st().key_maps[k].relative_key = static_cast<uint16_t>(slot);
            phys[slot] = static_cast<uint16_t>(k);
            list[slot++] = static_cast<uint16_t>(k);
        }
        list[slot] = kIndexListEnd;
        st().index_lists[kBare][0] = kIndexListEnd;
    }
    FCB* fcb(int16_t n) { return st().fcb_table[n]; }

    // The add of an image allocated at exactly the record length.
    int16_t add(const Bytes& image, int16_t datno = kDat)
    {
        std::vector<uint8_t> copy(image);
        return kvAddRecord(datno, copy.data());
    }
    int16_t add(const Rec& r, int16_t datno = kDat) { return add(image_of(r), datno); }
    int16_t rewrite(const Bytes& image, int16_t datno = kDat)
    {
        std::vector<uint8_t> copy(image);
        return kvRewriteRecord(datno, copy.data());
    }
    int16_t rewrite(const Rec& r, int16_t datno = kDat) { return rewrite(image_of(r), datno); }
    uint32_t current(int16_t datno = kDat) { return static_cast<uint32_t>(fcb(datno)->isam_curpos); }

    // Adds r and records it in the model: its position.
    uint32_t put(const Rec& r)
    {
        EXPECT_EQ(add(r), 0) << st().isamerr_cod;
        const uint32_t pos = current();
        model_[pos] = image_of(r);
        return pos;
    }

    // What the files hold, read without the ISAM level.
    Contents contents(int16_t datno = kDat)
    {
        Contents c;
        FCB* f = fcb(datno);
        const uint32_t first = kvfstrecpos(f);
        for (uint32_t pos = first, step = kRecLen; kvchkrecpos(f, 0, pos) == 0; pos += step) {
            Bytes image(kRecLen);
            st().high_word = 0;
            if (READREC(datno, pos, image.data()) != 0) break;
            step = kRecLen;
            if (image[0] == 0xFE && image[1] == 0xFE) {
                // a resource record: bytes 2 to 5 hold the distance to the next record
                uint32_t distance = 0;
                std::memcpy(&distance, image.data() + 2, 4);
                if (distance > kRecLen) step = distance;
                continue;
            }
            if (image[0] == 0xFF) continue;
            c.records[pos] = image;
        }
        st().high_word = 0;
        c.active = ACTRECS(datno);
        if (datno != kDat) return c;
        for (int16_t keyno : kIndexes) {
            const uint32_t k = hget16(fcb(keyno), hdroff::kKeyLen);
            Bytes key(k);
            std::vector<std::pair<Bytes, uint32_t>> list;
            for (uint32_t pos = FRSKEY(keyno, key.data()); pos != 0; pos = NXTKEY(keyno, key.data())) {
                list.emplace_back(key, pos);
            }
            c.entries[keyno] = std::move(list);
        }
        return c;
    }
    // The set holds exactly the model's records and their keys.
    void expect_model()
    {
        const Contents got = contents();
        const Contents want = expected_from(model_);
        EXPECT_TRUE(got == want) << "got " << describe(got) << "\nwant " << describe(want);
    }
    // The current key image of each index is the key the model's record at
    // the current position has there.
    void expect_current_keys()
    {
        const uint32_t pos = current();
        ASSERT_EQ(model_.count(pos), 1u) << pos;
        for (int16_t keyno : kIndexes) {
            const Bytes want = key_of(model_[pos], keyno, pos);
            Bytes got(12);
            uint32_t length = 0;
            void* key = kvGetCurrentKey(keyno, got.data(), &length);
            if (want.empty()) {
                EXPECT_EQ(key, nullptr) << keyno;
                continue;
            }
            got.resize(length);
            EXPECT_EQ(got, want) << keyno;
        }
    }

    LogCapture log_;
    std::string dat_;
    std::string bare_;
    std::vector<std::string> names_;
    std::map<uint32_t, Bytes> model_;
};

}  // namespace writeset
