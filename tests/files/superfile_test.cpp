// Superfile hosts and their members: the host and its directory index, the
// member's unit, create, open, I/O through the host, close, delete and
// rename, with a model of the directory checked after every change.
#include <gtest/gtest.h>

#include <cstring>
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
        std::snprintf(key, sizeof key, "k%05d", i);
        ASSERT_EQ(ADDKEYPOS(6, key, pos[i], 0), 0) << i;
    }
    ASSERT_EQ(CLOSEFILE(5, 0), 0);
    ASSERT_EQ(CLOSEFILE(6, 0), 0);
    ASSERT_EQ(OPENFILE(5, member("CUST").c_str(), 0), 0);
    ASSERT_EQ(OPENFILE(6, member("CUSTIX").c_str(), 0), 0);
    for (int i = 0; i < 5; ++i) {
        char rec[32] = {};
        ASSERT_EQ(READREC(5, pos[i], rec), 0);
        char want[32] = {};
        std::snprintf(want, sizeof want, "record %d", i);
        EXPECT_STREQ(rec, want);
        char key[8] = {};
        std::snprintf(key, sizeof key, "k%05d", i);
        inst().high_word = 0;
        EXPECT_EQ(EQLKEY(6, key), pos[i]);
    }
    check_model();
    EXPECT_EQ(CLOSEFILE(kHost, 0), 0);
    EXPECT_EQ(fcb(5)->status, kFcbFree);
    EXPECT_EQ(fcb(6)->status, kFcbFree);
}
