// A started file layer with one superfile host, and a model of the host's
// directory (member name -> member id and header position) that is checked
// against the directory index (walked with the engine's key navigation) and
// against the bytes of the host file itself (read directly, decoded with the
// header codec): every member's unit header, stored name and header.
#pragma once

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "files/close.h"
#include "files/create.h"
#include "files/header.h"
#include "files/keynav.h"
#include "files/open.h"
#include "files/pagecache.h"
#include "files/superfile.h"
#include "files/varrec.h"
#include "files_fixture.h"
#include "support/hdr_codec.h"
#include "support/tempdir.h"

struct MemberEntry {
    uint32_t id = 0;      // the member id in its header
    uint64_t pos = 0;     // its header position in the host
    uint16_t type = 0;    // file type: 0 fixed, 2 variable-length data, 1 index
};

class SuperfileTest : public FilesTest {
protected:
    static constexpr int16_t kHost = 2;

    void SetUp() override { start(FilesGeometry{32, 8, 8, 2048, 0}); }

    FCB* fcb(int16_t n) { return inst().fcb_table[n]; }
    std::string host_path() const { return path("host.dat"); }
    std::string member(const std::string& name) const { return host_path() + "!" + name; }

    void create_host(uint16_t mode = 0x200)
    {
        ASSERT_EQ(CREATEDATFIL(kHost, host_path().c_str(), 0, 0, mode), 0);
    }

    std::vector<uint8_t> host_bytes() const
    {
        return read_file_bytes(host_path());
    }

    // The directory's keys through the engine, name -> header position.
    std::map<std::string, uint64_t> directory_keys()
    {
        std::map<std::string, uint64_t> keys;
        const auto dir = static_cast<int16_t>(kHost + 1);
        const uint32_t k = kvmbrkeyk();
        const uint8_t pad = fcb(dir)->hdr[hdroff::kPadByte];
        uint8_t key[1100] = {};
        inst().high_word = 0;
        for (uint32_t low = FRSKEY(dir, key); low != 0 || inst().high_word != 0; low = NXTKEY(dir, key)) {
            const uint64_t pos = (static_cast<uint64_t>(inst().high_word) << 32) | low;
            inst().high_word = 0;
            uint32_t n = k;
            while (n > 0 && key[n - 1] == pad) --n;
            keys[std::string(reinterpret_cast<const char*>(key), n)] = pos;
        }
        inst().high_word = 0;
        return keys;
    }

    // The model against the directory index and against the host's bytes.
    void check_model()
    {
        std::map<std::string, uint64_t> expected;
        for (const auto& [name, e] : model_) expected[name] = e.pos;
        EXPECT_EQ(directory_keys(), expected);
        kvflushcache(fcb(kHost), -1);
        const std::vector<uint8_t> file = host_bytes();
        const uint32_t k = kvmbrkeyk();
        for (const auto& [name, e] : model_) {
            SCOPED_TRACE(name);
            ASSERT_LE(e.pos + 128, file.size());
            const uint64_t unit = e.pos - k - kVarHdrSuper;
            EXPECT_EQ(rd16(&file[unit]), VR_ACTIVE_MARK);
            const uint32_t space = rd32(&file[unit + 2]);
            EXPECT_EQ((unit + space) % static_cast<uint32_t>(inst().page_size), 0u) << "the unit takes whole pages";
            EXPECT_EQ(rd32(&file[unit + 6]), space - kVarHdrSuper);
            const std::string stored(reinterpret_cast<const char*>(&file[unit + kVarHdrSuper]), name.size());
            EXPECT_EQ(stored, name);
            const hdrcodec::Header h = hdrcodec::decode(std::vector<uint8_t>(&file[e.pos], &file[e.pos] + 128));
            EXPECT_EQ(h.member_id, e.id);
            EXPECT_EQ(h.hdr_pos, e.pos);
            EXPECT_EQ(h.super_role, 2);
            EXPECT_EQ(h.file_type, e.type);
            EXPECT_EQ(h.max_name_len, k);
        }
    }

    // Creates a member and enters it in the model.
    int16_t add_data(int16_t filno, const std::string& name, uint16_t reclen, uint16_t mode = 0)
    {
        const int16_t rc = CREATEDATFIL(filno, member(name).c_str(), reclen, 0, mode);
        if (rc == 0) enter(filno, name);
        return rc;
    }
    int16_t add_index(int16_t filno, const std::string& name, int16_t keylen, int16_t further = 0)
    {
        const int16_t rc = CREATEIDXFILX(filno, member(name).c_str(), keylen, 0, 0, further, 0, 0, 0, nullptr,
                                         nullptr, kvXcreDefaults());
        if (rc == 0) enter(filno, name);
        return rc;
    }
    void enter(int16_t filno, const std::string& name)
    {
        FCB* f = fcb(filno);
        model_[name] = MemberEntry{hget32(f, hdroff::kMemberId), hdr_position(f), hdr_filetype(f)};
    }

    std::map<std::string, MemberEntry> model_;
};
