// Superfile hosts and their members: the host and its directory index, the
// member's unit, create, open, I/O through the host, close, delete and
// rename, with a model of the directory checked after every change.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "files/keyinsert.h"
#include "files/records.h"
#include "superfile_fixture.h"

TEST_F(SuperfileTest, NamingRules)
{
    EXPECT_EQ(kvsupsep("DATA!CUST"), 4);
    EXPECT_EQ(kvsupsep("!CUST"), 0);
    EXPECT_EQ(kvsupsep("DATA"), 0);
    EXPECT_EQ(kvsupsep(nullptr), 0);
    // without an open host the key is blank and 0 comes back
    uint8_t key[kMemberKeyBytes];
    EXPECT_EQ(kvmbrkey("DATA!CUST", 4, kHost, key), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(key), kMemberKeyBytes), std::string(kMemberKeyBytes, ' '));
}

TEST_F(SuperfileTest, HostAndDirectoryIndex)
{
    create_host();
    FCB* host = fcb(kHost);
    FCB* dir = fcb(kHost + 1);
    EXPECT_EQ(hdr_superrole(host), 1);
    EXPECT_EQ(hdr_filetype(host), 2);
    EXPECT_EQ(host->host, dir);
    EXPECT_EQ(dir->host, host);
    EXPECT_EQ(dir->status, kFcbOpen);
    EXPECT_EQ(hdr_superrole(dir), 6);
    EXPECT_EQ(hget32(dir, hdroff::kMemberId), 1u);
    EXPECT_EQ(hget16(dir, hdroff::kKeyLen), kvmbrkeyk());
    EXPECT_EQ(hget32(host, hdroff::kMemberCounter), 1u);
    EXPECT_EQ(hget32(host, hdroff::kDirPos), hdr_position(dir));
    EXPECT_EQ(inst().physical_files_open, 1);

    uint8_t key[kMemberKeyBytes];
    EXPECT_EQ(kvmbrkey("DATA!CUST", 4, kHost, key), 4);
    std::string expected = "CUST" + std::string(kMemberKeyBytes - 4, static_cast<char>(dir->hdr[hdroff::kPadByte]));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(key), kMemberKeyBytes), expected);
    EXPECT_EQ(kvmbrkeylen(key, host), kvmbrkeyk());

    ASSERT_EQ(CLOSEFILE(kHost, 0), 0);
    EXPECT_EQ(dir->status, kFcbFree);
    EXPECT_EQ(inst().physical_files_open, 0);
    // on disk: the directory's header is where the host says, in a unit of
    // whole pages behind a nameless stored name
    const std::vector<uint8_t> file = host_bytes();
    const hdrcodec::Header hh = hdrcodec::decode(std::vector<uint8_t>(file.begin(), file.begin() + 512));
    EXPECT_EQ(hh.super_role, 1);
    EXPECT_EQ(hh.member_counter, 1u);
    const hdrcodec::Header dh =
        hdrcodec::decode(std::vector<uint8_t>(file.begin() + hh.dir_pos, file.begin() + hh.dir_pos + 512));
    EXPECT_EQ(dh.super_role, 6);
    EXPECT_EQ(dh.member_id, 1u);
    EXPECT_EQ(dh.hdr_pos, hh.dir_pos);
    EXPECT_EQ(dh.key_len, kvmbrkeyk());
    const uint64_t unit = hh.dir_pos - kvmbrkeyk() - kVarHdrSuper;
    EXPECT_EQ(unit % 2048, 0u);
    EXPECT_EQ(rd16(&file[unit]), VR_ACTIVE_MARK);

    ASSERT_EQ(OPENFILE(kHost, host_path().c_str(), 0), 0);
    EXPECT_EQ(fcb(kHost + 1)->status, kFcbOpen);
    EXPECT_EQ(CLOSEFILE(kHost, 0), 0);
}

TEST_F(SuperfileTest, MemberLifecycle)
{
    create_host();
    ASSERT_EQ(add_data(5, "CUST", 32), 0);
    check_model();
    ASSERT_EQ(add_index(6, "CUSTIX", 8), 0);
    check_model();

    // records of the data member go through the host
    uint32_t pos[5];
    for (int i = 0; i < 5; ++i) {
        inst().high_word = 0;
        pos[i] = NEWREC(5);
        ASSERT_NE(pos[i], 0u) << inst().uerr_cod;
        char rec[32] = {};
        std::snprintf(rec, sizeof rec, "record %d", i);
        ASSERT_EQ(WRITEREC(5, pos[i], rec), 0);
        char key[8] = {};
        std::snprintf(key, sizeof key, "k%05u", static_cast<unsigned>(i) % 100000u);
        ASSERT_EQ(ADDKEYPOS(6, key, pos[i], 0), 0) << i;
    }
    // the records wait in the host's cache pages and reach the host's file
    // when the host's cache is flushed
    const std::string first = "record 0";
    auto on_disk = [&] {
        const std::vector<uint8_t> file = host_bytes();
        return file.size() >= pos[0] + kVarHdrSuper + first.size() &&
               std::memcmp(&file[pos[0] + kVarHdrSuper], first.data(), first.size()) == 0;
    };
    EXPECT_FALSE(on_disk());
    ASSERT_EQ(kvflushcache(fcb(kHost), -1), 0);
    EXPECT_TRUE(on_disk());

    // closed host: opening a member opens the host first, in a free number
    // at the top of the table
    ASSERT_EQ(CLOSEFILE(kHost, 0), 0);
    EXPECT_EQ(fcb(5)->status, kFcbFree);
    EXPECT_EQ(fcb(6)->status, kFcbFree);
    ASSERT_EQ(OPENFILE(5, member("CUST").c_str(), 0), 0);
    const int16_t top = kvfindopen(host_path().c_str());
    ASSERT_GT(top, 6);
    EXPECT_EQ(fcb(5)->host, fcb(top));
    ASSERT_EQ(CLOSEFILE(top, 0), 0);
    ASSERT_EQ(OPENFILE(kHost, host_path().c_str(), 0), 0);
    ASSERT_EQ(OPENFILE(5, member("CUST").c_str(), 0), 0);
    ASSERT_EQ(OPENFILE(6, member("CUSTIX").c_str(), 0), 0);
    for (int i = 0; i < 5; ++i) {
        char rec[32] = {};
        ASSERT_EQ(READREC(5, pos[i], rec), 0);
        char want[32] = {};
        std::snprintf(want, sizeof want, "record %d", i);
        EXPECT_STREQ(rec, want);
        char key[8] = {};
        std::snprintf(key, sizeof key, "k%05u", static_cast<unsigned>(i) % 100000u);
        inst().high_word = 0;
        EXPECT_EQ(EQLKEY(6, key), pos[i]);
    }
    check_model();
    EXPECT_EQ(CLOSEFILE(kHost, 0), 0);
    EXPECT_EQ(fcb(5)->status, kFcbFree);
    EXPECT_EQ(fcb(6)->status, kFcbFree);

    // a member created while its host is closed opens the host first
    ASSERT_EQ(CREATEDATFIL(5, member("LATE").c_str(), 16, 0, 0), 0);
    const int16_t host = kvfindopen(host_path().c_str());
    ASSERT_GT(host, 6);
    EXPECT_EQ(fcb(5)->host, fcb(host));
    EXPECT_EQ(hget32(fcb(host), hdroff::kMemberCounter), 4u);
    EXPECT_EQ(CLOSEFILE(host, 0), 0);
}

// Deleting a member inside the host: the key goes, the unit is marked free
// in place and the host keeps its size; the other members are untouched.
TEST_F(SuperfileTest, DeleteInsideTheHost)
{
    create_host();
    ASSERT_EQ(add_data(5, "A", 40), 0);
    ASSERT_EQ(add_index(6, "B", 10), 0);
    ASSERT_EQ(add_data(7, "C", 40, 0x4), 0);
    check_model();
    const uint64_t unit_a = model_["A"].pos - kvmbrkeyk() - kVarHdrSuper;
    ASSERT_EQ(CLOSEFILE(5, 0), 0);
    kvflushcache(fcb(kHost), -1);
    const size_t size = host_bytes().size();

    EXPECT_EQ(kvmbrdelete(fcb(kHost), member("A").c_str()), 0);
    model_.erase("A");
    check_model();
    const std::vector<uint8_t> file = host_bytes();
    EXPECT_EQ(file.size(), size);
    EXPECT_EQ(rd16(&file[unit_a]), VR_FREE_MARK);
    EXPECT_EQ(OPENFILE(5, member("A").c_str(), 0), 12);
    EXPECT_EQ(fcb(5)->status, kFcbFree);
    // a second delete finds nothing
    EXPECT_EQ(kvmbrdelete(fcb(kHost), member("A").c_str()), 67);
    // the name can be used again
    ASSERT_EQ(add_data(5, "A", 16), 0);
    check_model();
    EXPECT_EQ(CLOSEFILE(kHost, 0), 0);
}

TEST_F(SuperfileTest, RenameInsideTheHost)
{
    create_host();
    ASSERT_EQ(add_data(5, "A", 32), 0);
    ASSERT_EQ(add_data(6, "Z", 32), 0);
    inst().high_word = 0;
    const uint32_t pos = NEWREC(5);
    ASSERT_NE(pos, 0u);
    char rec[32] = "kept across the rename";
    ASSERT_EQ(WRITEREC(5, pos, rec), 0);

    ASSERT_EQ(kvrenmbr(5, "A", "B"), 0);
    EXPECT_EQ(std::string(fcb(5)->name), member("B"));
    model_["B"] = model_["A"];
    model_.erase("A");
    check_model();

    // a name already in the directory: the add's duplicate code, and the
    // old name stays
    EXPECT_EQ(kvrenmbr(5, "B", "Z"), 2);
    EXPECT_EQ(std::string(fcb(5)->name), member("B"));
    check_model();
    // a current name the directory does not know
    EXPECT_EQ(kvrenmbr(5, "Q", "R"), 67);
    check_model();

    ASSERT_EQ(CLOSEFILE(5, 0), 0);
    EXPECT_EQ(OPENFILE(5, member("A").c_str(), 0), 12);
    ASSERT_EQ(OPENFILE(5, member("B").c_str(), 0), 0);
    char back[32] = {};
    ASSERT_EQ(READREC(5, pos, back), 0);
    EXPECT_STREQ(back, rec);
    EXPECT_EQ(CLOSEFILE(kHost, 0), 0);
}

// The refusals of member create and rename, each leaving the directory as
// the model says.
TEST_F(SuperfileTest, Refusals)
{
    create_host();
    ASSERT_EQ(add_data(5, "A", 32), 0);
    ASSERT_EQ(add_index(6, "I", 8), 0);
    const std::string plain = path("plain.dat");
    ASSERT_EQ(CREATEDATFIL(9, plain.c_str(), 32, 0, 0), 0);

    struct Case {
        const char* what;
        int16_t code;
        std::function<int16_t()> call;
    };
    const std::vector<Case> cases = {
        {"data member name in use", 19, [&] { return CREATEDATFIL(7, member("A").c_str(), 32, 0, 0); }},
        {"index member name in use", 18,
         [&] { return CREATEIDXFILX(7, member("I").c_str(), 8, 0, 0, 0, 0, 0, 0, nullptr, nullptr, kvXcreDefaults()); }},
        {"member number in use", 46, [&] { return CREATEDATFIL(6, member("N").c_str(), 32, 0, 0); }},
        {"a member cannot be a host", 414, [&] { return CREATEDATFIL(7, member("H").c_str(), 0, 0, 0x200); }},
        {"member of a plain file", 411, [&] { return CREATEDATFIL(7, (plain + "!X").c_str(), 32, 0, 0); }},
        {"kind the host lacks (data)", 419, [&] { return CREATEDATFIL(7, member("K").c_str(), 32, 0, 0x20); }},
        {"kind the host lacks (index)", 419,
         [&] { return CREATEIDXFILX(7, member("K").c_str(), 8, 0, 0, 0, 0, 0x10, 0, nullptr, nullptr, kvXcreDefaults()); }},
        {"direct create on a plain file", 411,
         [&] { return kvcrembr(0, 9, 7, "x!y", reinterpret_cast<const uint8_t*>(std::string(255, ' ').c_str()), 32,
                               kMemberDataKeyType, 0, 0, 0); }},
        {"member number beyond every table", 22,
         [&] { uint8_t key[kMemberKeyBytes]; kvmbrkey(member("Y").c_str(), static_cast<int32_t>(host_path().size()), kHost, key);
               return kvcrembr(0, kHost, -1, member("Y").c_str(), key, 32, kMemberDataKeyType, 0, 0, 0); }},
        {"rename of a plain file", 48, [&] { return kvrenmbr(9, "plain", "other"); }},
        {"rename to a name the host path cannot hold", 418,
         [&] { return kvrenmbr(5, "A", std::string(255, 'n').c_str()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint64_t end = hget64(fcb(kHost), hdroff::kNumrec);
        const uint32_t members = hget32(fcb(kHost), hdroff::kMemberCounter);
        EXPECT_EQ(c.call(), c.code);
        EXPECT_EQ(inst().uerr_cod, static_cast<uint16_t>(c.code));
        check_model();
        EXPECT_EQ(fcb(7)->status, kFcbFree);
        EXPECT_EQ(hget32(fcb(kHost), hdroff::kMemberCounter), members);
        EXPECT_EQ(hget64(fcb(kHost), hdroff::kNumrec), end) << "a refused member takes no space";
    }
    // a member opened shared is not renamed
    ASSERT_EQ(CLOSEFILE(5, 0), 0);
    ASSERT_EQ(OPENFILE(5, member("A").c_str(), 0x1), 0);
    EXPECT_EQ(kvrenmbr(5, "A", "B"), 62);
    check_model();
    EXPECT_EQ(CLOSEFILE(kHost, 0), 0);
    EXPECT_EQ(CLOSEFILE(9, 0), 0);
}

// A member whose stored-name length (header offset 96) is not the
// directory key length is not renamed: the rename would write the name over
// the unit header in front of it.
TEST_F(SuperfileTest, RenameRefusesAStoredNameOfAnotherLength)
{
    create_host();
    ASSERT_EQ(add_data(5, "A", 32), 0);
    const uint64_t unit = model_["A"].pos - kvmbrkeyk() - kVarHdrSuper;
    hset16(fcb(5), hdroff::kMaxNameLen, static_cast<uint16_t>(kvmbrkeyk() + 4));
    EXPECT_EQ(kvrenmbr(5, "A", "B"), 418);
    hset16(fcb(5), hdroff::kMaxNameLen, static_cast<uint16_t>(kvmbrkeyk()));
    check_model();
    kvflushcache(fcb(kHost), -1);
    const std::vector<uint8_t> file = host_bytes();
    EXPECT_EQ(rd16(&file[unit]), VR_ACTIVE_MARK);
    EXPECT_EQ(CLOSEFILE(kHost, 0), 0);
}

// With a member-name limit of 128 (small pages) the directory keys are 128
// bytes: a longer member name is refused, one of 128 fits.
TEST_F(SuperfileTest, MemberNameLimit)
{
    inst().max_member_name = 128;
    create_host();
    EXPECT_EQ(hget16(fcb(kHost + 1), hdroff::kKeyLen), 128);
    EXPECT_EQ(add_data(5, std::string(129, 'L'), 32), 418);
    EXPECT_EQ(fcb(5)->status, kFcbFree);
    ASSERT_EQ(add_data(5, std::string(128, 'L'), 32), 0);
    check_model();
    EXPECT_EQ(CLOSEFILE(kHost, 0), 0);
}

namespace {

std::string record_text(int member, int rec)
{
    return "member " + std::to_string(member) + " record " + std::to_string(rec);
}

std::string key_text(int member, int key)
{
    char k[24];
    std::snprintf(k, sizeof k, "%03d%05d", member % 1000, key % 100000);
    return std::string(k, 8);
}

}  // namespace

// A host with 100 members of every kind (fixed and variable-length data,
// indexes, some grown over several nodes) closed and opened again: every
// member's records and keys are as written, the directory as the model.
TEST_F(SuperfileTest, HundredMembersSurviveCloseAndReopen)
{
    create_host();
    std::map<int, std::vector<uint32_t>> records;
    std::map<int, int> keys;
    auto name = [](int i) { return "M" + std::to_string(i); };
    for (int i = 0; i < 100; ++i) {
        SCOPED_TRACE(i);
        const int16_t n = static_cast<int16_t>(5 + i % 3);
        if (i % 2 == 0) {
            const bool variable = i % 4 == 2;
            ASSERT_EQ(add_data(n, name(i), 48, variable ? 0x4 : 0), 0) << inst().uerr_cod;
            for (int r = 0; r < 3; ++r) {
                char rec[48] = {};
                const std::string text = record_text(i, r);
                std::memcpy(rec, text.data(), text.size());
                inst().high_word = 0;
                const uint32_t pos = variable ? NEWVARREC(n, sizeof rec) : NEWREC(n);
                ASSERT_NE(pos, 0u) << inst().uerr_cod;
                ASSERT_EQ(variable ? WRITEVARREC(n, pos, rec, sizeof rec) : WRITEREC(n, pos, rec), 0);
                records[i].push_back(pos);
            }
        } else {
            // some with a further index member in the same unit
            const bool further = i % 10 == 3;
            ASSERT_EQ(add_index(n, name(i), 8, further ? 1 : 0), 0) << inst().uerr_cod;
            if (further) {
                ASSERT_EQ(CREATEIDXMBR(n, 8, 0, 0, 1), 0);
            }
            keys[i] = i % 10 == 1 ? 400 : 20;   // some need several levels
            for (int k = 0; k < keys[i]; ++k) {
                inst().high_word = 0;
                ASSERT_EQ(ADDKEYPOS(static_cast<uint16_t>(n), key_text(i, k).data(), 1000u + k, 0), 0) << k;
                if (further) {
                    ASSERT_EQ(ADDKEYPOS(static_cast<uint16_t>(n + 1), key_text(i + 500, k).data(), 7u + k, 0), 0);
                }
            }
        }
        ASSERT_EQ(CLOSEFILE(n, 0), 0);
    }
    check_model();
    ASSERT_EQ(CLOSEFILE(kHost, 0), 0);
    EXPECT_EQ(inst().physical_files_open, 0);
    EXPECT_EQ(inst().fcbs_open, 0);

    ASSERT_EQ(OPENFILE(kHost, host_path().c_str(), 0), 0);
    check_model();
    for (int i = 0; i < 100; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(OPENFILE(5, member(name(i)).c_str(), 0), 0);
        if (i % 2 == 0) {
            const bool variable = i % 4 == 2;
            EXPECT_EQ(hdr_filetype(fcb(5)), variable ? 2 : 0);
            for (int r = 0; r < 3; ++r) {
                char rec[48] = {};
                inst().high_word = 0;
                ASSERT_EQ(variable ? READVARREC(5, records[i][r], rec, sizeof rec) : READREC(5, records[i][r], rec), 0);
                EXPECT_EQ(std::string(rec), record_text(i, r));
            }
        } else {
            uint8_t key[16] = {};
            int k = 0;
            inst().high_word = 0;
            for (uint32_t pos = FRSKEY(5, key); pos != 0; pos = NXTKEY(5, key), ++k) {
                EXPECT_EQ(std::string(reinterpret_cast<char*>(key), 8), key_text(i, k));
                EXPECT_EQ(pos, 1000u + k);
            }
            EXPECT_EQ(k, keys[i]);
            if (i % 10 == 3) {
                k = 0;
                for (uint32_t pos = FRSKEY(6, key); pos != 0; pos = NXTKEY(6, key), ++k) {
                    EXPECT_EQ(std::string(reinterpret_cast<char*>(key), 8), key_text(i + 500, k));
                    EXPECT_EQ(pos, 7u + k);
                }
                EXPECT_EQ(k, keys[i]);
            }
        }
        ASSERT_EQ(CLOSEFILE(5, 0), 0);
    }
    EXPECT_EQ(CLOSEFILE(kHost, 0), 0);
}

// A host whose directory index cannot be made is deleted again: the number
// after the host's is taken.
TEST_F(SuperfileTest, HostWithoutItsDirectoryIsDeleted)
{
    const std::string other = path("other.dat");
    ASSERT_EQ(CREATEDATFIL(kHost + 1, other.c_str(), 32, 0, 0), 0);
    EXPECT_EQ(CREATEDATFIL(kHost, host_path().c_str(), 0, 0, 0x200), 46);
    EXPECT_EQ(inst().uerr_cod, 46);
    EXPECT_FALSE(std::filesystem::exists(host_path()));
    EXPECT_EQ(fcb(kHost)->status, kFcbFree);
    EXPECT_EQ(fcb(kHost + 1)->status, kFcbOpen);
    EXPECT_STREQ(fcb(kHost + 1)->name, other.c_str());
    EXPECT_EQ(inst().physical_files_open, 1);
    EXPECT_EQ(CLOSEFILE(kHost + 1, 0), 0);
}

// The member's unit: whole pages of 2048 bytes for the unit header, the
// stored name (K bytes) and the headers (128 each, 512 with an extended
// header), less the unit header.
TEST_F(SuperfileTest, UnitLengths)
{
    struct Case {
        const char* what;
        bool standard;
        int16_t further;
        uint32_t unit;
    };
    const std::vector<Case> cases = {
        {"standard header, a data member: 18 + K + 128 in one page", true, -1, 2030},
        {"extended header, a data member: 18 + K + 512", false, -1, 2030},
        {"extended header, an index and one further member", false, 1, 2030},
        {"extended header, an index and three further members", false, 3, 4096 - 18},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        inst().create_std_headers = c.standard ? 1 : 0;
        create_host();
        ASSERT_EQ(hdr_is_extended(fcb(kHost)), !c.standard);
        const int16_t rc = c.further < 0 ? add_data(5, "U", 32) : add_index(5, "U", 8, c.further);
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(hdr_is_extended(fcb(5)), !c.standard) << "a member has its host's header kind";
        ASSERT_EQ(CLOSEFILE(kHost, 0), 0);
        const std::vector<uint8_t> file = host_bytes();
        const uint64_t unit = model_["U"].pos - kvmbrkeyk() - kVarHdrSuper;
        EXPECT_EQ(rd32(&file[unit + 6]), c.unit);
        EXPECT_EQ(rd32(&file[unit + 2]), c.unit + kVarHdrSuper);
        model_.clear();
        std::filesystem::remove(host_path());
    }
}

// A member index keeps its nodes in units of the host, each after an
// alignment gap when the member's nodes are page-aligned: the positions a
// split reserves and does not use give the host's end back (not the
// member's, which has no end of its own), nothing is listed, and the
// index's later splits take the host's end again, whether the index uses a
// deleted-node list or not.
TEST_F(SuperfileTest, NodesAMemberIndexReservedAndDidNotUseGiveTheHostsEndBack)
{
    create_host();
    int round = 0;
    for (int16_t flags : {0, 0x10}) {
        SCOPED_TRACE(flags);
        const auto ix = static_cast<int16_t>(5 + round);
        const std::string name = member("RX" + std::to_string(++round));
        ASSERT_EQ(CREATEIDXFILX(ix, name.c_str(), 16, flags, 0, 0, 0, 0, 0, nullptr, nullptr, kvXcreDefaults()), 0)
            << inst().uerr_cod;
        FCB* f = fcb(ix);
        FCB* host = fcb(kHost);
        ASSERT_NE(hget32(f, hdroff::kMemberId), 0u);
        auto key = [](uint32_t i) {
            char k[17];
            std::snprintf(k, sizeof k, "key%013u", i * 7919u % 100003u);
            return std::string(k, 16);
        };
        inst().high_word = 0;
        ASSERT_EQ(ADDKEYPOS(ix, key(0).data(), 1, 0), 0);
        const uint64_t end = hget64(host, hdroff::kNumrec);
        ASSERT_EQ(kvreservenodes(f, 3), 0) << inst().uerr_cod;
        EXPECT_GT(hget64(host, hdroff::kNumrec), end + 3 * f->nodesize);
        kvreleasereserve(f);
        EXPECT_EQ(hget64(host, hdroff::kNumrec), end);
        EXPECT_EQ(hget64(f, hdroff::kDelstk), 0u);
        // the splits that follow grow the host and find every key
        constexpr uint32_t kKeys = 600;
        for (uint32_t i = 1; i < kKeys; ++i) {
            inst().high_word = 0;
            ASSERT_EQ(ADDKEYPOS(ix, key(i).data(), 1 + i, 0), 0) << i << " " << inst().uerr_cod;
        }
        EXPECT_GT(hget64(host, hdroff::kNumrec), end);
        EXPECT_EQ(hget64(f, hdroff::kDelstk), 0u);
        uint32_t walked = 0;
        char out[16];
        inst().high_word = 0;
        for (uint32_t low = FRSKEY(ix, out); low != 0; low = NXTKEY(ix, out)) ++walked;
        EXPECT_EQ(walked, kKeys);
        EXPECT_EQ(inst().uerr_cod, 0);
        ASSERT_EQ(CLOSEFILE(ix, 0), 0);
        ASSERT_EQ(OPENFILE(ix, name.c_str(), 0), 0) << inst().uerr_cod;
        walked = 0;
        for (uint32_t low = LSTKEY(ix, out); low != 0; low = PRVKEY(ix, out)) ++walked;
        EXPECT_EQ(walked, kKeys);
        ASSERT_EQ(CLOSEFILE(ix, 0), 0);
    }
    ASSERT_EQ(CLOSEFILE(kHost, 0), 0);
}
