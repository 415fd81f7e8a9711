// Resources of superfile members at the file layer: which resources each
// kind of data file holds after its create, a member's chain read from its
// host when the chain is damaged (a clear code, the member's records and
// every other member's resources as they were), and a host too full for a
// new member's anchor.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "files/records.h"
#include "files/resources.h"
#include "files/xcreblk.h"
#include "superfile_fixture.h"
#include "support/damage_injector.h"
#include "support/in_child.h"
#include "support/resource_decoder.h"

namespace {

using Key = std::pair<uint32_t, uint32_t>;

std::vector<uint8_t> resource(uint32_t type, uint32_t number, size_t data, uint8_t fill)
{
    std::vector<uint8_t> r(8 + 4 + data, fill);
    wr32(r.data(), type);
    wr32(r.data() + 4, number);
    std::memcpy(r.data() + 8, "res", 4);
    return r;
}

using Model = std::map<Key, std::vector<uint8_t>>;

// The kinds of host a member may live in.
struct HostKind {
    const char* what;
    uint32_t x8mode;
    bool extended;
    bool huge;
};
const HostKind kHostKinds[] = {
    {"standard header", 0x10000, false, false},
    {"extended header", 0x2, true, false},
    {"8-byte offsets", 0x42, true, true},
};

class SuperfileResources : public SuperfileTest {
protected:
    void create_host_of(const HostKind& k)
    {
        inst().sector_factor = 16;   // pages of 2048 bytes: 8-byte offsets allowed
        XCREblk x{};
        x.x8mode = k.x8mode;
        ASSERT_EQ(CREATEDATFILX(kHost, host_path().c_str(), 0, 0, 0x200, 0, nullptr, nullptr, &x), 0)
            << k.what << ": " << inst().uerr_cod;
    }

    int16_t add(int16_t filno, Model& m, std::vector<uint8_t> r)
    {
        const int16_t rc = kvAddResource(filno, r.data(), static_cast<uint32_t>(r.size()));
        if (rc == 0) m[{rd32(r.data()), rd32(r.data() + 4)}] = r;
        return rc;
    }

    // The model against the engine's reads: the chain's caller resources
    // (type 1..10) and each body.
    void expect_model(int16_t filno, const Model& m)
    {
        std::vector<Key> keys;
        for (const Key& k : chain(filno))
            if (k.first >= 1 && k.first <= 10) keys.push_back(k);
        std::vector<Key> want;
        for (const auto& [k, v] : m) want.push_back(k);
        EXPECT_EQ(keys, want);
        for (const auto& [k, v] : m) {
            uint16_t code = 0;
            EXPECT_EQ(body(filno, k, &code), v) << k.first << "," << k.second;
            EXPECT_EQ(code, 0);
        }
    }

    // A member's anchor as its header in the host file holds it.
    static uint64_t stored_anchor(const std::vector<uint8_t>& file, uint64_t header, bool huge)
    {
        uint64_t a = rd32(&file[header + 12]);
        if (huge) a |= static_cast<uint64_t>(rd32(&file[header + 140])) << 32;
        return a;
    }

    // Every resource of an open file but the anchor, in chain order, by the
    // engine's walk; {uerr_cod, 0} alone when the walk cannot start.
    std::vector<Key> chain(int16_t filno)
    {
        std::vector<Key> out;
        uint8_t key[8] = {};
        for (;;) {
            uint8_t head[12] = {};
            inst().uerr_cod = 0;
            inst().high_word = 0;
            const uint32_t at = kvGetResource(filno, key, head, sizeof head, kResNext | kResHeadOnly);
            if (at == 0 && inst().high_word == 0) {
                if (inst().uerr_cod != 408) return {{inst().uerr_cod, 0}};
                return out;
            }
            inst().high_word = 0;
            std::memcpy(key, head, 8);
            out.emplace_back(rd32(head), rd32(head + 4));
        }
    }

    // The body of (type, number), or the code.
    std::vector<uint8_t> body(int16_t filno, Key k, uint16_t* code)
    {
        uint8_t key[8];
        wr32(key, k.first);
        wr32(key + 4, k.second);
        std::vector<uint8_t> out(9000);
        inst().uerr_cod = 0;
        inst().high_word = 0;
        const uint32_t at = kvGetResource(filno, key, out.data(), static_cast<uint32_t>(out.size()), kResExact);
        inst().high_word = 0;
        *code = at == 0 ? inst().uerr_cod : 0;
        if (at == 0) return {};
        uint8_t head[12];
        kvGetResource(filno, key, head, sizeof head, kResExact | kResHeadOnly);
        inst().high_word = 0;
        out.resize(rd32(head + 8));
        return out;
    }
};

// What each kind of file holds after its create: files of their own and the
// host as before (the segment placeholder and the DAR anchor of an extended
// header); a member data file its anchor and, with an extended header, the
// DAR anchor; a bare member and an index member no anchor, as before.
TEST_F(SuperfileResources, WhatEachKindOfFileHoldsAfterItsCreate)
{
    const std::vector<Key> extended_own = {{0, 8}, {11, 0}};
    const std::vector<Key> no_anchor = {{401, 0}};
    int16_t n = 10;
    for (const HostKind& k : kHostKinds) {
        SCOPED_TRACE(k.what);
        create_host_of(k);
        const std::vector<Key> member_chain = k.extended ? std::vector<Key>{{11, 0}} : std::vector<Key>{};
        EXPECT_EQ(chain(kHost), k.extended ? extended_own : std::vector<Key>{});
        ASSERT_EQ(add_data(n, "fixed", 32), 0) << inst().uerr_cod;
        EXPECT_EQ(chain(n++), member_chain);
        ASSERT_EQ(add_data(n, "variable", 8, 0x4), 0) << inst().uerr_cod;
        EXPECT_EQ(chain(n++), member_chain);
        ASSERT_EQ(add_data(n, "bare", 32, 0x800), 0) << inst().uerr_cod;
        EXPECT_EQ(chain(n++), no_anchor);
        ASSERT_EQ(add_index(n, "index", 8), 0) << inst().uerr_cod;
        EXPECT_EQ(chain(n++), no_anchor);
        if (!k.huge) check_model();   // the model's decoder reads 18-byte unit headers
        for (int16_t f = static_cast<int16_t>(n - 4); f < n; ++f) ASSERT_EQ(CLOSEFILE(f, 0), 0);
        ASSERT_EQ(CLOSEFILE(kHost, 0), 0);
        std::remove(host_path().c_str());
        model_.clear();
    }
    for (const uint16_t mode : {0, 0x4}) {
        ASSERT_EQ(CREATEDATFIL(n, path("plain.dat").c_str(), 32, 0, mode), 0);
        EXPECT_EQ(chain(n), extended_own) << "mode " << mode;
        ASSERT_EQ(CLOSEFILE(n, 0), 0);
        std::remove(path("plain.dat").c_str());
    }
}

// In every kind of host a member's resources (one larger than a page, one
// that grows past its space, one deleted) are units of the host: the chain
// from the anchor in the member's header decodes from the host's bytes
// (22- or 30-byte headers, the member's id in each), and reads back the
// same after the host is closed and opened again.
TEST_F(SuperfileResources, AMembersChainLivesInItsHostInEveryKindOfHost)
{
    const size_t page = static_cast<size_t>(inst().page_size);
    for (const HostKind& k : kHostKinds) {
        SCOPED_TRACE(k.what);
        create_host_of(k);
        constexpr int16_t kM = 10;
        ASSERT_EQ(add_data(kM, "m", 32, 0x4), 0) << inst().uerr_cod;
        Model m;
        for (uint32_t i = 0; i < 5; ++i) ASSERT_EQ(add(kM, m, resource(1 + i % 2, i, 16 + i * page, 'a' + i)), 0);
        std::vector<uint8_t> grown = resource(2, 1, 3 * page, 'G');
        ASSERT_EQ(kvUpdateResource(kM, grown.data(), static_cast<uint32_t>(grown.size())), 0);
        m[{2, 1}] = grown;
        uint8_t key[8];
        wr32(key, 1);
        wr32(key + 4, 2);
        ASSERT_EQ(kvDeleteResource(kM, key), 0);
        m.erase({1, 2});
        expect_model(kM, m);
        const uint64_t header = hdr_position(fcb(kM));
        const uint32_t id = hget32(fcb(kM), hdroff::kMemberId);
        ASSERT_EQ(CLOSEFILE(kM, 0), 0);
        ASSERT_EQ(CLOSEFILE(kHost, 0), 0);

        const std::vector<uint8_t> file = host_bytes();
        const uint64_t anchor = stored_anchor(file, header, k.huge);
        const resdec::Chain c = resdec::check_chain(resdec::file_reader(host_path()), anchor, k.huge);
        ASSERT_TRUE(c.ok) << c.error;
        Model decoded;
        for (const resdec::Resource& r : c.resources) {
            EXPECT_EQ(r.member, id);
            if (r.type >= 1 && r.type <= 10) decoded[{r.type, r.number}] = r.body;
        }
        EXPECT_EQ(decoded, m);

        ASSERT_EQ(OPENFILE(kM, member("m").c_str(), 0), 0) << inst().uerr_cod;
        expect_model(kM, m);
        const int16_t host = fcb(kM)->host->filno;
        ASSERT_EQ(CLOSEFILE(kM, 0), 0);
        ASSERT_EQ(CLOSEFILE(host, 0), 0);
        std::remove(host_path().c_str());
        model_.clear();
    }
}

// A member's chain damaged in its host: the member's open refuses it with a
// clear code in bounded time (run in a child that an endless walk cannot
// hold) and writes nothing; the other member opens and reads its resources,
// and with the damage undone the member reads every resource and record
// again: nothing was lost.
TEST_F(SuperfileResources, ADamagedMemberChainIsAClearErrorAndLosesNothing)
{
    create_host();
    constexpr int16_t kA = 10, kB = 11;
    ASSERT_EQ(add_data(kA, "a", 32), 0) << inst().uerr_cod;
    ASSERT_EQ(add_data(kB, "b", 32), 0) << inst().uerr_cod;
    Model ma, mb;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> records;
    for (uint32_t i = 0; i < 4; ++i) {
        ASSERT_EQ(add(kA, ma, resource(1, i, 30 + i, 'a' + i)), 0);
        ASSERT_EQ(add(kB, mb, resource(1, i, 60 + i, 'A' + i)), 0);
        std::vector<uint8_t> r(32, static_cast<uint8_t>('0' + i));
        inst().high_word = 0;
        const uint32_t pos = NEWREC(kA);
        ASSERT_NE(pos, 0u);
        ASSERT_EQ(WRITEREC(kA, pos, r.data()), 0);
        records.emplace_back(pos, r);
    }
    const uint64_t header_a = hdr_position(fcb(kA));
    const uint64_t header_b = hdr_position(fcb(kB));
    ASSERT_EQ(CLOSEFILE(kA, 0), 0);
    ASSERT_EQ(CLOSEFILE(kB, 0), 0);
    ASSERT_EQ(CLOSEFILE(kHost, 0), 0);
    const std::vector<uint8_t> clean = host_bytes();
    const uint64_t anchor_a = stored_anchor(clean, header_a, false);
    const resdec::Chain ca = resdec::check_chain(resdec::file_reader(host_path()), anchor_a, false);
    ASSERT_TRUE(ca.ok) << ca.error;
    const uint64_t last_a = ca.resources.back().pos;

    // opens one member (and the host its open brings in), checks it and
    // closes everything again
    auto with_member = [&](int16_t filno, const char* name, const Model& m) {
        ASSERT_EQ(OPENFILE(filno, member(name).c_str(), 0), 0) << inst().uerr_cod;
        const int16_t host = fcb(filno)->host->filno;
        expect_model(filno, m);
        if (filno == kA) {
            for (const auto& [pos, r] : records) {
                std::vector<uint8_t> back(32);
                inst().high_word = 0;
                ASSERT_EQ(READREC(kA, pos, back.data()), 0);
                EXPECT_EQ(back, r);
            }
        }
        ASSERT_EQ(CLOSEFILE(filno, 0), 0);
        ASSERT_EQ(CLOSEFILE(host, 0), 0);
    };

    struct Row {
        const char* what;
        uint64_t at;       // the u32 written
        uint64_t value;
        uint16_t code;
    };
    const Row rows[] = {
        // its header still counts the DAR anchor the chain held
        {"no anchor", header_a + 12, 0, 401},
        {"anchor past the host's end", header_a + 12, clean.size() + 4096, 407},
        {"anchor inside a record unit", header_a + 12, records[1].first, 407},
        {"anchor at the other member's anchor", header_a + 12, stored_anchor(clean, header_b, false), 407},
        {"the last resource links to itself", last_a + 14, last_a, 407},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        damage::FileImage image(host_path());
        image.bytes() = clean;
        wr32(&image.bytes()[row.at], static_cast<uint32_t>(row.value));
        ASSERT_TRUE(image.save());
        const std::vector<uint8_t> damaged = image.bytes();
        const int status = in_child([&]() {
            alarm(20);
            const int16_t rc = OPENFILE(kA, member("a").c_str(), 0);
            return rc == static_cast<int16_t>(row.code) && kvgetfcb(kA) == nullptr ? 0 : 1;
        });
        EXPECT_EQ(status, 0) << "the open of the damaged member";
        EXPECT_TRUE(host_bytes() == damaged) << "the refused open wrote nothing";
        with_member(kB, "b", mb);
        image.bytes() = clean;
        ASSERT_TRUE(image.save());
        with_member(kA, "a", ma);
    }
}

// A member as members were made before they kept resources (no anchor, no
// DAR: the bare create, its header then carrying its caller's mode, as the
// old create stored it) opens and reads as before, refuses resources with
// 401 and takes an anchor when asked; from then on it keeps resources.
TEST_F(SuperfileResources, AMemberMadeWithoutAnchorOpensAsBeforeAndTakesOne)
{
    create_host();
    constexpr int16_t kM = 10;
    ASSERT_EQ(add_data(kM, "old", 32, 0x800), 0);
    std::vector<uint8_t> r(32, 'r');
    inst().high_word = 0;
    const uint32_t pos = NEWREC(kM);
    ASSERT_NE(pos, 0u);
    ASSERT_EQ(WRITEREC(kM, pos, r.data()), 0);
    const uint64_t header = hdr_position(fcb(kM));
    ASSERT_EQ(CLOSEFILE(kM, 0), 0);
    ASSERT_EQ(CLOSEFILE(kHost, 0), 0);
    {
        damage::FileImage image(host_path());
        for (const int at : {hdroff::kFileMode, hdroff::kPermMode})
            wr16(&image.bytes()[header + at], static_cast<uint16_t>(rd16(&image.bytes()[header + at]) & ~0x800u));
        ASSERT_TRUE(image.save());
    }
    ASSERT_EQ(OPENFILE(kM, member("old").c_str(), 0), 0) << inst().uerr_cod;
    int16_t host = fcb(kM)->host->filno;
    EXPECT_EQ(chain(kM), (std::vector<Key>{{401, 0}}));
    std::vector<uint8_t> extra = resource(2, 0, 5000, 'n');
    EXPECT_EQ(kvAddResource(kM, extra.data(), static_cast<uint32_t>(extra.size())), 401);
    std::vector<uint8_t> back(32);
    inst().high_word = 0;
    ASSERT_EQ(READREC(kM, pos, back.data()), 0);
    EXPECT_EQ(back, r);
    ASSERT_EQ(kvEnableResources(kM), 0) << inst().uerr_cod;
    Model m;
    ASSERT_EQ(add(kM, m, extra), 0) << inst().uerr_cod;
    expect_model(kM, m);
    ASSERT_EQ(CLOSEFILE(kM, 0), 0);
    ASSERT_EQ(CLOSEFILE(host, 0), 0);
    ASSERT_EQ(OPENFILE(kM, member("old").c_str(), 0), 0) << inst().uerr_cod;
    host = fcb(kM)->host->filno;
    expect_model(kM, m);
    inst().high_word = 0;
    ASSERT_EQ(READREC(kM, pos, back.data()), 0);
    EXPECT_EQ(back, r);
    ASSERT_EQ(CLOSEFILE(kM, 0), 0);
    ASSERT_EQ(CLOSEFILE(host, 0), 0);
}

// A host too full for a new member's anchor: the member's unit fits below
// the host's size limit, its anchor does not. The create fails with the
// limit's 667 and takes the member out of the directory again (its unit
// marked free); the member made before keeps its resources, and with room
// again the same create succeeds.
TEST_F(SuperfileResources, AHostWithoutRoomForTheAnchorRefusesTheMemberAndKeepsTheRest)
{
    XCREblk x{};
    x.x8mode = 0x2;
    x.lmtsize_low = 1u << 24;
    ASSERT_EQ(CREATEDATFILX(kHost, host_path().c_str(), 0, 0, 0x200, 0, nullptr, nullptr, &x), 0);
    constexpr int16_t kA = 10, kNew = 11;
    ASSERT_EQ(add_data(kA, "a", 32), 0);
    Model ma;
    ASSERT_EQ(add(kA, ma, resource(1, 1, 3000, 'a')), 0);
    ASSERT_EQ(CLOSEFILE(kA, 0), 0);
    ASSERT_EQ(CLOSEFILE(kHost, 0), 0);
    const std::vector<uint8_t> clean = host_bytes();

    // where the new member's unit goes: made once and looked at
    ASSERT_EQ(OPENFILE(kHost, host_path().c_str(), 0), 0);
    ASSERT_EQ(CREATEDATFIL(kNew, member("new").c_str(), 32, 0, 0), 0);
    const uint64_t unit = hdr_position(fcb(kNew)) - kvmbrkeyk() - kVarHdrSuper;
    const uint64_t unit_end = unit + static_cast<uint32_t>(inst().page_size);
    ASSERT_EQ(hget32(fcb(kNew), hdroff::kResAnchor), unit_end) << "the anchor follows the unit";
    ASSERT_EQ(CLOSEFILE(kNew, 0), 0);
    ASSERT_EQ(CLOSEFILE(kHost, 0), 0);

    damage::FileImage image(host_path());
    image.bytes() = clean;
    ASSERT_TRUE(image.save());
    ASSERT_EQ(OPENFILE(kHost, host_path().c_str(), 0), 0);
    // room for the unit and 10 bytes more
    xset32(fcb(kHost), xhdroff::kSizeLimitLow, static_cast<uint32_t>(unit_end + 10));
    EXPECT_EQ(CREATEDATFIL(kNew, member("new").c_str(), 32, 0, 0), 667);
    EXPECT_EQ(kvgetfcb(kNew), nullptr);
    check_model();   // the directory holds a alone
    EXPECT_EQ(OPENFILE(kNew, member("new").c_str(), 0), 12) << "no such member";
    ASSERT_EQ(OPENFILE(kA, member("a").c_str(), 0), 0);
    expect_model(kA, ma);
    ASSERT_EQ(CLOSEFILE(kA, 0), 0);

    xset32(fcb(kHost), xhdroff::kSizeLimitLow, 1u << 24);
    ASSERT_EQ(add_data(kNew, "new", 32), 0) << inst().uerr_cod;
    Model mn;
    ASSERT_EQ(add(kNew, mn, resource(2, 0, 100, 'n')), 0);
    expect_model(kNew, mn);
    check_model();
    ASSERT_EQ(CLOSEFILE(kNew, 0), 0);
    ASSERT_EQ(CLOSEFILE(kHost, 0), 0);
    EXPECT_EQ(rd16(&host_bytes()[unit]), VR_FREE_MARK) << "the refused member's unit";
}

}  // namespace
