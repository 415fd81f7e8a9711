// Data files made by the engine's own create and record calls, the model of
// what they hold (position -> record image, resources), the data pass run
// on them after a named damage, and an independent physical decoder of the
// result, written from the header and unit tables.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/instance.h"
#include "files/close.h"
#include "files/create.h"
#include "files/dar.h"
#include "files/header.h"
#include "files/open.h"
#include "files/records.h"
#include "files/resources.h"
#include "files/varrec.h"
#include "files/xcreblk.h"
#include "files/files_fixture.h"
#include "maint/rebuild.h"
#include "support/damage_injector.h"
#include "support/record_codec.h"
#include "support/resource_decoder.h"

using Image = std::vector<uint8_t>;
using RecordModel = std::map<uint64_t, Image>;

struct SetShape {
    bool variable = false;
    uint32_t x8mode = 0x10000;   // standard header; 0 extended, 0x40 8-byte positions
    uint16_t reclen = 64;        // fixed length; a variable-length record's base length
    int records = 12;
    int delete_every = 0;        // every n-th record deleted again (0 none)
    int resources = 0;           // resources of type 3000 added
};

// A partial-record dump: position, length and bytes.
struct PartialDump {
    bool ok = false;
    uint64_t pos = 0;
    std::vector<uint8_t> bytes;
};

inline PartialDump decode_dump(const std::vector<uint8_t>& f, bool huge)
{
    PartialDump d;
    const size_t head = huge ? 12 : 8;
    if (f.size() < head) return d;
    auto le32 = [&](size_t at) {
        return static_cast<uint32_t>(f[at]) | static_cast<uint32_t>(f[at + 1]) << 8 |
               static_cast<uint32_t>(f[at + 2]) << 16 | static_cast<uint32_t>(f[at + 3]) << 24;
    };
    size_t at = 0;
    uint64_t high = 0;
    if (huge) {
        high = le32(0);
        at = 4;
    }
    d.pos = high << 32 | le32(at);
    const uint32_t length = le32(at + 4);
    if (f.size() != head + length) return d;
    d.bytes.assign(f.begin() + static_cast<std::ptrdiff_t>(head), f.end());
    d.ok = true;
    return d;
}

class RbldatTest : public FilesTest {
protected:
    static constexpr int16_t kDat = 1;

    void SetUp() override
    {
        FilesGeometry g;
        g.files = 24;
        g.page = 2048;
        start(g);
        inst().sector_factor = 16;
        name_ = path("set.dat");
    }

    uint16_t mode() const { return shape_.variable ? 0x4 : 0; }

    // A printable record image of record i.
    Image image(int i) const
    {
        const uint32_t length = shape_.variable ? shape_.reclen + static_cast<uint32_t>(i % 7) * 11 : shape_.reclen;
        Image r(length);
        for (uint32_t k = 0; k < length; ++k) r[k] = static_cast<uint8_t>('A' + (i * 7 + k) % 26);
        r[0] = static_cast<uint8_t>('a' + i % 26);   // never 0xFF or 0xFE
        return r;
    }

    // Creates the set, adds the records and resources and closes it.
    void make(const SetShape& shape)
    {
        shape_ = shape;
        model_.clear();
        std::filesystem::remove(name_);
        XCREblk x{};
        x.x8mode = shape.x8mode;
        ASSERT_EQ(CREATEDATFILX(kDat, name_.c_str(), shape.reclen, 4096, mode(), 0, nullptr, nullptr, &x), 0)
            << inst().uerr_cod;
        // resources first: they are the engine's to place, among the records or after them
        for (int i = 0; i < shape.resources; ++i) ASSERT_EQ(add_resource(3000, static_cast<uint32_t>(i + 1), 40 + i), 0);
        std::vector<uint64_t> order;
        for (int i = 0; i < shape.records; ++i) {
            const Image r = image(i);
            inst().high_word = 0;
            uint32_t low = 0;
            if (shape.variable) {
                low = NEWVARREC(kDat, static_cast<uint32_t>(r.size()));
            } else {
                low = NEWREC(kDat);
            }
            const uint64_t pos = static_cast<uint64_t>(inst().high_word) << 32 | low;
            ASSERT_NE(pos, 0u) << inst().uerr_cod;
            inst().high_word = static_cast<uint32_t>(pos >> 32);
            const int16_t rc = shape.variable ? WRITEVARREC(kDat, low, r.data(), static_cast<uint32_t>(r.size()))
                                              : WRITEREC(kDat, low, r.data());
            ASSERT_EQ(rc, 0);
            model_[pos] = r;
            order.push_back(pos);
        }
        for (int i = 0; shape.delete_every > 0 && i < shape.records; i += shape.delete_every) {
            inst().high_word = static_cast<uint32_t>(order[i] >> 32);
            const auto low = static_cast<uint32_t>(order[i]);
            ASSERT_EQ(shape.variable ? FREEVARREC(kDat, low) : FREEREC(kDat, low), 0);
            model_.erase(order[i]);
        }
        ASSERT_EQ(CLOSEFILE(kDat, 0), 0);
    }

    int16_t add_resource(uint32_t type, uint32_t number, uint32_t data_bytes, char fill = 'r')
    {
        std::vector<uint8_t> r(8 + 8 + data_bytes, static_cast<uint8_t>(fill));
        std::memcpy(r.data(), &type, 4);
        std::memcpy(r.data() + 4, &number, 4);
        std::memcpy(r.data() + 8, "RBLTEST", 8);
        return kvAddResource(kDat, r.data(), static_cast<uint32_t>(r.size()));
    }

    // The data pass as the rebuild driver runs it.
    int16_t run(uint16_t purge = 0, uint16_t filmod = 0xFFFF, uint16_t reclen = 0)
    {
        inst().rebuild_scanning = 1;
        inst().rebuild_in_progress = 1;
        partial_ = 12345;
        const int16_t rc = rbldat(kDat, name_.c_str(), reclen != 0 ? reclen : shape_.reclen, 4096,
                                  filmod != 0xFFFF ? filmod : mode(), nullptr, 0, purge, &partial_);
        inst().rebuild_scanning = 0;
        inst().rebuild_in_progress = 0;
        return rc;
    }

    damage::FileImage file() const { return damage::FileImage(name_); }
    // The byte after the last record of the model.
    uint64_t last_record_end() const
    {
        const auto& [pos, r] = *model_.rbegin();
        return pos + r.size() + (shape_.variable ? 10 : 0);
    }
    bool apply(const damage::Damage& d) { return d.apply(name_); }

    // The records the file holds, decoded from its bytes alone: the active
    // slots of a fixed-length file (resource slots passed over by the
    // resource's own space), the active units of a variable-length file.
    RecordModel decode() const
    {
        RecordModel out;
        const damage::FileImage img = file();
        const damage::FileLayout l = img.layout();
        const std::vector<uint8_t>& b = img.bytes();
        if (!l.variable) {
            for (uint64_t pos = l.first; pos + l.reclen <= b.size();) {
                if (b[pos] == 0xFE && b[pos + 1] == 0xFE) {
                    const uint32_t space = b[pos + 2] | b[pos + 3] << 8 | b[pos + 4] << 16 |
                                           static_cast<uint32_t>(b[pos + 5]) << 24;
                    pos += std::max<uint64_t>(1, (space + l.reclen - 1) / l.reclen) * l.reclen;
                    continue;
                }
                if (b[pos] != 0xFF) out[pos] = Image(b.begin() + static_cast<std::ptrdiff_t>(pos),
                                                     b.begin() + static_cast<std::ptrdiff_t>(pos + l.reclen));
                pos += l.reclen;
            }
            return out;
        }
        for (const damage::Unit& u : img.units()) {
            if (u.mark != reccodec::kActive || u.record == 0 || u.pos + l.unit_header + u.record > b.size()) continue;
            const auto at = static_cast<std::ptrdiff_t>(u.pos + l.unit_header);
            out[u.pos] = Image(b.begin() + at, b.begin() + at + u.record);
        }
        return out;
    }

    // What the header must say of the file after the pass, computed from
    // the bytes: physical end, logical end, count, delete stack, the units
    // tiling the file, no two free units side by side, a sound chain.
    void expect_sound() const
    {
        const damage::FileImage img = file();
        const damage::FileLayout l = img.layout();
        const std::vector<uint8_t>& b = img.bytes();
        EXPECT_EQ(img.get(damage::kPhysicalEnd), b.size() - 1);
        EXPECT_EQ(img.get(damage::kUpdateFlag), 0u);   // closed cleanly
        if (!l.variable) {
            std::set<uint64_t> deleted;
            uint64_t active = 0;
            uint64_t end = l.first;
            for (uint64_t pos = l.first; pos + l.reclen <= b.size();) {
                if (b[pos] == 0xFE && b[pos + 1] == 0xFE) {
                    const uint32_t space = b[pos + 2] | b[pos + 3] << 8 | b[pos + 4] << 16 |
                                           static_cast<uint32_t>(b[pos + 5]) << 24;
                    pos += std::max<uint64_t>(1, (space + l.reclen - 1) / l.reclen) * l.reclen;
                    end = std::min<uint64_t>(pos, b.size());
                    continue;
                }
                if (b[pos] == 0xFF) {
                    deleted.insert(pos);
                } else {
                    ++active;
                }
                pos += l.reclen;
                end = pos;
            }
            EXPECT_EQ(img.get(damage::kCount), active);
            EXPECT_EQ(img.get(damage::kLogicalEnd), end - 1);
            std::set<uint64_t> stacked;
            for (uint64_t top = img.get(damage::kDeleteStack); top != 0 && stacked.size() <= deleted.size();) {
                EXPECT_TRUE(deleted.count(top)) << top;
                if (!stacked.insert(top).second || top + 9 > b.size()) break;
                const reccodec::StackEntry e = reccodec::decode_stack_entry(b.data() + top, l.huge);
                top = e.link;
            }
            EXPECT_EQ(stacked, deleted);
        } else {
            const std::vector<damage::Unit> units = img.units();
            uint64_t end = l.node;
            uint64_t free_units = 0;
            bool prev_free = false;
            for (const damage::Unit& u : units) {
                EXPECT_TRUE(u.mark == reccodec::kActive || u.mark == reccodec::kFree || u.mark == reccodec::kNode ||
                            u.mark == reccodec::kResource)
                    << std::hex << u.mark << " at " << u.pos;
                EXPECT_EQ(u.pos, end);
                const bool is_free = u.mark == reccodec::kFree;
                EXPECT_FALSE(is_free && prev_free) << "free units side by side at " << u.pos;
                if (is_free) ++free_units;
                prev_free = is_free;
                end = u.pos + u.space;
            }
            EXPECT_EQ(img.get(damage::kLogicalEnd), end - 1);
            EXPECT_EQ(img.get(damage::kCount), free_units) << "free-space keys";
        }
        const resdec::Chain c = resdec::check_chain(resdec::file_reader(name_), l.anchor, l.huge);
        EXPECT_TRUE(c.ok) << c.error;
    }

    // Files of the test directory other than the set, the status log and
    // those named.
    std::vector<std::string> strays(const std::set<std::string>& allowed = {}) const
    {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(log_->dir().path())) {
            const std::string n = e.path().filename().string();
            if (n == "set.dat" || n == "KVSTATUS.QZS" || allowed.count(n)) continue;
            out.push_back(n);
        }
        return out;
    }

    // The log entries whose message holds the text.
    int logged(const std::string& text)
    {
        int n = 0;
        for (const auto& e : log_entries()) n += e.message.find(text) != std::string::npos ? 1 : 0;
        return n;
    }

    std::string name_;
    SetShape shape_;
    RecordModel model_;
    int32_t partial_ = 0;
};
