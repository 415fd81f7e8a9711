// A superfile host made through the ISAM layer in a fresh working directory
// (a variable-length data file with its directory index), the "host!member"
// names of its members, the host's close and reopen, and a member's
// resource chain decoded from the host's bytes with the independent decoder.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "files/header.h"
#include "ifilset_fixture.h"
#include "isam/ifilset.h"
#include "maint/compact.h"
#include "maint/rebuild.h"
#include "support/resource_decoder.h"
#include "support/tempdir.h"

namespace setfix {

class MemberHostTest : public IsamSetTest {
protected:
    void SetUp() override
    {
        IsamSetTest::SetUp();
        if (HasFatalFailure()) return;
        host_name_ = path("h.sup");
        ifilbuild::Set hs;
        hs.data = host_name_;
        hs.dmode = 0x200;
        host_set_ = std::make_unique<ifilbuild::Built>(hs);
        ASSERT_EQ(kvCreateIfil(&host_set_->ifil), 0) << inst().isamerr_cod;
        host_ = host_set_->ifil.tfilno;
    }

    std::string member(const std::string& name) const { return host_name_ + "!" + name; }

    void reopen_host()
    {
        host_ = kvOpenFileIfil(-1, host_name_.c_str(), 0);
        ASSERT_GE(host_, 0) << inst().isamerr_cod;
    }

    // The chain of the member whose header lies at header_pos, decoded from
    // the host's bytes (the host closed): a sound ring from the anchor in
    // the member's header, past that header, every resource carrying the
    // member's id (header offset 76). Anchor first.
    std::vector<resdec::Resource> decoded_chain(uint64_t header_pos)
    {
        const std::vector<uint8_t> file = read_file_bytes(host_name_);
        EXPECT_LE(header_pos + 128, file.size());
        if (header_pos + 128 > file.size()) return {};
        const uint32_t anchor = rd32(&file[header_pos + 12]);
        const uint32_t id = rd32(&file[header_pos + 76]);
        EXPECT_NE(anchor, 0u);
        EXPECT_GT(anchor, header_pos) << "the anchor lies in the host, past the member's header";
        const resdec::Chain c = resdec::check_chain(resdec::file_reader(host_name_), anchor, false);
        EXPECT_TRUE(c.ok) << c.error;
        for (const resdec::Resource& r : c.resources)
            EXPECT_EQ(r.member, id) << "resource (" << r.type << ", " << r.number << ")";
        return c.resources;
    }

    // Rebuild and compaction refuse the host itself (48).
    void expect_host_refused()
    {
        for (auto* call : {&kvRebuildIfil, &kvCompactIfil}) {
            IFIL host = host_set_->ifil;
            host.tfilno = 0;
            EXPECT_EQ(call(&host, nullptr, nullptr, 0, nullptr, nullptr), 48);
        }
    }

    std::string host_name_;
    std::unique_ptr<ifilbuild::Built> host_set_;
    int16_t host_ = -1;
};

}  // namespace setfix
