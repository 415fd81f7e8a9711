// Sets a plain rebuild could not repair: an old index file that exists but
// cannot be opened (set aside under a logged name), a data file whose
// extended header the normal open refuses, an index file's resources whose
// only copy must outlive a failing re-creation.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "base/winfile.h"
#include "files/close.h"
#include "files/open.h"
#include "files/keynav.h"
#include "files/resources.h"
#include "files/xcreblk.h"
#include "maint/rebuild_driver_fixture.h"
#include "maint/rebuild_run.h"
#include "platform/seam.h"
#include "support/countdown_fault.h"

namespace rbdrv {
namespace {

void overwrite(const std::string& file, size_t at, const std::string& bytes)
{
    std::fstream f(file, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(at));
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST_F(RebuildDriverTest, UnreadableOldIndexIsSetAsideUnderItsLoggedName)
{
    struct Case {
        const char* what;
        void (*damage)(const std::string& file);
    };
    const Case cases[] = {
        {"zeroed", [](const std::string& f) { overwrite(f, 0, std::string(slurp(f).size(), '\0')); }},
        {"cut", [](const std::string& f) { std::filesystem::resize_file(f, 40); }},
        {"header", [](const std::string& f) { overwrite(f, 40, std::string(8, '\x5A')); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clear_directory();
        make(9);
        ASSERT_FALSE(HasFatalFailure());
        c.damage(idx("rb_d"));
        const std::string damaged = slurp(idx("rb_d"));
        const auto before = files_on_disk();
        EXPECT_EQ(rebuild(0), 0);
        const auto m = messages();   // this row's lines are the last
        const auto last = std::find(m.rbegin(), m.rend(), "Unreadable index file renamed before its rebuild");
        ASSERT_NE(last, m.rend()) << log_.text();
        const auto line = last.base() - 1;
        ASSERT_LT(line + 2, m.end());
        EXPECT_EQ(*(line + 1), idx("rb_d"));
        const std::string aside = *(line + 2);
        EXPECT_TRUE(slurp(aside) == damaged) << "the old file is kept as it was: " << aside << " among " << listing();
        EXPECT_EQ(duplicate_positions(idx("rb_d"), 8), model_positions());
        EXPECT_EQ(unique_positions(idx("rb_u")), model_positions());
        std::filesystem::remove(aside);
    }
}

// The normal open refuses a data file whose extended header disagrees with
// its standard part (the update counter's copy); the data pass is made for
// such a file, so the rebuild goes on and repairs it.
TEST_F(RebuildDriverTest, DataFileTheNormalOpenRefuses)
{
    ifilbuild::Set s = shape();
    make(s, 0);
    // an extended header: made again with a block asking for one
    clear_directory();
    built_ = std::make_unique<ifilbuild::Built>(s);
    XCREblk blocks[3] = {};
    for (XCREblk& b : blocks) b.x8mode = 0x2;
    ASSERT_EQ(kvCreateIfilXcre(&ifil(), nullptr, nullptr, 0, nullptr, nullptr, blocks), 0);
    for (uint32_t i = 0; i < 7; ++i) {
        Image r = record(i + 1, i % 2, 500 + i);
        ASSERT_EQ(kvAddRecord(ifil().tfilno, r.data()), 0);
        model_[kvcurrecpos(ifil().tfilno)] = r;
    }
    ASSERT_EQ(kvCloseIfil(&ifil()), 0);
    overwrite(dat(), 128 + 108, "\x77\x77\x77\x77");
    ASSERT_NE(OPENFILE(30, dat().c_str(), 0), 0) << "the normal open refuses it";
    const uint32_t handles = inst().open_handles;
    // the probe reads such a header itself and gives its handle back, also
    // when the header's file mode says uncounted (a run ended by bad
    // options right after the probe)
    {
        const std::string bytes = slurp(dat());
        overwrite(dat(), 48, std::string(1, static_cast<char>(bytes[48] | 0x2)));
        EXPECT_EQ(rebuild(static_cast<int16_t>(-(0x4000 | 0x280))), 943);
        EXPECT_EQ(inst().open_handles, handles);
        overwrite(dat(), 48, bytes.substr(48, 1));
    }
    EXPECT_EQ(rebuild(0), 0) << log_.text();
    EXPECT_EQ(inst().open_handles, handles) << "every handle the rebuild took is given back";
    EXPECT_EQ(OPENFILE(30, dat().c_str(), 0), 0) << "rebuilt, it opens";
    CLOSEFILE(30, 0);
    EXPECT_EQ(unique_positions(idx("rb_u")), model_positions());
}

// An index file's own resource, carried across its re-creation: whatever
// file write of the rebuild fails, the resource is afterwards in the index
// file or in a kept copy whose name the log gives.
TEST_F(RebuildDriverTest, IndexResourcesOutliveAFailingRecreation)
{
    const std::string marker = "ONLY-COPY-OF-THIS-RESOURCE";
    int failures_with_copy = 0;
    for (int k = 1; k < 400; ++k) {
        clear_directory();
        make(4);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(OPENFILE(30, idx("rb_d").c_str(), 0), 0);
        // type 0x9100, number 1, name "KEEP", the marker as its data
        std::string body("\x00\x91\x00\x00\x01\x00\x00\x00KEEP", 12);
        body += '\0';
        body += marker;
        std::vector<uint8_t> r(body.begin(), body.end());
        ASSERT_EQ(kvAddResource(30, r.data(), static_cast<uint32_t>(r.size())), 0) << inst().uerr_cod;
        ASSERT_EQ(CLOSEFILE(30, 0), 0);
        int16_t rc = 0;
        {
            SeamGuard guard;
            countdown_fault::install_writes();
            countdown_fault::arm(k);
            rc = rebuild(0);
            if (!countdown_fault::fired) {
                EXPECT_EQ(rc, 0);
                break;
            }
        }
        SCOPED_TRACE("write " + std::to_string(k) + " failed, result " + std::to_string(rc));
        bool found = exists(idx("rb_d")) && slurp(idx("rb_d")).find(marker) != std::string::npos;
        const auto m = messages();
        for (size_t i = 0; i + 1 < m.size(); ++i)
            if (m[i] == "Index resources kept in temporary file" && slurp(m[i + 1]).find(marker) != std::string::npos) {
                found = true;
                ++failures_with_copy;
            }
        std::string holders;
        for (const auto& n : files_on_disk())
            if (slurp(path(n)).find(marker) != std::string::npos) holders += n + " ";
        // an old file set aside keeps them as well (its new name is logged second)
        for (size_t i = 0; i + 2 < m.size(); ++i)
            if (m[i] == "Unreadable index file renamed before its rebuild" &&
                slurp(m[i + 2]).find(marker) != std::string::npos)
                found = true;
        EXPECT_TRUE(found) << "held by: " << holders << " | " << listing() << "\n" << log_.text().substr(log_.text().size() > 1500 ? log_.text().size() - 1500 : 0);
    }
    EXPECT_GT(failures_with_copy, 0) << "some failure fell after the old file went";
}

}  // namespace
}  // namespace rbdrv

namespace rbdrv {
namespace {

// A superfile host, and a member set inside it: its data file and one
// unique index over the id.
class SuperfileMemberSets : public RebuildDriverTest {
protected:
    ifilbuild::Set host_shape() const
    {
        ifilbuild::Set hs;
        hs.data = path("host.sup");
        hs.dmode = 0x200;
        return hs;
    }
    static ifilbuild::Set member_shape(const ifilbuild::Set& hs)
    {
        ifilbuild::Set ms;
        ms.data = hs.data + "!cust";
        ms.reclen = kRecLen;
        ms.dmode = 0x800;   // a member data file keeps no resources
        ms.indexes.push_back(ifilbuild::index({{0, 4, 1}}, 0, hs.data + "!cust_u"));
        return ms;
    }
    // Creates the host and the member set, both left open.
    void make_sets()
    {
        hs_ = host_shape();
        ms_ = member_shape(hs_);
        host_ = std::make_unique<ifilbuild::Built>(hs_);
        ASSERT_EQ(kvCreateIfil(&host_->ifil), 0) << inst().isamerr_cod;
        member_ = std::make_unique<ifilbuild::Built>(ms_);
        ASSERT_EQ(kvCreateIfil(&member_->ifil), 0) << inst().isamerr_cod << " on " << inst().isamerr_fil;
    }

    ifilbuild::Set hs_, ms_;
    std::unique_ptr<ifilbuild::Built> host_, member_;
};

// A superfile member index is opened, not re-created, by the rebuild: it is
// emptied first, so that the load meets no old key. Emptied, it has no key,
// and keys added after are all it holds.
TEST_F(SuperfileMemberSets, IndexEmptied)
{
    make_sets();
    ASSERT_FALSE(HasFatalFailure());
    const ifilbuild::Set& hs = hs_;
    ifilbuild::Built& host = *host_;
    ifilbuild::Built& member = *member_;
    for (uint32_t i = 0; i < 40; ++i) {
        Image r = record(i + 1, 0, 0);
        ASSERT_EQ(kvAddRecord(member.ifil.tfilno, r.data()), 0) << inst().isamerr_cod;
    }
    ASSERT_EQ(kvCloseIfil(&member.ifil), 0);

    const std::string index = hs.data + "!cust_u";
    ASSERT_EQ(OPENFILE(30, index.c_str(), 0x3000), 0) << inst().uerr_cod;
    uint8_t key[16] = {};
    ASSERT_NE(FRSKEY(30, key), 0u);
    ASSERT_EQ(rblmbrclear(30), 0);
    inst().high_word = 0;
    EXPECT_EQ(FRSKEY(30, key), 0u);
    EXPECT_EQ(inst().high_word, 0u);
    ASSERT_EQ(CLOSEFILE(30, 0), 0);

    member.ifil.dfilno = -1;
    ASSERT_EQ(kvOpenIfil(&member.ifil), 0) << inst().isamerr_cod;
    Image r = record(500, 0, 0);
    ASSERT_EQ(kvAddRecord(member.ifil.tfilno, r.data()), 0) << inst().isamerr_cod;
    const auto keyno = static_cast<int16_t>(member.ifil.tfilno + 1);
    size_t n = 0;
    for (uint32_t pos = FRSKEY(keyno, key); pos != 0; pos = NXTKEY(keyno, key)) ++n;
    EXPECT_EQ(n, 1u);
    ASSERT_EQ(kvCloseIfil(&member.ifil), 0);
    ASSERT_EQ(kvCloseIfil(&host.ifil), 0);
}

// A whole superfile member set rebuilt: its data file is walked in the
// host's units, and its index, emptied first, holds only the keys of the
// records left, not those of records deleted behind its back. The old
// tree's nodes went to the index's deleted-node list: the load takes them
// again and the host does not grow.
TEST_F(SuperfileMemberSets, WholeSetRebuilt)
{
    make_sets();
    ASSERT_FALSE(HasFatalFailure());
    const ifilbuild::Set& hs = hs_;
    ifilbuild::Built& host = *host_;
    ifilbuild::Built& member = *member_;
    std::map<uint64_t, uint32_t> model;   // position -> id
    std::vector<uint64_t> gone;
    for (uint32_t i = 0; i < 200; ++i) {
        Image r = record(i + 1, 0, 0);
        ASSERT_EQ(kvAddRecord(member.ifil.tfilno, r.data()), 0) << inst().isamerr_cod;
        const uint64_t pos = kvcurrecpos(member.ifil.tfilno);
        (i % 4 == 1 ? gone.push_back(pos) : void(model[pos] = i + 1));
    }
    ASSERT_EQ(kvCloseIfil(&member.ifil), 0);
    // records deleted through the file layer only: the index still names them
    const std::string data = hs.data + "!cust.dat";
    ASSERT_EQ(OPENFILE(30, data.c_str(), 0), 0) << inst().uerr_cod;
    for (const uint64_t pos : gone) {
        inst().high_word = static_cast<uint32_t>(pos >> 32);
        ASSERT_EQ(FREEREC(30, static_cast<uint32_t>(pos)), 0) << inst().uerr_cod;
    }
    ASSERT_EQ(CLOSEFILE(30, 0), 0);

    // the host's logical end
    const auto host_end = [&] { return hget64(kvgetfcb(host.ifil.tfilno), hdroff::kNumrec); };
    const uint64_t before = host_end();

    member.ifil.tfilno = 0;
    ASSERT_EQ(kvRebuildIfil(&member.ifil, nullptr, nullptr, 0, nullptr, nullptr), 0)
        << inst().isamerr_cod << " on " << inst().isamerr_fil << "\n" << log_.text();

    member.ifil.dfilno = -1;
    ASSERT_EQ(kvOpenIfil(&member.ifil), 0) << inst().isamerr_cod;
    const auto keyno = static_cast<int16_t>(member.ifil.tfilno + 1);
    std::set<uint64_t> held, left;
    uint8_t key[16] = {};
    for (uint32_t pos = FRSKEY(keyno, key); pos != 0; pos = NXTKEY(keyno, key))
        held.insert((static_cast<uint64_t>(inst().high_word) << 32) | pos);
    for (const auto& [pos, id] : model) left.insert(pos);
    EXPECT_EQ(held, left);
    ASSERT_EQ(kvCloseIfil(&member.ifil), 0);
    EXPECT_EQ(host_end(), before);
    ASSERT_EQ(kvCloseIfil(&host.ifil), 0);
}

}  // namespace
}  // namespace rbdrv
