// A partitioned host made by the engine's own create: a 16-byte record
// whose first 8 bytes are the partition key (a timestamp under the rule
// "NONE"), a duplicates index over them as the partition index, and a
// second duplicates index over bytes 8..11. The host is open after
// create(); reopen() closes and opens it again.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/alloc.h"
#include "files/fcb.h"
#include "files/header.h"
#include "files/resources.h"
#include "files/xcreblk.h"
#include "ifilset_fixture.h"
#include "isam/partition.h"
#include "support/part_codec.h"

namespace partfix {

using Bytes = std::vector<uint8_t>;

class PartitionHostTest : public setfix::IsamSetTest {
protected:
    // partbits: the create block's partition bit count (0 gives shift 16)
    void create(uint32_t partbits = 0, std::optional<ifilbuild::Set> set = std::nullopt)
    {
        set_ = set ? *set : host_set();
        built_.emplace(*set_);
        XCREblk blocks[8] = {};
        blocks[0].x8mode = 0x400000;
        blocks[0].partparam = 0;
        blocks[0].partbits = partbits;
        ASSERT_EQ(kvCreateIfilXcre(&built_->ifil, nullptr, nullptr, 0, nullptr, nullptr, blocks), 0);
        datno_ = built_->ifil.tfilno;
    }
    ifilbuild::Set host_set() const
    {
        ifilbuild::Set s;
        s.data = path("host");
        s.reclen = 16;
        s.indexes.push_back(ifilbuild::index({{0, 8, 0}}, 1, path("host_ts")));
        s.indexes.push_back(ifilbuild::index({{8, 4, 1}}, 1, path("host_id")));
        return s;
    }
    int16_t close() { return kvCloseIfil(&built_->ifil); }
    int16_t open(int16_t extra_mode = 0)
    {
        built_->ifil.dfilmod = static_cast<int16_t>(set_->dmode | extra_mode);
        const int16_t rc = kvOpenIfil(&built_->ifil);
        datno_ = built_->ifil.tfilno;
        return rc;
    }
    int16_t reopen(int16_t extra_mode = 0)
    {
        EXPECT_EQ(close(), 0);
        return open(extra_mode);
    }
    FCB* host() const { return kvgetfcb(datno_); }
    int16_t datno() const { return datno_; }
    int16_t partition_index() const { return kvpartidxfile(datno_); }

    // The whole stored record of resource (0, number) of the host.
    Bytes resource(uint32_t number) const
    {
        uint8_t key[8] = {};
        wr32(key + 4, number);
        uint8_t head[kResHeadBytes] = {};
        kvGetResource(datno_, key, head, sizeof head, kResExact | kResHeadOnly);
        Bytes b(rd32(head + 8));
        if (!b.empty()) kvGetResource(datno_, key, b.data(), static_cast<uint32_t>(b.size()), kResExact);
        kvCur().high_word = 0;
        return b;
    }
    // Replaces the stored resource of the record's head by other bytes.
    void store_resource(Bytes record)
    {
        const uint32_t saved = kvCur().optflags;
        kvCur().optflags |= 0x20000;
        ASSERT_EQ(kvUpdateResource(datno_, record.data(), static_cast<uint32_t>(record.size())), 0);
        kvCur().optflags = saved;
    }
    void store_list(Bytes record) { store_resource(std::move(record)); }
    // Deletes resource (0, number) of the host.
    void delete_resource(uint32_t number)
    {
        uint8_t head[16] = {};
        wr32(head + 4, number);
        const uint32_t saved = kvCur().optflags;
        kvCur().optflags |= 0x20000;
        ASSERT_EQ(kvDeleteResource(datno_, head), 0);
        kvCur().optflags = saved;
    }
    // Gives the open host a table of rows (member numbers from base).
    void give_rows(int32_t base, const std::vector<PartitionMember>& rows)
    {
        FCB* h = host();
        kvpartfreelist(h);
        auto* table = static_cast<PartitionMember*>(kvAlloc(static_cast<int32_t>(rows.size() * sizeof(PartitionMember))));
        for (size_t i = 0; i < rows.size(); ++i) {
            table[i] = rows[i];
            if (rows[i].name != nullptr) {
                table[i].name = static_cast<char*>(kvAlloc(static_cast<int32_t>(std::strlen(rows[i].name) + 1)));
                std::strcpy(table[i].name, rows[i].name);
            }
        }
        h->ptmbr = table;
        h->ptcur = h->pt_capacity = static_cast<int32_t>(rows.size());
        h->pt_base = base;
        h->pt_first = h->pt_last = -1;
    }

    std::optional<ifilbuild::Set> set_;
    std::optional<ifilbuild::Built> built_;
    int16_t datno_ = -1;
};

}  // namespace partfix
