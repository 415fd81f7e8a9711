// Record files handcrafted with the header codec and opened as file number
// 1: fixed-length data files (header, then 0xFF filler up to the first
// record position) in the three header forms the record layer meets.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "files/fcb_services.h"
#include "files/header.h"
#include "files/header_io.h"
#include "files/pagecache.h"
#include "files_fixture.h"
#include "support/hdr_codec.h"
#include "support/record_codec.h"
#include "support/tempdir.h"

// A header form: standard with 4-byte positions, extended (128-byte part)
// with 4-byte positions, extended (384-byte part) with 8-byte positions.
struct RecLayout {
    const char* name;
    uint16_t format;
    uint16_t xmode_bits;
    uint32_t xmode;
    uint32_t features;
    uint32_t header_bytes;
    bool huge() const { return (xmode_bits & 0x40) != 0; }
    bool extended() const { return (xmode_bits & 0x4A) != 0; }
    uint64_t first(uint16_t reclen) const { return (header_bytes + reclen - 1) / reclen * reclen; }
};
inline const std::vector<RecLayout>& rec_layouts()
{
    static const std::vector<RecLayout> layouts = {
        {"standard", 0x81, 0x00, 0x00, 0x000, 128},
        {"extended", 0x91, 0x02, 0x02, 0x000, 256},
        {"huge", 0xA1, 0x42, 0x20000042, 0x100, 512},
    };
    return layouts;
}

class RecordFileTest : public FilesTest {
protected:
    hdrcodec::Header header(const RecLayout& l, uint16_t file_type, uint16_t reclen) const
    {
        hdrcodec::Header h;
        h.format = l.format;
        h.xmode_bits = l.xmode_bits;
        h.xmode = l.xmode;
        h.features = l.features;
        h.file_type = file_type;
        h.reclen = reclen;
        return h;
    }

    // Writes the file (the header and `body` filler bytes after it up to
    // h.numrec + 1), opens it as file number 1 and reads its header.
    FCB* open_file(const hdrcodec::Header& h, const std::string& name = "r.dat", char fill = '\xFF')
    {
        drop(1);
        // a file past 4 GB is left sparse beyond its header
        const bool sparse = h.numrec + 1 > (1u << 20);
        std::string image = hdrcodec::file_image({{0, h}}, sparse ? 0 : h.numrec + 1, fill);
        write_file(path(name), image);
        if (sparse) std::filesystem::resize_file(path(name), h.numrec + 1);
        FCB* f = open_fcb(1, name, false);
        EXPECT_EQ(kvreadhdr(f, hdr_filetype(f)), 0);
        return f;
    }

    // Forgets the file of a number: its cached pages, its handle, its FCB.
    void drop(int16_t filno)
    {
        EngineInstanceState& s = inst();
        if (filno >= s.file_table_size || s.fcb_table[filno] == nullptr) return;
        FCB* f = s.fcb_table[filno];
        if (f->oshandle >= 0) {
            kvflushcache(f, 0);
            kvlruremove(f);
            kvOsCloseFile(f, f->oshandle);
        }
        const int16_t n = f->filno;
        std::memset(static_cast<void*>(f), 0, sizeof *f);
        f->filno = n;
        f->status = kFcbFree;
        f->oshandle = kFcbNoHandle;
    }

    // A fixed-length data file with no records: its logical end just before
    // the first record position.
    FCB* fixed_file(const RecLayout& l, uint16_t reclen, uint64_t first, uint64_t delstk = 0,
                    uint64_t end = 0)
    {
        hdrcodec::Header h = header(l, 0, reclen);
        h.numrec = h.phyrec = (end ? end : first) - 1;
        h.delstk = delstk;
        return open_file(h);
    }

    // Writes every cached page and the header: the file on disk is then
    // what the engine holds.
    void sync(FCB* f)
    {
        EXPECT_EQ(kvflushcache(f, 1), 0);
        EXPECT_EQ(kvwritehdr(f), 0);
    }
    // Bytes of the file on disk (read by the C++ library, not the engine);
    // short at the end of the file.
    std::vector<uint8_t> on_disk(FCB* f, uint64_t pos, size_t len)
    {
        std::ifstream in(f->name, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(pos));
        std::vector<uint8_t> v(len);
        in.read(reinterpret_cast<char*>(v.data()), static_cast<std::streamsize>(len));
        v.resize(static_cast<size_t>(in.gcount()));
        return v;
    }
    hdrcodec::Header disk_header(FCB* f) { return hdrcodec::decode(on_disk(f, 0, 512)); }

    uint64_t cell() const { return kvGetCurrentInstance()->high_word; }
    void set_cell(uint64_t pos) { kvCur().high_word = static_cast<uint32_t>(pos >> 32); }
    uint64_t with_cell(uint32_t low) { return (static_cast<uint64_t>(kvCur().high_word) << 32) | low; }
};
