// File headers at their limits: random field values at every width limit
// read and written against the independent codec, every byte of a header
// changed and every length cut against a reading of the header rules
// written apart from the engine, headers above 4 GB, and the other byte
// order.
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "files/fileio.h"
#include "files/header_io.h"
#include "files_fixture.h"
#include "support/hdr_codec.h"
#include "support/tempdir.h"

namespace {

using hdrcodec::Header;

// Values at the edges of a field's width, or anything.
struct Picker {
    std::mt19937_64 rng;
    uint64_t u64()
    {
        static constexpr uint64_t edges[] = {0, ~0ull, 0xFFFFFFFFull, 0xFFFFFFFF00000000ull,
                                             0x8000000080000000ull, 1, 0x100000000ull};
        const uint64_t r = rng() % 10;
        return r < 7 ? edges[r] : rng();
    }
    uint32_t u32() { return static_cast<uint32_t>(u64() >> (rng() % 2 ? 32 : 0)); }
    uint16_t u16() { return static_cast<uint16_t>(u32() >> (rng() % 2 ? 16 : 0)); }
    uint8_t u8() { return static_cast<uint8_t>(u16()); }
};

// A random header of one of the four kinds, lying at position 0.
Header random_header(Picker& p, int kind)
{
    Header h;
    h.phyrec = p.u64(), h.delstk = p.u64(), h.numrec = p.u64(), h.resanchor = p.u64();
    h.member_counter = p.u64(), h.serial = p.u64(), h.entries = p.u64(), h.root = p.u64();
    h.file_id = p.u32(), h.file_id2 = p.u32();
    h.format = p.u16(), h.node_size_code = p.u16(), h.reclen = p.u16(), h.ext_step = p.u16();
    h.file_mode = p.u16(), h.perm_mode = p.u16();
    h.key_bytes_per_node = p.u16(), h.usable_node_bytes = p.u16();
    h.upd_flag = static_cast<int8_t>(p.u8());
    h.key_flags = p.u8(), h.key_kind = p.u8(), h.key_flag10 = p.u8(), h.pad_byte = p.u8();
    h.layout[0] = p.u8(), h.layout[1] = p.u8(), h.layout[2] = p.u8();
    h.file_type = p.u16(), h.key_len = p.u16(), h.members = p.u16(), h.member_no = p.u16();
    h.first_leaf = p.u64(), h.member_id = p.u32();
    h.dir_pos = p.u32(), h.create_time = p.u32();
    // a directory index comes with a host's header only
    h.super_role = static_cast<uint16_t>(p.u16() & ~1u);
    h.node_space = p.u16(), h.max_name_len = p.u16();
    h.saved_word = p.u64();
    h.upd_counter = p.u32(), h.close_time = p.u32(), h.enc_anchor = p.u32();
    static constexpr uint16_t kinds[] = {0x00, 0x02, 0x02, 0x42};
    // every other extended-mode bit as it comes
    h.xmode_bits = static_cast<uint16_t>((p.u16() & ~0x4Au) | kinds[kind]);
    h.features = p.u32() & ~0x100u;
    if (kind >= 2) h.features |= 0x100;

    h.seg_anchor = p.u64(), h.ext_size = p.u32(), h.first_ext = p.u32();
    h.xmode = p.u32() & ~0x80000000u;   // not a memory file
    h.seg_size = p.u64(), h.size_limit = p.u64(), h.seg_hdr_size = p.u32(), h.max_segs = p.u32();
    h.mark = p.rng() % 2;
    h.segs_in_use = p.u32(), h.part_bits = p.u32(), h.file_features = p.u32();
    h.upd_counter_copy = p.rng() % 2 ? h.upd_counter : p.u32();
    h.further_size = p.u32();
    h.serial_seg_off = p.u16(), h.serial_seg_len = static_cast<int16_t>(p.u16());
    h.layout_version = p.u16(), h.part_param = p.u32(), h.split_stat = p.u32();
    h.long_key_count = p.u32(), h.level_count = static_cast<int32_t>(p.u32());
    for (uint32_t& w : h.stat_words) w = p.u32();
    h.dar_anchor = p.u64();
    for (uint8_t& c : h.dar_counts) c = p.u8();
    h.part_member_param = p.u32(), h.second_entries = p.u64();
    return h;
}

class HeaderLimits : public FilesTest {
protected:
    static std::string name(int16_t n) { return "l" + std::to_string(n) + ".dat"; }

    // The file's bytes in place, and the FCB set up for the read as an open
    // sets it up: header position 0, first itself, member number,
    // extended-mode bits and x-mode cleared.
    FCB* load(int16_t n, const std::string& bytes)
    {
        FCB* f = kvallocfcb(n);
        if (f->oshandle >= 0) kvOsCloseFile(f, f->oshandle);
        f->oshandle = kFcbNoHandle;
        kvlruremove(f);
        f->status = kFcbFree;
        write_file(path(name(n)), bytes);
        f = open_fcb(n, name(n), false);
        hset64(f, hdroff::kHdrPos, 0);
        hset16(f, hdroff::kMemberNo, 0);
        hset16(f, hdroff::kXModeBits, 0);
        xset32(f, xhdroff::kXMode, 0);
        f->host = f;   // a member's bytes are its host's; here the file itself
        return f;
    }
    std::string disk(int16_t n) { return read_file(path(name(n))); }
};

std::string str(const std::vector<uint8_t>& v)
{
    return std::string(v.begin(), v.end());
}

// Every named field through the engine's accessors against the codec's
// decoding of the same image: the engine's offsets meet the tables'.
void expect_fields(const FCB* f, const Header& d)
{
    EXPECT_EQ(hget64(f, hdroff::kPhyrec), d.phyrec);
    EXPECT_EQ(hget64(f, hdroff::kDelstk), d.delstk);
    EXPECT_EQ(hget64(f, hdroff::kNumrec), d.numrec);
    EXPECT_EQ(hget64(f, hdroff::kResAnchor), d.resanchor);
    EXPECT_EQ(hget64(f, hdroff::kMemberCounter), d.member_counter);
    EXPECT_EQ(hget64(f, hdroff::kSerial), d.serial);
    EXPECT_EQ(hget64(f, hdroff::kEntries), d.entries);
    EXPECT_EQ(hget64(f, hdroff::kRoot), d.root);
    EXPECT_EQ(hget64(f, hdroff::kFirstLeaf), d.first_leaf);
    EXPECT_EQ(hget64(f, hdroff::kSavedWord), d.saved_word);
    EXPECT_EQ(hdr_position(f), d.hdr_pos);
    EXPECT_EQ(hget32(f, hdroff::kFileId), d.file_id);
    EXPECT_EQ(hget32(f, hdroff::kFileId2), d.file_id2);
    EXPECT_EQ(hget32(f, hdroff::kMemberId), d.member_id);
    EXPECT_EQ(hget32(f, hdroff::kDirPos), d.dir_pos);
    EXPECT_EQ(hget32(f, hdroff::kCreateTime), d.create_time);
    EXPECT_EQ(hget32(f, hdroff::kFeatures), d.features);
    EXPECT_EQ(hget32(f, hdroff::kUpdCounter), d.upd_counter);
    EXPECT_EQ(hget32(f, hdroff::kCloseTime), d.close_time);
    EXPECT_EQ(hget32(f, hdroff::kEncAnchor), d.enc_anchor);
    const uint16_t words[][2] = {
        {hget16(f, hdroff::kFormat), d.format},
        {hget16(f, hdroff::kNodeSizeCode), d.node_size_code},
        {hget16(f, hdroff::kRecLen), d.reclen},
        {hget16(f, hdroff::kExtStep), d.ext_step},
        {hget16(f, hdroff::kFileMode), d.file_mode},
        {hget16(f, hdroff::kPermMode), d.perm_mode},
        {hget16(f, hdroff::kKeyBytesPerNode), d.key_bytes_per_node},
        {hget16(f, hdroff::kUsableNodeBytes), d.usable_node_bytes},
        {hget16(f, hdroff::kFileType), d.file_type},
        {hget16(f, hdroff::kKeyLen), d.key_len},
        {hget16(f, hdroff::kMembers), d.members},
        {hget16(f, hdroff::kMemberNo), d.member_no},
        {hget16(f, hdroff::kSuperRole), d.super_role},
        {hget16(f, hdroff::kNodeSpace), d.node_space},
        {hget16(f, hdroff::kMaxNameLen), d.max_name_len},
        {hget16(f, hdroff::kXModeBits), d.xmode_bits},
        {hdr_updflag(f) == d.upd_flag, 1},
        {f->hdr[hdroff::kKeyFlags], d.key_flags},
        {f->hdr[hdroff::kKeyKind], d.key_kind},
        {f->hdr[hdroff::kKeyFlag10], d.key_flag10},
        {f->hdr[hdroff::kPadByte], d.pad_byte},
        {f->hdr[hdroff::kLayoutBytes + 2], d.layout[2]},
    };
    for (size_t i = 0; i < std::size(words); ++i) EXPECT_EQ(words[i][0], words[i][1]) << "word " << i;
    EXPECT_EQ(hdr_xhdr_bytes(f), static_cast<uint32_t>(hdrcodec::xhdr_bytes(d)));
    if (hdrcodec::xhdr_bytes(d) == 0) return;

    const uint64_t seg_anchor =
        static_cast<uint64_t>(xget32(f, xhdroff::kSegAnchorHigh)) << 32 | xget32(f, xhdroff::kSegAnchorLow);
    EXPECT_EQ(seg_anchor, d.seg_anchor);
    const uint64_t seg_size =
        static_cast<uint64_t>(xget32(f, xhdroff::kSegSizeHigh)) << 32 | xget32(f, xhdroff::kSegSizeLow);
    EXPECT_EQ(seg_size, d.seg_size);
    const uint64_t limit =
        static_cast<uint64_t>(xget32(f, xhdroff::kSizeLimitHigh)) << 32 | xget32(f, xhdroff::kSizeLimitLow);
    EXPECT_EQ(limit, d.size_limit);
    EXPECT_EQ(xget32(f, xhdroff::kExtSize), d.ext_size);
    EXPECT_EQ(xget32(f, xhdroff::kFirstExt), d.first_ext);
    EXPECT_EQ(hdr_xmode(f), d.xmode);
    EXPECT_EQ(xget32(f, xhdroff::kSegHdrSize), d.seg_hdr_size);
    EXPECT_EQ(xget32(f, xhdroff::kMaxSegs), d.max_segs);
    EXPECT_EQ(std::memcmp(f->xhdr + xhdroff::kMark, "6556", 4) == 0, d.mark);
    EXPECT_EQ(xget32(f, xhdroff::kSegsInUse), d.segs_in_use);
    EXPECT_EQ(xget32(f, xhdroff::kPartBits), d.part_bits);
    EXPECT_EQ(xget32(f, xhdroff::kFileFeatures), d.file_features);
    EXPECT_EQ(xget32(f, xhdroff::kUpdCounterCopy), d.upd_counter_copy);
    EXPECT_EQ(xget32(f, xhdroff::kFurtherSize), d.further_size);
    if (hdrcodec::xhdr_bytes(d) == 128) return;

    EXPECT_EQ(xget16(f, xhdroff::kSerialSeg), d.serial_seg_off);
    EXPECT_EQ(static_cast<int16_t>(xget16(f, xhdroff::kSerialSegLen)), d.serial_seg_len);
    EXPECT_EQ(xget16(f, xhdroff::kLayoutVersion), d.layout_version);
    EXPECT_EQ(xget32(f, xhdroff::kPartParam), d.part_param);
    EXPECT_EQ(xget32(f, xhdroff::kSplitStat), d.split_stat);
    EXPECT_EQ(xget32(f, xhdroff::kLongKeyCount), d.long_key_count);
    EXPECT_EQ(static_cast<int32_t>(xget32(f, xhdroff::kLevelCount)), d.level_count);
    EXPECT_EQ(xget32(f, xhdroff::kDistinctTotal), d.stat_words[0]);
    EXPECT_EQ(xget32(f, xhdroff::kStatVersion), d.stat_words[2]);
    EXPECT_EQ(xget32(f, xhdroff::kStat164), d.stat_words[3]);
    const uint64_t dar =
        static_cast<uint64_t>(xget32(f, xhdroff::kDarAnchorHigh)) << 32 | xget32(f, xhdroff::kDarAnchorLow);
    EXPECT_EQ(dar, d.dar_anchor);
    EXPECT_EQ(std::memcmp(f->xhdr + xhdroff::kDarCounts, d.dar_counts, 8), 0);
    EXPECT_EQ(xget32(f, xhdroff::kPartMemberParam), d.part_member_param);
    const uint64_t second = static_cast<uint64_t>(xget32(f, xhdroff::kSecondEntries + 4)) << 32 |
                            xget32(f, xhdroff::kSecondEntries);
    EXPECT_EQ(second, d.second_entries);
}

// Headers of random field values read, changed through the engine's
// setters and written whole and at the top, each image against the codec.
TEST_F(HeaderLimits, RandomImagesAtTheWidthLimitsAgainstTheCodec)
{
    Picker p{std::mt19937_64(4102)};
    for (int round = 0; round < 200; ++round) {
        const int kind = round % 4;
        SCOPED_TRACE("round " + std::to_string(round));
        const Header h = random_header(p, kind);
        const std::vector<uint8_t> image = hdrcodec::encode(h);
        const Header d = hdrcodec::decode(image);   // what the image holds (no high words when standard)
        FCB* f = load(1, str(image) + std::string(600, '\x5A'));
        ASSERT_EQ(kvreadhdr(f, 0), 0);
        ASSERT_EQ(std::memcmp(f->hdr, image.data(), image.size()), 0);
        const std::vector<uint8_t> zeros(512, 0);
        ASSERT_EQ(std::memcmp(f->hdr + image.size(), zeros.data(), 512 - image.size()), 0);
        expect_fields(f, d);

        // new values through the setters, then the whole header written
        Header want = d;
        const uint64_t wide = kind == 0 ? 0xFFFFFFFFull : ~0ull;   // no high words without a part
        want.numrec = p.u64() & wide;
        want.root = p.u64() & wide;
        want.second_entries = kind >= 2 ? p.u64() : 0;
        want.dar_counts[7] = kind >= 2 ? p.u8() : 0;
        hset64(f, hdroff::kNumrec, want.numrec);
        hset64(f, hdroff::kRoot, want.root);
        if (kind >= 2) {
            xset32(f, xhdroff::kSecondEntries, static_cast<uint32_t>(want.second_entries));
            xset32(f, xhdroff::kSecondEntries + 4, static_cast<uint32_t>(want.second_entries >> 32));
            f->xhdr[xhdroff::kDarCounts + 7] = want.dar_counts[7];
        }
        ASSERT_EQ(kvwritehdr(f), 0);
        want.upd_counter += 1;
        want.upd_counter_copy = want.upd_counter;
        const std::vector<uint8_t> written = hdrcodec::encode(want);
        std::string on_disk = disk(1);
        ASSERT_EQ(on_disk.substr(0, written.size()), str(written));
        ASSERT_EQ(on_disk.substr(written.size(), 600), std::string(600, '\x5A'));

        // the top write takes the three space words and their high words only
        want.phyrec = p.u64() & wide;
        want.delstk = p.u64() & wide;
        want.numrec = p.u64() & wide;
        hset64(f, hdroff::kPhyrec, want.phyrec);
        hset64(f, hdroff::kDelstk, want.delstk);
        hset64(f, hdroff::kNumrec, want.numrec);
        hset64(f, hdroff::kResAnchor, p.u64() & wide);   // not the top write's
        hset32(f, hdroff::kUpdCounter, 0);
        ASSERT_EQ(kvwritehdrtop(f), 0);
        on_disk = disk(1);
        ASSERT_EQ(on_disk.substr(0, written.size()), str(hdrcodec::encode(want)));
        ASSERT_EQ(on_disk.substr(written.size(), 600), std::string(600, '\x5A'));
    }
}

std::vector<std::vector<uint8_t>> base_images()
{
    std::vector<std::vector<uint8_t>> images;
    for (const Header& h : hdrcodec::sample_headers()) images.push_back(hdrcodec::encode(h));
    return images;
}

// Every byte of three valid headers changed (all bits, or the lowest), and
// every header cut at every length: the read and the acceptance give what
// the rules give, the image holds what the file holds, nothing crashes.
TEST_F(HeaderLimits, EveryByteChangedAndEveryLengthCutGiveTheRulesCodes)
{
    int inconsistencies = 0;
    int mutants = 0;
    for (const std::vector<uint8_t>& image : base_images()) {
        std::vector<std::string> files;
        for (size_t i = 0; i < image.size(); ++i) {
            for (uint8_t flip : {uint8_t{0xFF}, uint8_t{0x01}}) {
                std::string s = str(image) + std::string(512, '\x5A');
                s[i] = static_cast<char>(s[i] ^ flip);
                files.push_back(s);
            }
        }
        for (size_t len = 0; len <= image.size(); ++len) files.push_back(str(image).substr(0, len));

        for (const std::string& file : files) {
            SCOPED_TRACE("mutant " + std::to_string(mutants) + " of size " + std::to_string(file.size()));
            ++mutants;
            bool inconsistent = false;
            const int16_t want = hdrcodec::read_accept_code(reinterpret_cast<const uint8_t*>(file.data()),
                                                            file.size(), &inconsistent);
            FCB* f = load(1, file);
            int16_t rc = kvreadhdr(f, 1);
            if (rc == 0) {
                const size_t bytes = 128 + hdr_xhdr_bytes(f);
                ASSERT_EQ(std::memcmp(f->hdr, file.data(), bytes), 0);
                const std::vector<uint8_t> zeros(512, 0);
                ASSERT_EQ(std::memcmp(f->hdr + bytes, zeros.data(), 512 - bytes), 0);
                rc = kvhdraccept(f);
            }
            ASSERT_EQ(rc, want);
            if (inconsistent) ++inconsistencies;
        }
    }
    int logged = 0;
    for (const auto& e : log_entries()) logged += e.message == "Header inconsistency";
    EXPECT_EQ(logged, inconsistencies);
    EXPECT_GT(inconsistencies, 0);
}

// A header above 4 GB (an 8-byte offset file's member, say): read at its
// split position, written whole and at the top exactly there, and nothing
// at the low word's position alone.
TEST_F(HeaderLimits, AHeaderAboveFourGigabytes)
{
    const uint64_t at = 0x100000000ull + 0x200;
    Header h;
    h.format = 0xA1;
    h.xmode_bits = 0x42;
    h.xmode = 0x20000042;
    h.features = 0x9AF | 0x100;
    h.hdr_pos = at;
    h.numrec = 0x00000002FFFFFFFFull;
    h.upd_counter = h.upd_counter_copy = 9;
    const std::vector<uint8_t> image = hdrcodec::encode(h);
    {
        std::ofstream out(path(name(1)), std::ios::binary);
        out.seekp(static_cast<std::streamoff>(at));
        out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        out.write("tail", 4);
    }
    FCB* f = open_fcb(1, name(1), false);
    hset64(f, hdroff::kHdrPos, at);
    IoRecorder& io = record_io();
    ASSERT_EQ(kvreadhdr(f, 0), 0);
    EXPECT_EQ(hget64(f, hdroff::kNumrec), h.numrec);
    hset64(f, hdroff::kPhyrec, 0x0000000300000000ull);
    ASSERT_EQ(kvwritehdrtop(f), 0);
    ASSERT_EQ(kvwritehdr(f), 0);
    ASSERT_EQ(io.transfers().size(), 5u);
    const Transfer want[] = {{false, at, 128}, {false, at + 128, 384}, {true, at, 12},
                             {true, at + 128, 12}, {true, at, 512}};
    for (size_t i = 0; i < std::size(want); ++i) {
        EXPECT_EQ(io.transfers()[i].write, want[i].write) << i;
        EXPECT_EQ(io.transfers()[i].pos, want[i].pos) << i;
        EXPECT_EQ(io.transfers()[i].len, want[i].len) << i;
    }
    std::ifstream in(path(name(1)), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(at));
    std::string back(image.size() + 4, '\0');
    in.read(back.data(), static_cast<std::streamsize>(back.size()));
    Header w = h;
    w.phyrec = 0x0000000300000000ull;
    w.upd_counter = w.upd_counter_copy = 10;
    EXPECT_EQ(back, str(hdrcodec::encode(w)) + "tail");
    in.seekg(0x200);
    std::string low(512, 'x');
    in.read(low.data(), 512);
    EXPECT_EQ(low, std::string(512, '\0'));   // still the hole it was
}

// The byte-order conversion of both parts, in blocks of exactly their
// size, gives the codec's other-endian image of random headers: each field
// swapped in its own width, unnamed bytes left alone.
TEST(HeaderByteOrder, SwapGivesTheOtherEndianImage)
{
    Picker p{std::mt19937_64(777)};
    for (int round = 0; round < 50; ++round) {
        const Header h = random_header(p, 3);
        const std::vector<uint8_t> le = hdrcodec::encode(h);
        const std::vector<uint8_t> be = hdrcodec::encode(h, true);
        auto std_part = std::make_unique<uint8_t[]>(128);
        auto ext_part = std::make_unique<uint8_t[]>(384);
        std::memcpy(std_part.get(), le.data(), 128);
        std::memcpy(ext_part.get(), le.data() + 128, 384);
        kvhdrswap(std_part.get());
        kvxhdrswap(ext_part.get());
        ASSERT_EQ(std::memcmp(std_part.get(), be.data(), 128), 0) << round;
        ASSERT_EQ(std::memcmp(ext_part.get(), be.data() + 128, 384), 0) << round;
    }
}

}  // namespace
