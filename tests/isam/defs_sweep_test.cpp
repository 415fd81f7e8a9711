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

namespace {

// A file whose layout block is stored damaged through the block store; the
// layout and its names lie above the pooled sizes, so each is read into a
// heap block of its own length.
class LayoutSweep : public DefsFileTest {
protected:
    static constexpr uint32_t kFields = 1400;
    static constexpr uint16_t kReclen = 64;
    void SetUp() override
    {
        DefsFileTest::SetUp();
        create_cust(kReclen);
        names_.resize(kFields);
        std::vector<DODA> doda(kFields);
        for (uint32_t i = 0; i < kFields; ++i) {
            static constexpr uint16_t kTypes[] = {KV_INT4, KV_CHAR, KV_DFLOAT, KV_TIMES_MS, KV_INT2, KV_STRING};
            doda[i].ftype = kTypes[i % 6];
            doda[i].flen = doda[i].ftype == KV_STRING ? 5 : 0;
            if (i % 5 == 4) continue;
            names_[i] = "field" + std::to_string(i);
            doda[i].fsymb = names_[i].data();
        }
        ASSERT_EQ(kvPutDoda(kNo, doda.data(), int32_t(kFields)), 0);
        golden_ = read(1);
        list_ = read(2);
        ASSERT_GT(golden_.size(), 8192u);
        ASSERT_GT(list_.size(), 8192u);
    }
    std::vector<uint8_t> read(int32_t mode)
    {
        const int32_t n = kvGetDoda(kNo, 0, nullptr, mode);
        std::vector<uint8_t> out(size_t(n > 0 ? n : 0));
        if (n > 0) {
            EXPECT_EQ(kvGetDoda(kNo, n, out.data(), mode), n);
        }
        return out;
    }
    // The array mode 4 must give for the layout the file hands out now: the
    // fields with their offsets and names, nullopt when the layout or the
    // names do not describe the fields (198), empty for no fields.
    struct Field {
        uint64_t offset;
        uint16_t type, length;
        std::optional<std::string> name;
    };
    std::optional<std::vector<Field>> model(const std::vector<uint8_t>& w) const
    {
        auto u16 = [&](size_t at) { return uint16_t(w[at] | w[at + 1] << 8); };
        auto u32 = [&](size_t at) { return uint32_t(u16(at) | uint32_t(u16(at + 2)) << 16); };
        if (w.size() < 16) return std::nullopt;
        const uint32_t fields = u32(8), entries = u32(12);
        if (entries > (w.size() - 16) / 6) return std::nullopt;
        std::vector<Field> out;
        uint64_t offset = 0;
        size_t at = 0;
        for (uint32_t e = 0; e < entries && out.size() < fields; ++e) {
            if (at >= list_.size()) return std::nullopt;
            const size_t n = list_[at];
            if (n == 0 || n > list_.size() - at || (n > 1 && list_[at + n - 1] != 0)) return std::nullopt;
            std::optional<std::string> name;
            if (n > 1) name = std::string(reinterpret_cast<const char*>(&list_[at + 1]));
            at += n;
            const size_t p = 16 + 6 * size_t(e);
            for (uint32_t r = 0; r <= w[p + 4] && out.size() < fields; ++r) {
                if (offset < kReclen) offset += kvfldpad(w[1], u16(p + 2), uint32_t(offset % 16));
                out.push_back({offset, u16(p + 2), u16(p), r == 0 ? name : std::nullopt});
                offset += u16(p);
            }
        }
        if (out.size() < fields) return std::nullopt;
        return out;
    }
    void check(const std::vector<uint8_t>& layout, const std::string& what)
    {
        std::vector<uint8_t> copy = layout;
        DefBlockDescriptor d{copy.data(), uint32_t(copy.size()), uint32_t(copy.size()), 1, 1};
        if (kvputdef(kNo, &d, 0) != 0) return;   // the store refuses it
        ++stored_;
        const std::vector<uint8_t> w = read(1);
        const auto m = w.empty() ? std::nullopt : model(w);
        inst().uerr_cod = 0;
        const int32_t needed = kvGetDoda(kNo, 0, nullptr, 4);
        if (!m) {
            EXPECT_EQ(needed, 0) << what;
            EXPECT_NE(inst().uerr_cod, 0) << what;
            return;
        }
        if (m->empty()) {
            EXPECT_EQ(needed, 0) << what;
            return;
        }
        ASSERT_EQ(needed, int32_t((m->size() + 1) * 48 + list_.size())) << what;
        std::vector<uint8_t> out(static_cast<size_t>(needed));
        ASSERT_EQ(kvGetDoda(kNo, needed, out.data(), 4), needed) << what;
        const auto* doda = reinterpret_cast<const DODA*>(out.data());
        for (size_t i = 0; i < m->size(); ++i) {
            const Field& f = (*m)[i];
            ASSERT_EQ(doda[i].fadr, f.offset) << what << " field " << i;
            ASSERT_EQ(doda[i].ftype, f.type) << what << " field " << i;
            ASSERT_EQ(doda[i].flen, f.length) << what << " field " << i;
            ASSERT_EQ(doda[i].fsymb != nullptr, f.name.has_value()) << what << " field " << i;
            if (f.name) {
                ASSERT_EQ(std::string(doda[i].fsymb), *f.name) << what;
            }
        }
        EXPECT_EQ(doda[m->size()].fend, 0xFFFF) << what;
    }
    std::vector<std::string> names_;
    std::vector<uint8_t> golden_, list_;
    uint32_t stored_ = 0;
};

TEST_F(LayoutSweep, DamagedLayoutsForTheArray)
{
    check(golden_, "golden");
    // truncations: every one in the head and near the end, a sample between
    for (size_t cut = 0; cut < golden_.size(); cut += cut < 40 || cut + 40 > golden_.size() ? 1 : 131)
        check(std::vector<uint8_t>(golden_.begin(), golden_.begin() + long(cut)), "cut " + std::to_string(cut));
    // every byte of the head and of the first and last entries, a sample
    // of the rest
    for (size_t at = 0; at < golden_.size(); ++at) {
        if (at >= 16 + 6 * 8 && at + 6 * 8 < golden_.size() && at % 97 != 0) continue;
        for (uint8_t value : {uint8_t(0), uint8_t(1), uint8_t(golden_[at] + 1), uint8_t(0x80), uint8_t(0xFF)}) {
            std::vector<uint8_t> layout = golden_;
            layout[at] = value;
            check(layout, "byte " + std::to_string(at) + " = " + std::to_string(value));
        }
    }
    std::mt19937 rng(11);
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> layout = golden_;
        const int changes = 1 + int(rng() % 3);
        for (int c = 0; c < changes; ++c) layout[rng() % (rng() % 2 ? 16 : layout.size())] = uint8_t(rng());
        if (rng() % 4 == 0) layout.resize(layout.size() - rng() % 600);
        check(layout, "round " + std::to_string(round));
    }
    EXPECT_GT(stored_, 500u);   // most damaged layouts reach the reader
    close_file();               // frees the layout the file keeps
}

}  // namespace
