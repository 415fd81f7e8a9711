// A created data file "cust.dat" in a directory of the test's own, and the
// definition blocks it holds on disk, read by the independent decoders.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "files/defblocks_fixture.h"
#include "isam/isam.h"

class DefsFileTest : public DefFileTest {
protected:
    void SetUp() override
    {
        DefFileTest::SetUp();
        dir_ = path("data") + "/";
        std::filesystem::create_directories(dir_);
        file_ = dir_ + "cust.dat";
    }
    void create_cust(uint16_t reclen = 32)
    {
        XCREblk x{};
        ASSERT_EQ(CREATEDATFILX(kNo, file_.c_str(), reclen, 4096, 0, 0, nullptr, nullptr, &x), 0) << inst().uerr_cod;
    }
    // Block b of the closed file's class-0 "QZ!DEF" body.
    std::optional<std::vector<uint8_t>> stored_block(uint32_t b)
    {
        const resdec::Chain c = chain();
        const resdec::Resource* r = find(c, 0, 1);
        if (r == nullptr) return std::nullopt;
        const auto body = defcodec::decode_def(r->body);
        if (!body) return std::nullopt;
        return body->block(b);
    }
    // Moves the closed file to another directory of the test and reopens it.
    void move_to(const std::string& sub)
    {
        const std::string to = path(sub) + "/";
        std::filesystem::create_directories(to);
        std::filesystem::rename(file_, to + "cust.dat");
        dir_ = to;
        file_ = to + "cust.dat";
        ASSERT_EQ(reopen(), 0) << inst().uerr_cod;
    }
    std::string dir_;
};
