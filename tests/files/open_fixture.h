// Files written by the independent header codec for the open and close
// tests: a valid fixed-length data file, an index, a superfile host with its
// directory index, and a fixture that writes and opens them.
#pragma once

#include <string>
#include <vector>

#include "files/close.h"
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
