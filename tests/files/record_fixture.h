// Record files opened as file number 1: fixed-length data files made by the
// engine's own create call for the ordinary paths, and handcrafted with the
// header codec (header, then 0xFF filler up to the first record position)
// for damaged files and the shapes create cannot make: the 128-byte
// extended part of older files, records placed past 4 GB, a chosen first
// position or delete-stack top.
#pragma once

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "files/close.h"
#include "files/create.h"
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

// A form of an empty fixed-length file the ordinary paths run on: made by
// CREATEDATFILX with the given x-mode (standard header, extended with its
// 384-byte part, 8-byte positions), or, for the form create never makes,
// handcrafted from rec_layouts()[layout].
struct RecForm {
    const char* name;
    bool created;
    uint32_t x8mode;
    size_t layout;
    bool huge;
    bool extended;
};
inline const std::vector<RecForm>& rec_forms()
{
    static const std::vector<RecForm> forms = {
        {"created_standard", true, 0x10000, 0, false, false},
        {"created_extended", true, 0, 0, false, true},
        {"created_huge", true, 0x40, 0, true, true},
        // create always writes the 384-byte extended part
        {"extended128", false, 0, 1, false, true},
    };
    return forms;
}

class RecordFileTest : public FilesTest {
protected:
    void TearDown() override
    {
        while (!created_.empty()) close_created(*created_.begin());
        FilesTest::TearDown();
    }

    // A new data file made by CREATEDATFILX as file number 1 (open as after
    // OPENFILE, its header read); mode 0x4 makes it variable-length.
    FCB* created_data(uint32_t x8mode, uint16_t reclen, uint16_t mode = 0, const std::string& name = "c.dat")
    {
        drop(1);
        inst().sector_factor = 16;   // pages of 2048 bytes
        std::filesystem::remove(path(name));
        XCREblk x{};
        x.x8mode = x8mode;
        const std::string p = path(name);
        const int16_t rc = CREATEDATFILX(1, p.c_str(), reclen, 4096, mode, 0, nullptr, nullptr, &x);
        EXPECT_EQ(rc, 0) << inst().uerr_cod;
        if (rc != 0) return nullptr;
        created_.insert(1);
        return inst().fcb_table[1];
    }
    // An empty fixed-length file of the form; `first` is set to the
    // position its first new record takes.
    FCB* empty_fixed(const RecForm& form, uint16_t reclen, uint64_t* first = nullptr)
    {
        FCB* f = nullptr;
        if (form.created) {
            f = created_data(form.x8mode, reclen);
        } else {
            const RecLayout& l = rec_layouts()[form.layout];
            f = fixed_file(l, reclen, l.first(reclen));
        }
        if (f != nullptr && first != nullptr) *first = hget64(f, hdroff::kNumrec) + 1;
        return f;
    }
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
        close_created(filno);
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

    // A file number made by create is closed as a program closes it.
    void close_created(int16_t filno)
    {
        if (created_.erase(filno) == 0) return;
        const FCB* f = inst().fcb_table[filno];
        if (f != nullptr && f->status != kFcbFree) {
            EXPECT_EQ(CLOSEFILE(filno, 0), 0) << inst().uerr_cod;
        }
    }

    uint64_t cell() const { return kvGetCurrentInstance()->high_word; }
    void set_cell(uint64_t pos) { kvCur().high_word = static_cast<uint32_t>(pos >> 32); }
    uint64_t with_cell(uint32_t low) { return (static_cast<uint64_t>(kvCur().high_word) << 32) | low; }

    std::set<int16_t> created_;   // numbers made by create and still open
};
