// The file-information operations nothing else calls: member names of a
// host by position, raw attributes, number states and free pairs, the size
// line of the status log and the identity-word copy.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "files/fileinfo.h"
#include "superfile_fixture.h"

namespace {

using FileInfoExtraTest = SuperfileTest;

TEST_F(FileInfoExtraTest, MemberNamesInDirectoryOrder)
{
    create_host();
    int16_t number = 10;
    for (const char* name : {"ZULU", "ALPHA", "MIKE"})
        ASSERT_EQ(CREATEDATFIL(number++, member(name).c_str(), 32, 0, 0), 0) << name << " " << inst().uerr_cod;
    char buffer[64];
    const char* want[] = {"ALPHA", "MIKE", "ZULU"};
    for (int n = 1; n <= 3; ++n) {
        ASSERT_EQ(kvGetMemberName(kHost, buffer, sizeof buffer, n), 0) << n;
        EXPECT_STREQ(buffer, want[n - 1]);
    }
    EXPECT_EQ(kvGetMemberName(kHost, buffer, sizeof buffer, 4), 101);
    EXPECT_EQ(kvGetMemberName(kHost, buffer, sizeof buffer, 0), 116);
    EXPECT_EQ(kvGetMemberName(kHost, buffer, 4, 1), 153);   // "ALPHA" needs 6
    EXPECT_EQ(kvGetMemberName(kHost, nullptr, 64, 1), 540);
    EXPECT_EQ(kvGetMemberName(kHost + 1, buffer, sizeof buffer, 1), 411);   // the directory is no host
}

TEST_F(FileInfoExtraTest, AttributesStatesPairsAndIdentityWords)
{
    const std::string p = path("plain.dat");
    ASSERT_EQ(CREATEDATFILX(5, p.c_str(), 32, 0, 0, 0, nullptr, nullptr, kvXcreDefaults()), 0);
    FCB* f = fcb(5);
    xset32(f, 304, 0x04030201u);
    xset32(f, 308, 0x08070605u);
    uint8_t bytes[8] = {};
    int32_t size = 8;
    ASSERT_EQ(kvGetFileAttr(5, 0, bytes, &size), 0);
    EXPECT_EQ(size, 8);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(bytes[i], i + 1);
    size = 4;
    EXPECT_EQ(kvGetFileAttr(5, 0, bytes, &size), 153);
    EXPECT_EQ(size, 8);
    size = 1;
    ASSERT_EQ(kvGetFileAttr(5, 1, bytes, &size), 0);
    EXPECT_EQ(bytes[0], (xget32(f, xhdroff::kFileFeatures) & 0x40000u) ? 1 : 0);
    EXPECT_EQ(kvGetFileAttr(5, 2, bytes, &size), 116);
    EXPECT_EQ(kvGetFileAttr(5, 0, nullptr, &size), 540);

    EXPECT_EQ(kvFileNumberState(5), 46);
    EXPECT_EQ(kvFileNumberState(6), 0);
    EXPECT_EQ(kvFileNumberState(-1), 22);
    EXPECT_EQ(kvFileNumberState(static_cast<int16_t>(inst().file_table_size)), 22);
    // 5 is in use: below 7 the highest free pair is 3, 4; below 5 it is 3, 4
    // as well, and below 4 it is 2, 3
    EXPECT_EQ(kvFindFreePair(7), 3);
    EXPECT_EQ(kvFindFreePair(8), 6);
    EXPECT_EQ(kvFindFreePair(4), 2);
    EXPECT_EQ(kvFindFreePair(1), -1);

    const std::string q = path("other.dat");
    ASSERT_EQ(CREATEDATFILX(7, q.c_str(), 32, 0, 0, 0, nullptr, nullptr, kvXcreDefaults()), 0);
    kvCopyFileId(fcb(7), f);
    EXPECT_EQ(hget32(fcb(7), hdroff::kFileId), hget32(f, hdroff::kFileId));
    EXPECT_EQ(hget32(fcb(7), hdroff::kFileId2), hget32(f, hdroff::kFileId2));
    EXPECT_EQ(hget32(fcb(7), hdroff::kCreateTime), hget32(f, hdroff::kCreateTime));

    kvLogSizeMB(0, "segment %s size", 3 * 1048576 + 524288);   // the text is no format
    EXPECT_TRUE(log_has("segment %s size 3.5 MB"));
}

}  // namespace
