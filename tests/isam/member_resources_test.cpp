// Resources of data files inside a superfile host: a member data file made
// through the ISAM layer with "host!member" names (as the table layer makes
// its files) stores its definition, its field layout and the caller's
// resources as units of the host, chained from the anchor in the member's
// own header inside the host. The chains are read back through the engine
// and decoded from the host's bytes with the independent decoder; a std::map
// per member is the model of the caller's resources.
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "files/close.h"
#include "files/create.h"
#include "files/fcb_services.h"
#include "files/header.h"
#include "files/open.h"
#include "files/records.h"
#include "files/resources.h"
#include "files/xcreblk.h"
#include "member_host_fixture.h"
#include "isam/batch.h"
#include "isam/isam.h"
#include "isam/reads.h"
#include "isam/records.h"
#include "maint/compact.h"
#include "maint/rebuild.h"
#include "maint/verify.h"
#include "support/batch_codec.h"
#include "support/damage_injector.h"
#include "support/tempdir.h"
#include "support/resource_decoder.h"
#include "support/verify_clean.h"

namespace {

using setfix::inst;
using Key = std::pair<uint32_t, uint32_t>;
using Model = std::map<Key, std::vector<uint8_t>>;

// Caller resource types: clear of the engine's (0, 11, 200..299, 1001).
constexpr uint32_t kTypeA = 20;
constexpr uint32_t kTypeB = 21;
constexpr uint32_t kTypeC = 4000;

// A resource record: type, number, name, then `data` bytes of `fill`.
std::vector<uint8_t> record(uint32_t type, uint32_t number, const std::string& name, size_t data, uint8_t fill)
{
    std::vector<uint8_t> r(8 + name.size() + 1 + data, fill);
    wr32(r.data(), type);
    wr32(r.data() + 4, number);
    std::memcpy(r.data() + 8, name.c_str(), name.size() + 1);
    return r;
}

class MemberResources : public setfix::MemberHostTest {
protected:
    // The member set `name` (data file and three index files, all members
    // of the host) made as the table layer makes one: kvCreateIfilXcre with
    // one zeroed block per physical file. The set's data file number.
    int16_t create_set(const std::string& name, int16_t dmode = 0)
    {
        ifilbuild::Set s = setfix::basic_set(member(name));
        s.dmode = dmode;
        sets_[name] = std::make_unique<ifilbuild::Built>(s);
        IFIL& ifil = sets_[name]->ifil;
        std::vector<XCREblk> blocks(4);
        const int16_t rc = kvCreateIfilXcre(&ifil, nullptr, nullptr, 0, nullptr, nullptr, blocks.data());
        return rc == 0 ? ifil.tfilno : static_cast<int16_t>(-rc);
    }

    // Opens the set by its data file's name (the create gave it the
    // default extension), as a table opens: the stored definition names
    // the indexes.
    int16_t open_set(const std::string& name)
    {
        return kvOpenFileIfil(-1, (member(name) + ".dat").c_str(), 0);
    }

    void close_all()
    {
        for (int n : open_numbers()) {
            FCB* f = kvgetfcb(static_cast<int16_t>(n));
            if (f != nullptr && hdr_superrole(f) == 2 && hdr_filetype(f) != 1) {
                ASSERT_EQ(kvCloseIsamFile(static_cast<int16_t>(n)), 0) << n;
            }
        }
        ASSERT_EQ(kvCloseIsamFile(host_), 0);
        ASSERT_TRUE(open_numbers().empty());
    }

    int16_t add(int16_t datno, Model& m, std::vector<uint8_t> r)
    {
        const int16_t rc = kvAddResource(datno, r.data(), static_cast<uint32_t>(r.size()));
        if (rc == 0) m[{rd32(r.data()), rd32(r.data() + 4)}] = r;   // an assigned number was written back
        return rc;
    }
    int16_t update(int16_t datno, Model& m, std::vector<uint8_t> r)
    {
        const int16_t rc = kvUpdateResource(datno, r.data(), static_cast<uint32_t>(r.size()));
        if (rc == 0) m[{rd32(r.data()), rd32(r.data() + 4)}] = r;
        return rc;
    }
    int16_t erase(int16_t datno, Model& m, const Key& k)
    {
        uint8_t key[8];
        wr32(key, k.first);
        wr32(key + 4, k.second);
        const int16_t rc = kvDeleteResource(datno, key);
        if (rc == 0) m.erase(k);
        return rc;
    }

    // The caller's resources of an open file through the engine: the chain
    // walked in order (mode 128, heads only), each body read by its key.
    Model engine_resources(int16_t datno)
    {
        Model out;
        uint8_t key[8] = {};
        for (;;) {
            uint8_t head[12] = {};
            inst().uerr_cod = 0;
            const uint32_t at = kvGetResource(datno, key, head, sizeof head, kResNext | kResHeadOnly);
            if (at == 0 && inst().high_word == 0) {
                EXPECT_EQ(inst().uerr_cod, 408) << "the walk ends at the anchor";
                break;
            }
            std::memcpy(key, head, 8);
            const uint32_t type = rd32(head);
            if (type == 0 || type == 11) continue;
            std::vector<uint8_t> body(rd32(head + 8));
            EXPECT_NE(kvGetResource(datno, key, body.data(), static_cast<uint32_t>(body.size()), kResExact), 0u);
            EXPECT_EQ(inst().uerr_cod, 0);
            out[{type, rd32(head + 4)}] = body;
        }
        return out;
    }

    // The member's chain decoded from the host's bytes (the host closed):
    // the caller's resources come back.
    Model decoded_resources(uint64_t header_pos)
    {
        Model out;
        for (const resdec::Resource& r : decoded_chain(header_pos))
            if (r.type != 0 && r.type != 11) out[{r.type, r.number}] = r.body;
        return out;
    }

    uint64_t header_of(int16_t datno) { return hdr_position(kvgetfcb(datno)); }

    std::vector<DODA> layout()
    {
        std::vector<DODA> d(3);
        const char* names[3] = {"id", "amount", "title"};
        const uint16_t types[3] = {KV_INT4U, KV_INT4, KV_FSTRING};
        const uint16_t lengths[3] = {4, 4, 8};
        for (size_t i = 0; i < d.size(); ++i) {
            d[i].fsymb = const_cast<char*>(names[i]);
            d[i].ftype = types[i];
            d[i].flen = lengths[i];
        }
        return d;
    }
    // The stored layout as (name, type, length) rows.
    std::vector<std::string> stored_layout(int16_t datno)
    {
        const int32_t n = kvGetDoda(datno, 0, nullptr, 4);
        if (n <= 0) return {"none: " + std::to_string(inst().uerr_cod)};
        std::vector<uint64_t> buf(static_cast<size_t>(n) / 8 + 1);
        EXPECT_EQ(kvGetDoda(datno, n, buf.data(), 4), n);
        std::vector<std::string> rows;
        for (const DODA* d = reinterpret_cast<const DODA*>(buf.data()); d->fend != kDodaEnd; ++d)
            rows.push_back(std::string(d->fsymb) + " " + std::to_string(d->ftype) + " " + std::to_string(d->flen));
        return rows;
    }
    // The stored definition: the data file's record length, index count
    // and key lengths.
    std::vector<int> stored_ifil(int16_t datno)
    {
        const int32_t n = kvGetIfil(datno, 0, nullptr);
        if (n <= 0) return {-static_cast<int>(inst().uerr_cod)};
        std::vector<uint64_t> buf(static_cast<size_t>(n) / 8 + 1);
        EXPECT_EQ(kvGetIfil(datno, n, buf.data()), n);
        const auto* f = reinterpret_cast<const IFIL*>(buf.data());
        std::vector<int> out{f->dreclen, f->dnumidx};
        for (int i = 0; i < f->dnumidx; ++i) out.push_back(f->iidxarr[i].ikeylen);
        return out;
    }

    // Thirty records with ids 0..29 (a variable-length one 16 + id % 9
    // bytes long); `between` runs after the eleventh.
    template <typename Between>
    void add_records(int16_t datno, bool variable, Between between)
    {
        for (uint32_t i = 0; i < 30; ++i) {
            uint8_t r[24] = {};
            wr32(r, i);
            wr32(r + 4, i % 3);
            std::memcpy(r + 8, "abcdefghijklmnop", 16);
            r[8] = r[12] = static_cast<uint8_t>('A' + i);
            const int16_t rc = variable ? kvAddVarRecord(datno, r, 16 + i % 9) : kvAddRecord(datno, r);
            ASSERT_EQ(rc, 0) << i;
            if (i == 10) between();
        }
    }
    // Every record of the open set by its first index, each as long as
    // add_records made it: the ids 0..29 in order.
    void expect_records(int16_t datno, bool variable)
    {
        std::vector<uint32_t> ids;
        uint8_t r[64];
        uint32_t length = sizeof r;
        const auto keyno = static_cast<int16_t>(datno + 1);
        for (int16_t rc = kvReadFirstVar(keyno, r, &length); rc == 0; rc = kvReadNextVar(keyno, r, &length)) {
            const uint32_t id = rd32(r);
            EXPECT_EQ(length, variable ? 16 + id % 9 : 16u) << id;
            ids.push_back(id);
            length = sizeof r;
        }
        std::vector<uint32_t> want(30);
        for (uint32_t i = 0; i < 30; ++i) want[i] = i;
        EXPECT_EQ(ids, want);
    }

    std::map<std::string, std::unique_ptr<ifilbuild::Built>> sets_;
};

const std::vector<std::string> kLayoutRows = {"id " + std::to_string(KV_INT4U) + " 4",
                                              "amount " + std::to_string(KV_INT4) + " 4",
                                              "title " + std::to_string(KV_FSTRING) + " 8"};
const std::vector<int> kStoredSet = {16, 4, 4, 8, 8, 4};

// The main path: the set is made (its definition stored in the member), and
// the member takes a layout and resources, one larger than a page, which
// read back, update (in place, grown, relocated) and delete, and stay so
// across a close and open of the host.
TEST_F(MemberResources, AMemberSetKeepsItsDefinitionLayoutAndResourcesAcrossReopen)
{
    const int16_t d = create_set("cust");
    ASSERT_GE(d, 0) << "create: " << -d << " on " << inst().isamerr_fil;
    EXPECT_EQ(stored_ifil(d), kStoredSet);
    std::vector<DODA> doda = layout();
    ASSERT_EQ(kvPutDoda(d, doda.data(), 3), 0) << inst().uerr_cod;
    EXPECT_EQ(stored_layout(d), kLayoutRows);

    const size_t page = static_cast<size_t>(inst().page_size);
    Model m;
    ASSERT_EQ(add(d, m, record(kTypeA, 1, "small", 10, 'a')), 0) << inst().uerr_cod;
    ASSERT_EQ(add(d, m, record(kTypeA, 2, "large", 3 * page + 100, 'b')), 0) << inst().uerr_cod;
    ASSERT_EQ(add(d, m, record(kTypeC, kResNextNumber, "numbered", 40, 'c')), 0);
    ASSERT_EQ(add(d, m, record(kTypeC, kResNextNumber, "numbered", 41, 'd')), 0);
    EXPECT_TRUE(m.count({kTypeC, 0}) && m.count({kTypeC, 1})) << "numbers 0 and 1 were assigned";
    ASSERT_EQ(add(d, m, record(kTypeB, 5, "tail", 30, 'e')), 0);
    EXPECT_EQ(add(d, m, record(kTypeA, 1, "again", 4, 'x')), 405);
    EXPECT_EQ(engine_resources(d), m);

    // shrunk in place, grown past its space (not last: moved), deleted
    ASSERT_EQ(update(d, m, record(kTypeA, 2, "large", 50, 'f')), 0) << inst().uerr_cod;
    ASSERT_EQ(update(d, m, record(kTypeA, 1, "small", 2 * page, 'g')), 0) << inst().uerr_cod;
    ASSERT_EQ(erase(d, m, {kTypeC, 0}), 0);
    EXPECT_EQ(erase(d, m, {kTypeC, 0}), 408);
    EXPECT_EQ(engine_resources(d), m);
    // a search by name in the member's chain
    uint8_t head[12] = {};
    EXPECT_NE(kvGetResource(d, "tail", head, sizeof head, kResName | kResHeadOnly), 0u);
    EXPECT_EQ(rd32(head), kTypeB);

    const uint64_t at = header_of(d);
    close_all();
    EXPECT_EQ(decoded_resources(at), m);

    reopen_host();
    const int16_t again = open_set("cust");
    ASSERT_GE(again, 0) << inst().isamerr_cod << " on " << inst().isamerr_fil;
    EXPECT_EQ(stored_ifil(again), kStoredSet);
    EXPECT_EQ(stored_layout(again), kLayoutRows);
    EXPECT_EQ(engine_resources(again), m);
    // and it goes on changing after the reopen
    ASSERT_EQ(update(again, m, record(kTypeB, 5, "tail", 3 * page, 'h')), 0) << inst().uerr_cod;
    ASSERT_EQ(erase(again, m, {kTypeA, 1}), 0);
    ASSERT_EQ(add(again, m, record(kTypeA, 3, "late", 7, 'i')), 0);
    EXPECT_EQ(engine_resources(again), m);
    close_all();
    EXPECT_EQ(decoded_resources(at), m);
    EXPECT_EQ(verify_file_findings(member("cust") + ".dat"), "");
}

// Two members of one host, their resources added in turn (their units
// interleave in the host) under the same keys: each reads, updates and
// deletes its own only, and each chain on disk holds only its member's id.
TEST_F(MemberResources, TwoMembersOfOneHostKeepTheirResourcesApart)
{
    const int16_t a = create_set("a");
    ASSERT_GE(a, 0) << -a;
    const int16_t b = create_set("b");
    ASSERT_GE(b, 0) << -b;
    Model ma, mb;
    for (uint32_t i = 0; i < 6; ++i) {
        ASSERT_EQ(add(a, ma, record(kTypeA, i, "r", 20 + i, static_cast<uint8_t>('a' + i))), 0);
        ASSERT_EQ(add(b, mb, record(kTypeA, i, "r", 200 + i, static_cast<uint8_t>('A' + i))), 0);
    }
    ASSERT_EQ(erase(a, ma, {kTypeA, 2}), 0);
    EXPECT_EQ(erase(a, ma, {kTypeA, 2}), 408) << "b's resource of that key is not a's";
    ASSERT_EQ(update(b, mb, record(kTypeA, 4, "r", 5000, 'Z')), 0);
    std::vector<DODA> doda = layout();
    ASSERT_EQ(kvPutDoda(b, doda.data(), 2), 0);
    EXPECT_EQ(engine_resources(a), ma);
    EXPECT_EQ(engine_resources(b), mb);
    EXPECT_EQ(kvGetDoda(a, 0, nullptr, 4), 0) << "a has no layout";
    const uint64_t at_a = header_of(a), at_b = header_of(b);
    close_all();
    EXPECT_EQ(decoded_resources(at_a), ma);
    EXPECT_EQ(decoded_resources(at_b), mb);
    reopen_host();
    const int16_t rb = open_set("b");
    ASSERT_GE(rb, 0) << inst().isamerr_cod;
    const int16_t ra = open_set("a");
    ASSERT_GE(ra, 0) << inst().isamerr_cod;
    EXPECT_EQ(engine_resources(ra), ma);
    EXPECT_EQ(engine_resources(rb), mb);
}

// Verify, rebuild and compaction of a host whose members hold resources
// among their records (a fixed-length and a variable-length member set):
// the file verification of each member set and of the host finds nothing,
// the data scan reading every record of either kind, the index
// verification of the directory and of every index of the members steps
// over the members' resource units in the host; the rebuild pass of a
// member data file only opens and closes it, and rebuild and compaction
// refuse the host (48) and compaction a member set (48): the host's bytes
// stay as they were and every resource and record reads back. A member
// set's verification or refused compaction leaves the host as it found it:
// closed when it was closed, open when it was open.
TEST_F(MemberResources, VerifyRebuildAndCompactionOfAHostWhoseMembersHaveResources)
{
    struct Kind {
        const char* name;
        int16_t dmode;
    };
    const Kind kinds[] = {{"fixed", 0}, {"variable", 0x4}};
    std::map<std::string, Model> models;
    std::map<std::string, uint64_t> headers;
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        const int16_t d = create_set(k.name, k.dmode);
        ASSERT_GE(d, 0) << -d;
        Model& m = models[k.name];
        ASSERT_EQ(add(d, m, record(kTypeA, 1, "small", 10, 'a')), 0);
        ASSERT_EQ(add(d, m, record(kTypeA, 2, "large", 5000, 'b')), 0);
        add_records(d, k.dmode != 0, [&] { ASSERT_EQ(add(d, m, record(kTypeB, 1, "between", 900, 'c')), 0); });
        for (int16_t x = 0; x <= 4; ++x) {
            const auto keyno = static_cast<uint16_t>(x == 0 ? host_ + 1 : d + x);
            IndexVerifyOptions o{1, kVerifyOptionMask, 0, 0, [](const char*) { return 0; }, nullptr};
            IndexVerifyCounters c{};
            EXPECT_EQ(kvVerifyIndex(keyno, &o, &c), 0) << "index " << keyno;
            EXPECT_EQ(c.bad_nodes + c.bad_links + c.misaligned_nodes, 0u) << "index " << keyno;
        }
        headers[k.name] = header_of(d);
    }
    close_all();
    EXPECT_EQ(verify_file_findings(host_name_), "");
    for (const Kind& k : kinds) {
        EXPECT_EQ(verify_file_findings(member(k.name) + ".dat"), "") << k.name;
        EXPECT_TRUE(open_numbers().empty()) << k.name << ": the host the verification brought in";
    }
    reopen_host();
    for (const Kind& k : kinds) EXPECT_EQ(verify_file_findings(member(k.name) + ".dat"), "") << k.name;
    EXPECT_EQ(open_numbers(), (std::vector<int>{host_, host_ + 1})) << "the host it found open";
    ASSERT_EQ(kvCloseIsamFile(host_), 0);
    ASSERT_TRUE(open_numbers().empty());

    const std::vector<uint8_t> before = read_file_bytes(host_name_);
    for (const Kind& k : kinds) {
        int32_t partial = 0;
        EXPECT_EQ(rbldat(30, (member(k.name) + ".dat").c_str(), 16, 0, static_cast<uint16_t>(k.dmode), nullptr, 0,
                         0, &partial),
                  0)
            << k.name << ": " << inst().uerr_cod;
    }
    EXPECT_EQ(read_file_bytes(host_name_).size(), before.size());
    expect_host_refused();
    EXPECT_TRUE(open_numbers().empty());
    for (const Kind& k : kinds) {
        IFIL set = sets_[k.name]->ifil;
        set.tfilno = 0;
        EXPECT_EQ(kvCompactIfil(&set, nullptr, nullptr, 0, nullptr, nullptr), 48) << k.name;
        EXPECT_TRUE(open_numbers().empty()) << k.name << ": the host the refused compaction brought in";
    }
    EXPECT_TRUE(read_file_bytes(host_name_) == before);
    for (const Kind& k : kinds) EXPECT_EQ(decoded_resources(headers[k.name]), models[k.name]) << k.name;

    // the member sets inside their open host
    reopen_host();
    for (const Kind& k : kinds) {
        IFIL set = sets_[k.name]->ifil;
        set.tfilno = 0;
        EXPECT_EQ(kvCompactIfil(&set, nullptr, nullptr, 0, nullptr, nullptr), 48) << k.name;
        EXPECT_EQ(open_numbers(), (std::vector<int>{host_, host_ + 1})) << k.name;
    }
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        const int16_t again = open_set(k.name);
        ASSERT_GE(again, 0) << inst().isamerr_cod;
        EXPECT_EQ(engine_resources(again), models[k.name]);
        expect_records(again, k.dmode != 0);
    }
}

// The rebuild of a member set (fixed-length, variable-length, and one made
// without resources) inside its host, closed or open: the run answers 0,
// its opens neither meet a host a probe brought in read-only nor leave one
// they brought in, so afterwards the host is as the run found it; every
// record reads back by key and the caller's resources stay.
TEST_F(MemberResources, ARebuildOfAMemberSetLeavesItsHostAsItFoundIt)
{
    struct Row {
        const char* name;
        int16_t dmode;
        bool resources;
    };
    const Row rows[] = {{"fixed", 0, true}, {"variable", 0x4, true}, {"bare", 0x800, false}};
    std::map<std::string, Model> models;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const int16_t d = create_set(row.name, row.dmode);
        ASSERT_GE(d, 0) << -d;
        Model& m = models[row.name];
        if (row.resources) {
            ASSERT_EQ(add(d, m, record(kTypeA, 1, "kept", 700, 'k')), 0);
        }
        add_records(d, (row.dmode & 0x4) != 0, [] {});
        ASSERT_EQ(kvCloseIsamFile(d), 0);
    }
    ASSERT_EQ(kvCloseIsamFile(host_), 0);
    for (const bool host_open : {false, true}) {
        SCOPED_TRACE(host_open ? "host open" : "host closed");
        if (host_open) reopen_host();
        const std::vector<int> found = open_numbers();
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            IFIL set = sets_[row.name]->ifil;
            set.tfilno = 0;
            EXPECT_EQ(kvRebuildIfil(&set, nullptr, nullptr, 0, nullptr, nullptr), 0)
                << inst().isamerr_cod << " on " << inst().isamerr_fil;
            EXPECT_EQ(open_numbers(), found);
        }
        if (!host_open) reopen_host();
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            if (!row.resources) {
                // made without a definition: opened from the caller's
                IFIL set = sets_[row.name]->ifil;
                set.tfilno = -1;
                ASSERT_EQ(kvOpenIfil(&set), 0) << inst().isamerr_cod;
                expect_records(set.tfilno, false);
                ASSERT_EQ(kvCloseIsamFile(set.tfilno), 0);
                continue;
            }
            const int16_t again = open_set(row.name);
            ASSERT_GE(again, 0) << inst().isamerr_cod;
            EXPECT_EQ(engine_resources(again), models[row.name]);
            expect_records(again, (row.dmode & 0x4) != 0);
            ASSERT_EQ(kvCloseIsamFile(again), 0);
        }
        ASSERT_EQ(kvCloseIsamFile(host_), 0);
        ASSERT_TRUE(open_numbers().empty());
        for (const Row& row : rows) {
            if (!row.resources) continue;
            EXPECT_EQ(verify_file_findings(member(row.name) + ".dat"), "") << row.name;
        }
    }
}

// A batch read of a member data file in physical order (a fixed-length and
// a variable-length member set keeping resources among their records)
// returns every record once, each as long as it was added, and passes over
// the member's resource units and every other member's units in the host.
TEST_F(MemberResources, ABatchInPhysicalOrderReadsEveryRecordOfAMember)
{
    for (const bool variable : {false, true}) {
        SCOPED_TRACE(variable ? "variable" : "fixed");
        const std::string name = variable ? "variable" : "fixed";
        const int16_t d = create_set(name, variable ? 0x4 : 0);
        ASSERT_GE(d, 0) << -d;
        Model m;
        ASSERT_EQ(add(d, m, record(kTypeA, 1, "first", 300, 'a')), 0);
        add_records(d, variable, [&] { ASSERT_EQ(add(d, m, record(kTypeB, 1, "between", 900, 'c')), 0); });
        batchcodec::Format f;
        f.variable = variable;
        f.fixed_length = 16;
        batchcodec::Plain q;
        q.set_start(0);
        std::vector<uint8_t> buffer(65536);
        std::map<uint32_t, uint32_t> lengths;   // id, length
        int16_t rc = kvbatchRequest(static_cast<uint16_t>(d), q.data(), buffer.data(),
                                    static_cast<int32_t>(buffer.size()), BATCH_READ | BATCH_BY_PHYSICAL | BATCH_SEL_RECORDS);
        for (int chunk = 0; rc == 0 && chunk < 50; ++chunk) {
            std::string why;
            const auto entries = batchcodec::decode(f, buffer.data(), buffer.size(), q.placed(), &why);
            ASSERT_TRUE(entries.has_value()) << why;
            for (const batchcodec::Entry& e : *entries) {
                const uint32_t id = rd32(e.data.data());
                EXPECT_TRUE(lengths.emplace(id, static_cast<uint32_t>(e.data.size())).second) << "twice: " << id;
            }
            rc = kvbatchRequest(static_cast<uint16_t>(d), q.data(), buffer.data(), static_cast<int32_t>(buffer.size()),
                                BATCH_NEXT);
        }
        EXPECT_EQ(rc, BATE_ERR) << inst().isamerr_cod;
        std::map<uint32_t, uint32_t> want;
        for (uint32_t i = 0; i < 30; ++i) want[i] = variable ? 16 + i % 9 : 16u;
        EXPECT_EQ(lengths, want);
        kvbatchRequest(static_cast<uint16_t>(d), nullptr, nullptr, 0, BATCH_FREE);
        ASSERT_EQ(kvCloseIsamFile(d), 0);
    }
}

}  // namespace
