// SHA-256 and SHA-512 on each of their compression paths: the SHA
// instructions (skipped where there are none), the portable rounds with the
// processor's vector schedule and rotations, with AVX-512VL kept off (the
// AVX2 two-block schedule), with AVX2 kept off as well (SHA-256's SSSE3
// schedule, SHA-512's rounds alone with BMI2), and the plain rounds alone.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "crypto/sha.h"
#include "hex_util.h"

namespace {

enum class ShaPath { Instructions, Portable, PortableNoAvx512, PortableNoAvx2, Plain };

void select(ShaPath path)
{
    kvShaForcePortable(path != ShaPath::Instructions);
    kvShaForceNoAvx512(path == ShaPath::PortableNoAvx512);
    kvShaForceNoAvx2(path == ShaPath::PortableNoAvx2);
    kvShaForcePlain(path == ShaPath::Plain);
}

class ShaPaths : public ::testing::TestWithParam<ShaPath> {
protected:
    void SetUp() override
    {
        select(GetParam());
        if (GetParam() == ShaPath::Instructions && !kvShaUsesHardware())
            GTEST_SKIP() << "no SHA instructions on this processor";
    }
    void TearDown() override { select(ShaPath::Instructions); }
};

// The digest of msg fed in pieces of the given sizes (the rest in one).
std::string digest(uint32_t size, const std::string& msg, const std::vector<size_t>& pieces = {})
{
    ShaContext c;
    EXPECT_EQ(kvShaInit(&c, size), 0);
    size_t at = 0;
    for (size_t n : pieces) {
        kvShaUpdate(&c, msg.data() + at, uint32_t(n));
        at += n;
    }
    kvShaUpdate(&c, msg.data() + at, uint32_t(msg.size() - at));
    uint8_t d[64];
    kvShaFinal(d, &c);
    return hex(d, size);
}

} // namespace

INSTANTIATE_TEST_SUITE_P(All, ShaPaths,
                         ::testing::Values(ShaPath::Instructions, ShaPath::Portable, ShaPath::PortableNoAvx512,
                                           ShaPath::PortableNoAvx2, ShaPath::Plain),
                         [](const auto& info) {
                             switch (info.param) {
                             case ShaPath::Instructions:
                                 return "Instructions";
                             case ShaPath::Portable:
                                 return "Portable";
                             case ShaPath::PortableNoAvx512:
                                 return "PortableNoAvx512";
                             case ShaPath::PortableNoAvx2:
                                 return "PortableNoAvx2";
                             default:
                                 return "Plain";
                             }
                         });

// A two-block schedule that failed its start check would fall back to the
// rounds alone and every digest would still be right: where the processor
// has AVX2 and BMI2 the schedule must really run on the paths that allow it.
TEST_P(ShaPaths, TwoBlockScheduleRunsWhereTheProcessorHasIt)
{
    const bool present = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2");
    const ShaPath p = GetParam();
    const bool allowed = p == ShaPath::Portable || p == ShaPath::PortableNoAvx512;
    // SHA-512 has no SHA instructions; SHA-256 leaves them only when forced
    // or where there are none.
    EXPECT_EQ(kvShaUsesTwoBlockSchedule(64), present && (allowed || p == ShaPath::Instructions));
    EXPECT_EQ(kvShaUsesTwoBlockSchedule(32), present && (allowed || (p == ShaPath::Instructions && !kvShaUsesHardware())));
}

TEST_P(ShaPaths, Fips180Examples)
{
    EXPECT_EQ(kvShaUsesHardware(), GetParam() == ShaPath::Instructions);
    const std::string two_blocks_256 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    const std::string two_blocks_512 =
        "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrs"
        "mnopqrstnopqrstu";
    const std::string million(1000000, 'a');
    const struct {
        uint32_t size;
        const std::string& msg;
        const char* want;
    } cases[] = {
        {32, "", "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"},
        {32, "abc", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
        {32, two_blocks_256, "248D6A61D20638B8E5C026930C3E6039A33CE45964FF2167F6ECEDD419DB06C1"},
        {32, million, "CDC76E5C9914FB9281A1C7E284D73E67F1809A48A497200E046D39CCC7112CD0"},
        {64, "abc",
         "DDAF35A193617ABACC417349AE20413112E6FA4E89A97EA20A9EEEE64B55D39A2192992A274FC1A836BA3C23A3FEEBBD"
         "454D4423643CE80E2A9AC94FA54CA49F"},
        {64, two_blocks_512,
         "8E959B75DAE313DA8CF4F72814FC143F8F7779C6EB9F7FA17299AEADB6889018501D289E4900F7E4331B99DEC4B5433A"
         "C7D329EEB6DD26545E96E55B874BE909"},
        {64, million,
         "E718483D0CE769644E2E42C7BC15B4638E1F98B13B2044285632A803AFA973EBDE0FF244877EA60A4CB0432CE577C31B"
         "EB009C5C2C49AA2E4EADB217AD8CC09B"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(digest(c.size, c.msg), c.want) << c.size << " bytes of " << c.msg.size();
}

// Random messages of every length around the block sizes and several
// blocks long, in random pieces, against the plain rounds fed in one call:
// runs of whole blocks inside one update and blocks completed from the
// buffer both go through the path under test.
TEST_P(ShaPaths, RandomMessagesInPiecesMatchThePlainRounds)
{
    std::mt19937 rng(1216);
    for (uint32_t size : {32u, 64u}) {
        for (size_t len : {0, 1, 55, 56, 63, 64, 65, 111, 112, 127, 128, 129, 1000, 4096 + 17}) {
            std::string msg(len, '\0');
            for (char& ch : msg)
                ch = char(rng());
            select(ShaPath::Plain);
            const std::string want = digest(size, msg);
            select(GetParam());
            std::vector<size_t> pieces;
            for (size_t at = 0; at < len;) {
                size_t n = rng() % (len - at + 1);
                pieces.push_back(n);
                at += n;
                if (n == 0)
                    break;
            }
            EXPECT_EQ(digest(size, msg, pieces), want) << size << " length " << len;
            EXPECT_EQ(digest(size, msg), want) << size << " length " << len;
        }
    }
}
