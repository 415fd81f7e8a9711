// Files for the open and close tests: made by the engine's create calls for
// the ordinary opens and closes, and written by the independent header
// codec (a valid fixed-length data file, an index, a superfile host with
// its directory index) for the corruption tables, shapes create cannot
// make yet (superfile hosts, the 128-byte extended part) and chosen bytes;
// and a fixture that writes and opens them.
#pragma once

#include <string>
#include <vector>

#include "files/close.h"
#include "files/create.h"
#include "files/open.h"
#include "files_fixture.h"
#include "support/hdr_codec.h"
#include "support/tempdir.h"

namespace openfix {

using hdrcodec::Header;
using hdrcodec::Placed;

constexpr int16_t kNo = 2;   // the file number the cases open

inline Header data_header()
{
    Header h;
    h.reclen = 64;
    h.phyrec = 4095;
    h.numrec = 4095;
    h.layout[0] = 2;
    h.layout[1] = 8;
    h.layout[2] = 8;
    return h;
}

inline Header extended(Header h)
{
    h.format = 0x91;
    h.xmode_bits |= 0x02;
    h.upd_counter = 3;
    h.upd_counter_copy = 3;
    return h;
}

inline Header index_header()
{
    Header h;
    h.file_type = 1;
    h.key_len = 8;
    h.node_size_code = 2048;
    h.usable_node_bytes = 2048 - 18;
    h.key_bytes_per_node = 2000;
    h.pad_byte = ' ';
    h.phyrec = 4095;
    h.numrec = 2047;
    return h;
}

// A superfile host with its directory index at 1024: the host's node size
// is the instance's (the page size), member names at most 128 characters.
inline std::vector<Placed> superfile(Header host)
{
    host.super_role = 1;
    host.node_size_code = 2048;
    host.max_name_len = 128;
    host.dir_pos = 1024;
    Header dir = index_header();
    dir.super_role = 6;
    dir.member_id = 1;
    dir.hdr_pos = 1024;
    dir.node_size_code = 2048 - 18;
    dir.max_name_len = 128;
    return {{0, host}, {1024, dir}};
}

// A started file layer that writes files with the header codec and opens
// them under file numbers.
class OpenTest : public FilesTest {
protected:
    std::string write(const std::string& name, const std::vector<Placed>& headers, size_t size = 4096,
                      char fill = '\x5A')
    {
        const std::string p = path(name);
        write_file(p, hdrcodec::file_image(headers, size, fill));
        return p;
    }
    std::string write(const std::string& name, const Header& h) { return write(name, {{0, h}}); }

    FCB* fcb(int16_t n) { return inst().fcb_table[n]; }

    // A fixed-length data file of 64-byte records made by CREATEDATFILX and
    // closed again (x8mode 0x10000: the standard header).
    std::string created_data(const std::string& name, uint32_t x8mode = 0x10000)
    {
        const std::string p = path(name);
        inst().sector_factor = 16;   // pages of 2048 bytes
        XCREblk x{};
        x.x8mode = x8mode;
        EXPECT_EQ(CREATEDATFILX(kNo, p.c_str(), 64, 4096, 0, 0, nullptr, nullptr, &x), 0) << inst().uerr_cod;
        EXPECT_EQ(CLOSEFILE(kNo, 0), 0) << inst().uerr_cod;
        return p;
    }
    // An index of 8-byte keys with `members` further members of key
    // lengths 9, 10, ... made by CREATEIDXFILX and CREATEIDXMBR and closed.
    std::string created_index(const std::string& name, int16_t members, uint32_t x8mode = 0x10000)
    {
        const std::string p = path(name);
        inst().sector_factor = 16;
        XCREblk x{};
        x.x8mode = x8mode;
        EXPECT_EQ(CREATEIDXFILX(kNo, p.c_str(), 8, 0, 0, members, 4096, 0, 0, nullptr, nullptr, &x), 0)
            << inst().uerr_cod;
        for (int16_t k = 1; k <= members; ++k) {
            EXPECT_EQ(CREATEIDXMBR(kNo, static_cast<int16_t>(8 + k), 0, 0, k), 0) << inst().uerr_cod;
        }
        EXPECT_EQ(CLOSEFILE(kNo, 0), 0) << inst().uerr_cod;
        return p;
    }
    // The header (and, from `at`, a member's header) of a file on disk, read
    // by the codec.
    static Header header_at(const std::string& p, size_t at = 0)
    {
        const std::vector<uint8_t> bytes = read_file_bytes(p);
        if (bytes.size() < at + 128) return Header{};
        return hdrcodec::decode(std::vector<uint8_t>(bytes.begin() + static_cast<long>(at), bytes.end()));
    }

    // The number is free again and no handle is left behind.
    void expect_left_free(int16_t n)
    {
        EXPECT_EQ(fcb(n)->status, kFcbFree);
        EXPECT_EQ(fcb(n)->oshandle, kFcbNoHandle);
        EXPECT_EQ(inst().open_handles, 0u);
        EXPECT_EQ(inst().fcbs_open, 0);
    }

    std::vector<std::string> messages()
    {
        std::vector<std::string> out;
        for (const auto& e : log_entries()) out.push_back(e.message);
        return out;
    }
};

}  // namespace openfix
