// An independent codec of the data/index file header, written from the
// header's byte tables (not from the engine's FCB or accessors), so that
// tests can build and check header images byte by byte.
//
// encode() lays out every named field little-endian at its offset; 64-bit
// values put their high word 128 bytes after the low word. decode() is the
// inverse. Fields the tables leave unnamed are zero on encode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace hdrcodec {

struct Header {
    // standard part
    uint64_t phyrec = 0, delstk = 0, numrec = 0, resanchor = 0;
    uint64_t member_counter = 0, serial = 0, entries = 0, root = 0;
    uint32_t file_id = 0, file_id2 = 0;
    uint16_t format = 0x81, node_size_code = 0, reclen = 0, ext_step = 0;
    uint16_t file_mode = 0, perm_mode = 0, key_bytes_per_node = 0, usable_node_bytes = 0;
    int8_t upd_flag = 0;
    uint8_t key_flags = 0, key_kind = 0, key_flag10 = 0, pad_byte = 0;
    uint8_t layout[3] = {0, 0, 0};
    uint16_t file_type = 0, key_len = 0, members = 0, member_no = 0;
    uint64_t first_leaf = 0;
    uint32_t member_id = 0;
    uint64_t hdr_pos = 0;
    uint32_t dir_pos = 0, create_time = 0;
    uint16_t super_role = 0, node_space = 0, max_name_len = 255, xmode_bits = 0;
    uint32_t features = 0;
    uint64_t saved_word = 0;
    uint32_t upd_counter = 0, close_time = 0, enc_anchor = 0;

    // extended part (ignored unless xmode_bits has 0x02, 0x08 or 0x40)
    uint64_t seg_anchor = 0;
    uint32_t ext_size = 0, first_ext = 0, xmode = 0;
    uint64_t seg_size = 0, size_limit = 0;
    uint32_t seg_hdr_size = 0, max_segs = 0;
    bool mark = true;                 // "6556" at extended offset 84
    uint32_t segs_in_use = 0, part_bits = 0, file_features = 0;
    uint32_t upd_counter_copy = 0, further_size = 0;
    uint16_t serial_seg_off = 0;
    int16_t serial_seg_len = 0;
    uint16_t layout_version = 0;
    uint32_t part_param = 0, split_stat = 0, long_key_count = 0;
    int32_t level_count = 0;
    uint32_t stat_words[20] = {};     // extended 152..231: distinct-key statistics
    uint64_t dar_anchor = 0;
    uint8_t dar_counts[8] = {};
    uint32_t part_member_param = 0;
    uint64_t second_entries = 0;
};

// The extended part size the header asks for: 0, 128 or 384.
int xhdr_bytes(const Header& h);
// 128, 256 or 512 bytes. With big_endian every number is laid out with its
// bytes the other way round (a 64-bit value split in two words stays split:
// each word is reversed in its place; the 8-byte count at extended offset
// 288 is reversed whole).
std::vector<uint8_t> encode(const Header& h, bool big_endian = false);
// Decodes an image of at least 128 bytes (and the extended part when the
// image carries it).
Header decode(const std::vector<uint8_t>& image);

// Three valid headers the reader accepts at position 0: a standard data
// file, an extended data file with a 128-byte part, and an index with one
// further member, 8-byte offsets and a 384-byte part in the A1 format.
std::vector<Header> sample_headers();

// What reading a header from the first bytes of a file (at position 0, into
// a table whose next FCBs are free, expecting an index) and then accepting
// it give, from the header rules alone: a short read 36; the header's
// position 13 (696 for a segment file's mark); the extended part's position
// or the memory-file x-mode bit 13; index members together with a
// superfile host's directory 13; more than 127 members 23; then validity 13
// or 672, unsupported features (outside `supported`) 744, the mark 673.
// `inconsistent` tells whether the update counter and its copy differ (the
// read logs it and goes on).
int16_t read_accept_code(const uint8_t* file, size_t size, bool* inconsistent,
                         uint32_t supported = 0x1827FFFF);

}  // namespace hdrcodec

namespace hdrcodec {

// A file image of `size` bytes of `fill` with each header encoded at its
// position (members of an index, a superfile's directory index).
struct Placed {
    size_t pos;
    Header h;
};
std::string file_image(const std::vector<Placed>& headers, size_t size, char fill = '\0');

}  // namespace hdrcodec
