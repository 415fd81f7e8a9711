// A data file of 16-byte records with three indexes, made with the file
// layer's create calls and opened with OPENFILE, key maps built with
// kvsegset and kvsegend; records are added with NEWREC and WRITEREC and
// their keys with ADDKEYPOS, the keys coming from the test-side encoder,
// so that the reads are checked against a model that shares nothing with
// the ISAM layer:
//   2: unique, id (u32 at 0, mode 1)                         key 4
//   3: duplicates, value (i32 at 4, mode 8) + position        key 8
//   4: unique, text (8 bytes at 8, mode 0); its list slot is a member the
//      key upkeep skips (0xFFBE), so the ISAM level never builds its image
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/instance.h"
#include "files/close.h"
#include "files/create.h"
#include "files/fcb.h"
#include "files/header.h"
#include "files/keydelete.h"
#include "files/keyinsert.h"
#include "files/open.h"
#include "files/records.h"
#include "isam/currec.h"
#include "isam/isam.h"
#include "isam/reads.h"
#include "support/instance_guard.h"
#include "support/key_encoder.h"
#include "support/log_capture.h"

namespace readfix {

using keyenc::Bytes;

constexpr int16_t kDat = 1;
constexpr int16_t kUnique = 2;
constexpr int16_t kDups = 3;
constexpr int16_t kSkipped = 4;
constexpr uint16_t kRecLen = 16;

struct Rec {
    uint32_t id;
    int32_t value;
    std::string text;   // 8 bytes
    bool operator==(const Rec&) const = default;
};

// The record as a read gives it back: the text padded with blanks.
inline Rec stored(Rec r)
{
    r.text.resize(8, ' ');
    return r;
}

inline Bytes image_of(const Rec& r)
{
    Bytes b = keyenc::le(r.id, 4);
    const Bytes v = keyenc::le(static_cast<uint32_t>(r.value), 4);
    b.insert(b.end(), v.begin(), v.end());
    std::string t = r.text;
    t.resize(8, ' ');
    b.insert(b.end(), t.begin(), t.end());
    return b;
}

inline Rec rec_of(const uint8_t* p)
{
    Rec r{};
    std::memcpy(&r.id, p, 4);
    uint32_t v = 0;
    std::memcpy(&v, p + 4, 4);
    r.value = static_cast<int32_t>(v);
    r.text.assign(reinterpret_cast<const char*>(p + 8), 8);
    return r;
}

inline Bytes unique_key(uint32_t id)
{
    return keyenc::unsigned_key(id, 4);
}

inline Bytes dup_key(int32_t value, uint32_t pos)
{
    Bytes k = keyenc::signed_key(value, 4);
    const Bytes s = keyenc::position_suffix(pos, 4);
    k.insert(k.end(), s.begin(), s.end());
    return k;
}

inline Bytes text_key(const Rec& r)
{
    const Bytes b = image_of(r);
    return Bytes(b.begin() + 8, b.end());
}

class ReadSet : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (kvGetCurrentInstance() != nullptr && inst().engine_started) kvstopfiles();
        drop_all_instances();
    }
    static EngineInstanceState& inst() { return kvCur(); }
    FCB* fcb(int16_t n) { return inst().fcb_table[n]; }

    // Creates and opens the set; with_layout stores a record layout with the
    // field names "id", "val" and "txt" (the file then holds resources),
    // else the data file keeps no resources. variable makes a data file of
    // variable-length records, the 16 bytes its fixed part.
    void make(bool with_layout, bool variable = false)
    {
        drop_all_instances();
        names_.clear();
        const std::string round = std::to_string(round_++);
        // user profile 32: callers pass raw targets (bit 0x1 clear)
        ASSERT_EQ(kvkeymapalloc(6, 8, 16, 6, 32), 0);
        dat_ = log_.dir().file("reads" + round + ".dat");
        XCREblk x{};
        // without a layout the file keeps no resources at all (mode 0x800)
        const uint16_t mode = (with_layout ? 0 : 0x800) | (variable ? 0x4 : 0);
        ASSERT_EQ(CREATEDATFILX(kDat, dat_.c_str(), kRecLen, 4096, mode, 0, nullptr, nullptr, &x), 0)
            << inst().uerr_cod;
        if (with_layout) {
            std::vector<DODA> d(3);
            const char* names[] = {"id", "val", "txt"};
            const uint16_t types[] = {KV_INT4U, KV_INT4, KV_INT8};
            for (int i = 0; i < 3; ++i) {
                d[i].fsymb = const_cast<char*>(names[i]);
                d[i].ftype = types[i];
            }
            ASSERT_EQ(kvPutDoda(kDat, d.data(), 3), 0) << inst().uerr_cod;
        }
        const struct {
            int16_t keyno, keylen, dup;
        } idx[] = {{kUnique, 4, 0}, {kDups, 8, 1}, {kSkipped, 8, 0}};
        for (const auto& ix : idx) {
            const std::string name = log_.dir().file("reads" + round + "_" + std::to_string(ix.keyno) + ".idx");
            XCREblk xi{};
            ASSERT_EQ(CREATEIDXFILX(ix.keyno, name.c_str(), ix.keylen, 0, ix.dup, 0, 4096, 0, 0, nullptr, nullptr,
                                    &xi),
                      0)
                << inst().uerr_cod;
            names_.push_back(name);
        }
        reopen();
    }

    // Closes and opens every file, then builds the key maps.
    void reopen()
    {
        ASSERT_EQ(CLOSEFILE(kDat, 0), 0) << inst().uerr_cod;
        for (int16_t k = kUnique; k <= kSkipped; ++k) ASSERT_EQ(CLOSEFILE(k, 0), 0) << inst().uerr_cod;
        ASSERT_EQ(OPENFILE(kDat, dat_.c_str(), 0), 0) << inst().uerr_cod;
        for (int16_t k = kUnique; k <= kSkipped; ++k)
            ASSERT_EQ(OPENFILE(k, names_[static_cast<size_t>(k - kUnique)].c_str(), 0), 0) << inst().uerr_cod;
        const struct {
            int16_t keyno, offset, length, mode;
        } segs[] = {{kUnique, 0, 4, 1}, {kDups, 4, 4, 8}, {kSkipped, 8, 8, 0}};
        for (const auto& s : segs) {
            kvsegset(s.keyno, -1, 0, ' ', kDat);
            kvsegset(s.keyno, 0, s.offset, s.length, s.mode);
            ASSERT_EQ(kvsegend(s.keyno, 1), 0);
        }
        uint16_t* list = inst().index_lists[kDat];
        uint16_t* phys = inst().phys_lists[kDat];
        list[0] = phys[0] = kUnique;
        list[1] = phys[1] = kDups;
        list[2] = kIndexListMember;
        phys[2] = kSkipped;
        list[3] = kIndexListEnd;
        inst().key_maps[kUnique].relative_key = 0;
        inst().key_maps[kDups].relative_key = 1;
        inst().key_maps[kSkipped].relative_key = 2;
    }

    // Adds a record with its keys; its position.
    uint32_t add(const Rec& r)
    {
        inst().high_word = 0;
        const uint32_t pos = NEWREC(kDat);
        EXPECT_NE(pos, 0u) << inst().uerr_cod;
        const Bytes image = image_of(r);
        inst().high_word = 0;
        EXPECT_EQ(WRITEREC(kDat, pos, image.data()), 0) << inst().uerr_cod;
        put_keys(r, pos);
        model_[pos] = stored(r);
        return pos;
    }
    void put_keys(const Rec& r, uint32_t pos)
    {
        inst().high_word = 0;
        EXPECT_EQ(ADDKEYPOS(kUnique, unique_key(r.id).data(), pos, 0), 0) << inst().uerr_cod;
        inst().high_word = 0;
        EXPECT_EQ(ADDKEYPOS(kDups, dup_key(r.value, pos).data(), pos, 0), 0) << inst().uerr_cod;
        inst().high_word = 0;
        EXPECT_EQ(ADDKEYPOS(kSkipped, text_key(r).data(), pos, 0), 0) << inst().uerr_cod;
    }
    // Deletes the record at pos with its keys.
    void remove(uint32_t pos)
    {
        const Rec r = model_.at(pos);
        inst().high_word = 0;
        EXPECT_EQ(DELKEYPOS(kUnique, unique_key(r.id).data(), pos), 0) << inst().uerr_cod;
        inst().high_word = 0;
        EXPECT_EQ(DELKEYPOS(kDups, dup_key(r.value, pos).data(), pos), 0) << inst().uerr_cod;
        inst().high_word = 0;
        EXPECT_EQ(DELKEYPOS(kSkipped, text_key(r).data(), pos), 0) << inst().uerr_cod;
        inst().high_word = 0;
        EXPECT_EQ(FREEREC(kDat, pos), 0) << inst().uerr_cod;
        model_.erase(pos);
    }
    // Writes raw bytes over the start of the record at pos.
    void overwrite(uint32_t pos, const Bytes& lead)
    {
        Bytes image = image_of(model_.count(pos) ? model_.at(pos) : Rec{0, 0, ""});
        std::copy(lead.begin(), lead.end(), image.begin());
        inst().high_word = 0;
        ASSERT_EQ(WRITEREC(kDat, pos, image.data()), 0) << inst().uerr_cod;
    }

    uint32_t current_pos()
    {
        inst().high_word = 0;
        return kvGetCurrentPos(kDat);
    }
    std::optional<Bytes> current_key(int16_t keyno)
    {
        uint8_t buffer[8] = {};
        uint32_t length = 0;
        if (kvGetCurrentKey(keyno, buffer, &length) == nullptr) return std::nullopt;
        return Bytes(buffer, buffer + length);
    }
    // The read left record pos current, with the encoder's key images.
    void expect_current(uint32_t pos, const uint8_t* buffer)
    {
        const Rec& r = model_.at(pos);
        EXPECT_EQ(rec_of(buffer), r);
        EXPECT_EQ(current_pos(), pos);
        EXPECT_EQ(current_key(kUnique), unique_key(r.id));
        EXPECT_EQ(current_key(kDups), dup_key(r.value, pos));
    }

    LogCapture log_;
    std::string dat_;
    std::vector<std::string> names_;
    int round_ = 0;                   // sets made by this test
    std::map<uint32_t, Rec> model_;   // position -> record
};

}  // namespace readfix
