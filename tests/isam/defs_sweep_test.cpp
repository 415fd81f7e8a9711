// Damaged definition blocks: every truncation and single-byte change of a
// golden image, and seeded mutations, each in a buffer of exactly its
// length (heap blocks, so that the sanitizer build sees a read past one).
// The engine must give an error code or what the independent codec reads.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/alloc.h"
#include "defs_fixture.h"
#include "files/defblocks.h"
#include "ifil_fixture.h"

namespace {

// The engine's unpack of image (mode 2: an exact heap copy it frees) next
// to the codec's decode: both refuse, or both give the same definition.
void check_unpack(const std::vector<uint8_t>& image, EngineInstanceState& inst, const std::string& what)
{
    auto* copy = static_cast<uint8_t*>(kvHeapCalloc(image.size(), 1));
    if (!image.empty()) std::memcpy(copy, image.data(), image.size());
    char data_ext[9] = {};
    char index_ext[9] = {};
    uint32_t length = 0;
    inst.uerr_cod = 0;
    IFIL* f = kvifilunpackx(copy, data_ext, index_ext, 0x1, uint32_t(image.size()), &length, 2);
    std::optional<ifilcodec::Def> model = ifilcodec::decode(image);
    if (f == nullptr) {
        EXPECT_NE(inst.uerr_cod, 0) << what;
        EXPECT_FALSE(model.has_value()) << what;
        return;
    }
    ifilcodec::Def got = ifilfix::to_def(*f, data_ext, index_ext);
    kvHeapFree(f);
    ASSERT_TRUE(model.has_value()) << what;
    // the array's presence word is stored, not read
    model->index_array = !model->indexes.empty();
    model->mark = 1;   // nor is the first word
    EXPECT_EQ(got, *model) << what;
}

TEST(DefsSweep, UnpackOfDamagedDefinitions)
{
    ScratchInstance scratch;
    EngineInstanceState& inst = scratch.state();
    const std::vector<uint8_t> golden = ifilfix::golden_bytes();
    for (size_t cut = 0; cut <= golden.size(); ++cut)
        check_unpack(std::vector<uint8_t>(golden.begin(), golden.begin() + long(cut)), inst, "cut " + std::to_string(cut));
    for (size_t at = 0; at < golden.size(); ++at) {
        for (uint8_t change : {0x01, 0x80, 0xFF}) {
            std::vector<uint8_t> image = golden;
            image[at] ^= change;
            check_unpack(image, inst, "byte " + std::to_string(at) + " ^ " + std::to_string(change));
        }
        std::vector<uint8_t> image = golden;
        image[at] = 0;
        check_unpack(image, inst, "byte " + std::to_string(at) + " = 0");
    }
    std::mt19937 rng(20261216);
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> image = golden;
        const int changes = 1 + int(rng() % 4);
        for (int c = 0; c < changes; ++c) image[rng() % image.size()] = uint8_t(rng());
        if (rng() % 3 == 0) image.resize(rng() % image.size());
        check_unpack(image, inst, "round " + std::to_string(round));
    }
}

// A file whose names block is stored damaged through the block store.
class DodaSweep : public DefsFileTest {
protected:
    static constexpr uint32_t kFields = 44;
    void SetUp() override
    {
        DefsFileTest::SetUp();
        create_cust(64);
        // enough long names that the list lies above the pooled sizes and
        // is read into a heap block of its own length
        names_.resize(kFields);
        doda_.resize(kFields);
        for (uint32_t i = 0; i < kFields; ++i) {
            doda_[i].ftype = i % 3 == 0 ? KV_INT4 : KV_CHAR;
            doda_[i].flen = i % 3 == 0 ? 0 : 3;
            if (i % 7 == 6) continue;
            names_[i] = std::string(230 + i % 10, char('a' + i % 26));
            doda_[i].fsymb = names_[i].data();
        }
        ASSERT_EQ(kvPutDoda(kNo, doda_.data(), int32_t(kFields)), 0);
        const int32_t n = kvGetDoda(kNo, 0, nullptr, 2);
        ASSERT_GT(n, 8192);
        golden_.resize(size_t(n));
        ASSERT_EQ(kvGetDoda(kNo, n, golden_.data(), 2), n);
    }
    // The names the first kFields entries of a list give, or nullopt when
    // one of them does not lie inside it.
    static std::optional<std::vector<std::optional<std::string>>> first_names(const std::vector<uint8_t>& list)
    {
        std::vector<std::optional<std::string>> out;
        size_t at = 0;
        for (uint32_t i = 0; i < kFields; ++i) {
            if (at >= list.size()) return std::nullopt;
            const size_t n = list[at];
            if (n == 0 || n > list.size() - at || (n > 1 && list[at + n - 1] != 0)) return std::nullopt;
            // a name ends at its first NUL
            out.push_back(n == 1 ? std::nullopt
                                 : std::optional<std::string>(std::string(reinterpret_cast<const char*>(&list[at + 1]))));
            at += n;
        }
        return out;
    }
    void check(const std::vector<uint8_t>& list, const std::string& what)
    {
        std::vector<uint8_t> copy = list;
        DefBlockDescriptor d{copy.data(), uint32_t(copy.size()), uint32_t(golden_.size()), 2, 1};
        ASSERT_EQ(kvputdef(kNo, &d, 0), 0) << what;

        // mode 4
        const auto model = first_names(list);
        inst().uerr_cod = 0;
        const int32_t needed = kvGetDoda(kNo, 0, nullptr, 4);
        if (list.empty()) {
            EXPECT_EQ(needed, 0) << what;
            EXPECT_EQ(inst().uerr_cod, 438) << what;
        } else if (!model) {
            EXPECT_EQ(needed, 0) << what;
            EXPECT_EQ(inst().uerr_cod, 198) << what;
        } else {
            ASSERT_EQ(needed, int32_t((kFields + 1) * 48 + list.size())) << what;
            std::vector<uint8_t> out(static_cast<size_t>(needed));
            ASSERT_EQ(kvGetDoda(kNo, needed, out.data(), 4), needed) << what;
            const auto* doda = reinterpret_cast<const DODA*>(out.data());
            for (uint32_t i = 0; i < kFields; ++i) {
                const auto& name = (*model)[i];
                EXPECT_EQ(doda[i].fsymb != nullptr, name.has_value()) << what << " field " << i;
                if (doda[i].fsymb != nullptr && name) {
                    EXPECT_EQ(std::string(doda[i].fsymb), *name) << what;
                }
            }
        }

        // kvReadDoda: only a list sound from end to end, with a zero behind
        auto* got = static_cast<uint8_t*>(kvReadDoda(kNo));
        const bool sound = !list.empty() && ifilcodec::decode_names(list).has_value();
        EXPECT_EQ(got != nullptr, sound) << what;
        if (got != nullptr) {
            EXPECT_EQ(std::memcmp(got, list.data(), list.size()), 0) << what;
            EXPECT_EQ(got[list.size()], 0) << what;
        } else if (!list.empty()) {
            EXPECT_EQ(inst().uerr_cod, 198) << what;
        }
        kvFree(got);
    }
    std::vector<std::string> names_;
    std::vector<DODA> doda_;
    std::vector<uint8_t> golden_;
};

TEST_F(DodaSweep, DamagedNameLists)
{
    check(golden_, "golden");
    // truncations: every one near the end, a sample before
    for (size_t cut = 0; cut < golden_.size(); cut += cut + 600 < golden_.size() ? 97 : 1)
        check(std::vector<uint8_t>(golden_.begin(), golden_.begin() + long(cut)), "cut " + std::to_string(cut));
    // every length byte and NUL, and a sample of the text, changed
    for (size_t at = 0; at < golden_.size(); ++at) {
        const bool structural = golden_[at] < 'a' || at + 1 == golden_.size();
        if (!structural && at % 101 != 0) continue;
        for (uint8_t value : {uint8_t(0), uint8_t(1), uint8_t(golden_[at] + 1), uint8_t(golden_[at] - 1), uint8_t(0xFF)}) {
            std::vector<uint8_t> list = golden_;
            list[at] = value;
            check(list, "byte " + std::to_string(at) + " = " + std::to_string(value));
        }
    }
    std::mt19937 rng(7);
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> list = golden_;
        const int changes = 1 + int(rng() % 3);
        for (int c = 0; c < changes; ++c) list[rng() % list.size()] = uint8_t(rng() % 8 == 0 ? 0 : rng());
        if (rng() % 4 == 0) list.resize(golden_.size() - rng() % 300);
        check(list, "round " + std::to_string(round));
    }
}

}  // namespace
