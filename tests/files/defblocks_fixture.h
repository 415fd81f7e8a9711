// A created extended data file for the definition-block, DAR and identity
// tests, and its stored resources read back from disk by the independent
// decoders.
#pragma once

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "files/close.h"
#include "files/create.h"
#include "files/open.h"
#include "files/resources.h"
#include "files_fixture.h"
#include "support/defblock_codec.h"
#include "support/resource_decoder.h"
#include "support/tempdir.h"

class DefFileTest : public FilesTest {
protected:
    static constexpr int16_t kNo = 3;
    void SetUp() override
    {
        FilesTest::SetUp();
        inst().sector_factor = 16;
        file_ = path("def.dat");
    }
    FCB* fcb() { return inst().fcb_table[kNo]; }

    void create(bool huge = false, uint16_t mode = 0)
    {
        XCREblk x{};
        if (huge) x.x8mode |= 0x40u;
        ASSERT_EQ(CREATEDATFILX(kNo, file_.c_str(), 32, 4096, mode, 0, nullptr, nullptr, &x), 0) << inst().uerr_cod;
        huge_ = huge;
    }
    void close_file() { ASSERT_EQ(CLOSEFILE(kNo, 0), 0) << inst().uerr_cod; }
    int16_t reopen() { return OPENFILE(kNo, file_.c_str(), 0); }

    std::vector<uint8_t> bytes() const
    {
        return read_file_bytes(file_);
    }
    void patch(uint64_t at, const std::vector<uint8_t>& b) const
    {
        std::fstream io(file_, std::ios::binary | std::ios::in | std::ios::out);
        io.seekp(static_cast<std::streamoff>(at));
        io.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }
    static uint32_t u32(const std::vector<uint8_t>& v, size_t at)
    {
        uint32_t w;
        std::memcpy(&w, v.data() + at, 4);
        return w;
    }
    // The resource chain of the closed file, checked by the decoder.
    resdec::Chain chain() const
    {
        const std::vector<uint8_t> b = bytes();
        uint64_t anchor = u32(b, 12);
        if (huge_) anchor |= static_cast<uint64_t>(u32(b, 128 + 12)) << 32;
        resdec::Chain c = resdec::check_chain(resdec::file_reader(file_), anchor, huge_);
        EXPECT_TRUE(c.ok) << c.error;
        return c;
    }
    const resdec::Resource* find(const resdec::Chain& c, uint32_t type, uint32_t number) const
    {
        for (const resdec::Resource& r : c.resources)
            if (r.type == type && r.number == number) return &r;
        return nullptr;
    }
    std::string file_;
    bool huge_ = false;
};
